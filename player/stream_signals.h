// The wake-ups of a stream thread: tokens (a counting semaphore with a ceiling) and a stop flag
// that stays set, waited for together with a time-out. One mutex and condition variable stand
// in for a wait on several kernel objects at once. The time-out is counted on the device clock
// (and lasts at least kSlowestAnswer): it is about a device that stopped handing buffers back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "audio/driver_registry.h"
#include "player/slowest_answer.h"

namespace player {

class StreamSignals {
 public:
  enum class Wake { Token, Stop, TimedOut };

  StreamSignals(int tokens, int maxTokens) : tokens_(tokens), maxTokens_(maxTokens) {}
  virtual ~StreamSignals() = default;

  // Tokens beyond the ceiling are dropped.
  void ReleaseTokens(int count) {
    {
      std::lock_guard lock(mutex_);
      tokens_ = tokens_ + count > maxTokens_ ? maxTokens_ : tokens_ + count;
    }
    changed_.notify_one();
  }

  void SetStop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_one();
  }

  // Token first, then stop: a stream with both pending fills its buffer before it stops.
  Wake Wait(std::chrono::milliseconds timeout) {
    const audio::DeviceDeadline deadline(timeout, audio::CurrentDeviceClock(), kSlowestAnswer);
    std::unique_lock lock(mutex_);
    if (!deadline.Wait(changed_, lock, [this] { return tokens_ > 0 || stop_; }))
      return Wake::TimedOut;
    if (tokens_ > 0) {
      --tokens_;
      return Wake::Token;
    }
    return Wake::Stop;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int tokens_;  // guarded by mutex_
  const int maxTokens_;
  bool stop_ = false;  // guarded by mutex_; never cleared
};

}  // namespace player
