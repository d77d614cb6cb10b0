// The one playback loop (see audio/driver.h): a thread of its own pulls the source a period at
// a time, writes whole frames to the driver's PlaybackDevice, waiting for room, and reports what
// has left the device as it plays.
//
// With nothing to pull it lets the device play out what it holds, waiting a drain step at a
// time for more; once the device is empty it waits up to a second for data, then lets the device
// rest, so that neither it nor a sound server's thread wakes for silence. Every wait is counted
// on the driver's clock.
//
// Thread safety: Flush from the front's calls, never from the loop's thread; the destructor
// ends the thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/driver.h"

namespace audio {

class PlaybackLoop final : public OutputStream {
 public:
  PlaybackLoop(std::unique_ptr<PlaybackDevice> device, const PcmLayout& layout,
               PlaybackSource& source, const DeviceClock& clock);
  ~PlaybackLoop() override;
  // Returns once the loop's thread has dropped what the device held, so that nothing pulled
  // after it is dropped with it.
  void Flush() override;

 private:
  enum class Idle { No, Stopped, Rested };

  void Run();
  void Idling();
  bool WriteAll(std::size_t frames);
  bool ReportPlayed();
  void HandleFlush();
  bool FlushAsked();
  void WaitForData(std::chrono::nanoseconds span);
  void Ended();

  const std::unique_ptr<PlaybackDevice> device_;
  const PcmLayout layout_;
  PlaybackSource& source_;
  const DeviceClock& clock_;
  // The loop's thread only, after construction:
  std::vector<std::uint8_t> buffer_;  // a period
  std::size_t carry_ = 0;             // bytes of a frame begun in buffer_
  std::uint64_t pulled_ = 0;          // bytes taken from the source
  std::uint64_t written_ = 0;         // bytes given to the device (or dropped by a flush)
  Idle idle_ = Idle::No;              // until there is something to play

  std::atomic<bool> quit_{false};
  std::mutex flushMutex_;  // guards the three below
  std::condition_variable flushed_;
  unsigned flushesAsked_ = 0;
  unsigned flushesDone_ = 0;
  bool running_ = true;  // false once the loop's thread has left Run
  std::thread thread_;   // last: starts once the rest is there
};

// Opens the driver's playback device for `layout` and the loop that feeds it from `source`.
MMRESULT OpenPlayback(Driver& driver, const PcmLayout& layout, PlaybackSource& source,
                      std::unique_ptr<OutputStream>& stream);

}  // namespace audio
