// The capture engine: records from the wave-input device into a take's journal (a file, so that
// memory does not grow with the take) through two buffers that take turns at the device, and
// hands the journal's frames over as one CWave on request.
//
// Thread safety: every public operation is called from one thread (the user-interface thread).
// Filled buffers come back through a notice on a device-layer thread; the notice only hands the
// header to the engine's own worker thread, which makes the device calls (unprepare, prepare,
// add) that a notice may not make, one returned buffer at a time, in the order they came back.
// When the device goes away mid-take, the worker opens the default device again in the take's
// format, every half second until it can, and the take goes on in the same journal; the gap
// is reported as lost.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/device_types.h"
#include "recorder/capture_shortfall.h"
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
  void SetDeviceSelector(const CInputDevice& selector);

  bool OpenDevice();
  bool StartCapture(std::uint32_t bufferSize);
  bool PauseCapture();
  bool ResumeCapture();
  // Returns once every buffer the reset handed back has been handled.
  bool StopCapture();
  bool CloseDevice();
  // After a save that failed: the take goes on, paused, so that a resume records into it (on
  // the same device, or on one opened again if the save had closed it) and another save writes
  // all of it.
  bool HoldTake();
  // Every frame captured since the last StartCapture, in the journal, which stays.
  CWave CollectRecording();

  // Thread safety: the caller's thread, inside a command (the worker may change the device).
  bool IsOpen() const { return device_ != nullptr; }
  // True once for each time the take's device has been gone for three seconds with no other to
  // be had: the user should know. The take goes on if one comes back.
  bool DeviceLossToTell();
  // How much of the take since the last StartCapture was lost on the way (CaptureShortfall).
  std::uint64_t LostMilliseconds() const;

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
  // `result`, when given, gets the device's answer (MMSYSERR_NODRIVER: it has gone away).
  bool QueueBuffer(audio::HWAVEIN device, audio::MMRESULT* result = nullptr);
  // The worker's, for a buffer the device handed back.
  bool Requeue(audio::HWAVEIN device, audio::MMRESULT* result);
  // The reset's own result, so that a device that has gone away can still be closed.
  audio::MMRESULT StopDevice();
  void HandOverHeld();
  void SetDevice(audio::HWAVEIN device);
  // The worker's, when a returned buffer says the device has gone.
  void NoticeLoss();
  void TryReopen();
  bool StartFresh(audio::HWAVEIN device, bool running);
  // A stretch of running input ends (at its halt, if it was halted) or begins.
  void CloseStretch_l(std::chrono::steady_clock::time_point end);
  void BeginStretch_l(std::chrono::steady_clock::time_point start);
  void ReportGap(std::uint64_t frames, std::uint32_t rate);
  bool UnsealTake();
  bool ResumeHeldTake();
  void FreeBuffer_l(int index);

  // Waits until no header is in any of the given states.
  void WaitUntilNone(std::initializer_list<HeaderState> states);
  bool AnyIn_l(std::initializer_list<HeaderState> states) const;
  bool Settled_l() const;

  // Held by every command, and by the worker while it puts a new device in place of one that
  // went away (it only ever tries it, so that a command waiting for the worker goes on).
  std::recursive_mutex commandLock_;

  // Set before a reset and read under noticeLock_ before every re-queue, so no buffer is queued
  // once a stop began.
  std::atomic<bool> stopping_{true};
  // Written under commandLock_ and noticeLock_ both, by the caller's thread or by the worker
  // putting a new device in place of a lost one; read under either.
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

  // Guards states_, returned_, handled_, requeuing_, quit_, headerIndex_, device_ writes, and the
  // take's running, loss and shortfall fields below.
  mutable std::mutex noticeLock_;
  std::condition_variable wake_;      // the worker: a header was returned, or quit_
  std::condition_variable settled_;   // waiters: a header changed hands, or a re-queue ended
  HeaderState states_[kHeaders] = {HeaderState::Free, HeaderState::Free};
  std::deque<int> returned_;          // headers in the order the device handed them back
  std::uint64_t handled_ = 0;         // returned headers the worker has handled
  int requeuing_ = 0;                 // re-queues under way that found no stop begun
  bool quit_ = false;
  bool running_ = false;    // the take's input is meant to run: started and not paused
  bool lost_ = false;       // the device went away mid-take: the worker looks for another
  bool afterGap_ = false;       // the open stretch is a new device's first
  std::uint64_t gapFrames_ = 0;  // lacking since the device went away, until input settles
  bool lossDue_ = false;    // a try three seconds after the loss or later has failed too
  bool lossTold_ = false;   // DeviceLossToTell has said so for this loss
  std::chrono::steady_clock::time_point lostAt_{};
  std::chrono::steady_clock::time_point nextTry_{};  // of an open in place of the lost device
  CaptureShortfall shortfall_;

  std::thread worker_;  // last: started once everything it touches exists
};

}  // namespace recorder
