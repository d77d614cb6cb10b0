// What a take lacks against the clock: each stretch of running input should hold its length in
// frames, and what it lacks was lost on the way (a device that went away, a stall beyond what
// the device layer's backlog holds). A stretch that lacks little lost nothing: input takes a
// moment to start and the last moment before a stop may stay with the sound server.
//
// Thread safety: none; the capture engine guards it with its notice lock.
#pragma once

#include <chrono>
#include <cstdint>

namespace recorder {

class CaptureShortfall {
 public:
  using Clock = std::chrono::steady_clock;

  // A new take in `rate` frames a second: nothing lost yet, no stretch running.
  void Reset(std::uint32_t rate);
  // Input runs from `now`; a stretch that was halted is closed first, as an ordinary one.
  void Begin(Clock::time_point now);
  // Frames that arrived; after a halt they still belong to the stretch before it.
  void Add(std::uint64_t frames);
  // Input stopped at `now`; its last frames may still come.
  void Halt(Clock::time_point now);
  // Every frame of the stretch is in: what it lacks until its halt (or `now`, when it was not
  // halted) counts as lost, all of it when a device went away in it, otherwise only beyond
  // the start-up's and the stop's moment. Returns the frames counted.
  std::uint64_t Close(Clock::time_point now, bool deviceGone);

  bool Open() const { return open_; }
  std::uint64_t LostFrames() const { return lost_; }
  std::uint32_t Rate() const { return rate_; }

 private:
  std::uint32_t rate_ = 0;
  bool open_ = false;    // a stretch began and is not yet closed
  bool halted_ = false;  // ... and input has stopped
  Clock::time_point begun_{};
  Clock::time_point halt_{};
  std::uint64_t frames_ = 0;  // arrived in the open stretch
  std::uint64_t lost_ = 0;    // counted lost in the take
};

}  // namespace recorder
