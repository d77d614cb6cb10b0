// Playback on the `default` PCM from a PlaybackSource, on a device thread that writes one
// period at a time (its length is the opener's: kWavePeriodsPerSecond for wave output, the
// synthesizer's own for MIDI) and reports what has been played as the device's delay shrinks.
//
// The device thread sleeps in one poll on the PCM and a wake-up descriptor of its own, so a
// reset or a close reaches it at once however long its period. With nothing to play it lets
// the PCM play out what it holds, and after a second more closes it, so that neither it nor the
// sound server's client thread wakes for silence; the next thing to play opens it again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/drivers/alsa/alsa_pcm.h"

namespace audio::alsa {

class AlsaOutput final : public OutputStream {
 public:
  // The device moves 1/periodsPerSecond of a second at a time, with `periods` queued.
  // Without `reportsPlayed` the source's Played is never called (it has no use for it).
  static MMRESULT Open(const PcmLayout& layout, PlaybackSource& source,
                       std::unique_ptr<AlsaOutput>& stream, const char* threadName,
                       unsigned periodsPerSecond, unsigned periods, bool reportsPlayed = true);
  AlsaOutput(const PcmConfig& config, PlaybackSource& source, Pcm pcm, const PcmGeometry& geometry,
             const char* threadName, bool reportsPlayed);
  ~AlsaOutput() override;
  // Returns once the device thread has dropped what the device held, so that nothing pulled
  // after it is dropped with it.
  void Flush() override;
  // Once the source has nothing more to give: waits until the device has played what it
  // holds, or `limit` has passed.
  void Drain(std::chrono::milliseconds limit);

 private:
  void Run();
  bool WriteAll(std::size_t frames);
  bool WaitForRoom();
  bool ReportPlayed();
  snd_pcm_sframes_t ReportedDelay();
  void NoteWrite(std::uint64_t frames);
  void Prepare();
  void HandleFlush();
  bool FlushAsked();
  bool Resume();
  void Preroll();
  void PadEnd();
  snd_pcm_uframes_t WriteSilence(snd_pcm_uframes_t frames);
  void WatchPcm();
  void WakeThread();

  enum class Idle { No, Stopped, Closed };
  void SetIdle(Idle idle);

  const PcmConfig config_;
  const PcmLayout layout_;
  PlaybackSource& source_;
  const bool reportsPlayed_;
  // Device thread only, after construction:
  Pcm pcm_;  // null while closed
  PcmGeometry geometry_;
  std::vector<std::uint8_t> buffer_;
  std::vector<pollfd> fds_;      // the PCM's descriptors, then wakeFd_
  std::size_t carry_ = 0;        // bytes of a frame begun in buffer_
  std::uint64_t pulled_ = 0;     // bytes taken from the source
  std::uint64_t written_ = 0;    // bytes given to the device (or dropped by a flush)
  std::uint64_t sincePrepare_ = 0;  // frames given to the device since it was last prepared
  std::uint64_t heldAtWrite_ = 0;   // frames it held after the last write
  std::uint64_t lastWriteAt_ = 0;   // MonotonicFrames then
  std::uint64_t padFrames_ = 0;     // frames of silence after the last sound written
  Idle idle_ = Idle::No;         // stopped or closed until there is something to play

  const int wakeFd_;  // an eventfd: written by Flush and the destructor, read by the device thread
  std::atomic<bool> quit_{false};
  std::mutex flushMutex_;  // guards the two counts
  std::condition_variable flushed_;
  unsigned flushesAsked_ = 0;
  unsigned flushesDone_ = 0;
  bool running_ = true;  // guarded by flushMutex_: false once the device thread has left Run
  bool resting_ = false;  // guarded by flushMutex_: the device has played all it was given
  std::thread thread_;
};

}  // namespace audio::alsa
