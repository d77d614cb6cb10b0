// The capture engine: records from the wave-input device into a take's journal (a file, so that
// memory does not grow with the take) through two buffers that take turns at the device, and
// hands the journal's frames over as one CWave on request.
//
// Thread safety: every public operation is called from one thread (the user-interface thread).
// Filled buffers come back through a notice on a device-layer thread; the notice only hands the
// header to the engine's own worker thread, which makes the device calls (unprepare, prepare,
// add) that a notice may not make, one returned buffer at a time, in the order they came back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/mmsystem.h"
#include "recorder/frame_array.h"
#include "recorder/input_device.h"
#include "recorder/take_journal.h"
#include "recorder/wave.h"

namespace recorder {

class CSoundCapture {
 public:
  CSoundCapture();
  CSoundCapture(const CSoundCapture&) = delete;
  CSoundCapture& operator=(const CSoundCapture&) = delete;
  // Closes the device and discards the take and the buffers, whatever the state.
  virtual ~CSoundCapture();

  // The format the next OpenDevice opens with; empties the capture recording's frames.
  void SetRecordingFormat(std::uint16_t channels, std::uint32_t sampleRate,
                          std::uint16_t bitsPerSample);
  void SetDeviceSelector(const CInputDevice& selector) { selector_ = selector; }

  bool OpenDevice();
  bool StartCapture(std::uint32_t bufferSize);
  bool PauseCapture();
  bool ResumeCapture();
  // Returns once every buffer the reset handed back has been handled.
  bool StopCapture();
  bool CloseDevice();
  // After a save that failed: the take goes on, paused, so that a resume records into it (on
  // the same device, or on one opened again if the save had closed it) and another save writes
  // all of it. False when the take has already become a saved file.
  bool HoldTake();
  // Every frame captured since the last StartCapture, in the journal, which stays.
  CWave CollectRecording();

  bool IsOpen() const { return device_ != nullptr; }

 private:
  // Who holds a header, changed only under noticeLock_.
  enum class HeaderState {
    Free,      // with the engine; its buffer, if any, is not at the device
    AtDevice,  // queued (or being queued) at the device
    Returned,  // handed back by the device, waiting for the worker
    Handling,  // the worker is handling it
  };
  static constexpr int kHeaders = 2;

  static void NoticeProc(audio::HWAVEIN device, audio::UINT msg, audio::DWORD_PTR instance,
                         audio::DWORD_PTR param1, audio::DWORD_PTR param2);
  void OnNotice(audio::HWAVEIN device, audio::WAVEHDR* header);
  void WorkerLoop();
  void OnBufferDone(audio::HWAVEIN device, int index);
  void AppendBlock(const audio::WAVEHDR& header);
  bool QueueBuffer(audio::HWAVEIN device);
  // The reset's own result, so that a device that has gone away can still be closed.
  audio::MMRESULT StopDevice();
  void HandOverHeld();
  void SetDevice(audio::HWAVEIN device);
  bool UnsealTake();
  bool ResumeHeldTake();
  void FreeBuffer_l(int index);

  // Waits until no header is in any of the given states.
  void WaitUntilNone(std::initializer_list<HeaderState> states);
  bool AnyIn_l(std::initializer_list<HeaderState> states) const;

  // Set before a reset and read before every re-queue, so no buffer is queued once a stop began.
  std::atomic<bool> stopping_{true};
  // Written by the caller's thread under noticeLock_; read by the worker under noticeLock_ and,
  // lock-free, by the caller's thread, the only one that writes it.
  audio::HWAVEIN device_ = nullptr;

  std::mutex dataLock_;                    // guards journal_ and recording_
  std::shared_ptr<CTakeJournal> journal_;  // the take since the last StartCapture, or none
  CWave recording_;                        // the format being recorded; the collected frames

  // Owned by whoever holds the header (see HeaderState): the caller's thread while Free, the
  // device while AtDevice or Returned, the worker while Handling.
  audio::WAVEHDR headers_[kHeaders] = {};
  std::unique_ptr<char[]> buffers_[kHeaders];
  int headerIndex_ = 1;              // the header queued most recently; under noticeLock_
  std::uint32_t bufferSize_ = 0;     // set by StartCapture while nothing is queued
  bool held_ = false;                // caller's thread: a failed save closed the take's device
  CInputDevice selector_;

  mutable std::mutex noticeLock_;     // guards states_, returned_, handled_, quit_, headerIndex_, device_ writes
  std::condition_variable wake_;      // the worker: a header was returned, or quit_
  std::condition_variable settled_;   // waiters: a header changed hands
  HeaderState states_[kHeaders] = {HeaderState::Free, HeaderState::Free};
  std::deque<int> returned_;          // headers in the order the device handed them back
  std::uint64_t handled_ = 0;         // returned headers the worker has handled
  bool quit_ = false;

  std::thread worker_;  // last: started once everything it touches exists
};

}  // namespace recorder
