// An auto-reset event: one signal wakes one wait and is used up by it. The time-out is counted
// on the device clock (and lasts at least kSlowestAnswer): what is waited for is a device's
// answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "audio/driver_registry.h"
#include "player/slowest_answer.h"

namespace player {

class Handshake {
 public:
  virtual ~Handshake() = default;

  void Signal() {
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    changed_.notify_one();
  }
  // Forgets a signal that nobody waited for.
  void Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }
  // False on time-out.
  bool WaitFor(std::chrono::milliseconds timeout) {
    const audio::DeviceDeadline deadline(timeout, audio::CurrentDeviceClock(), kSlowestAnswer);
    std::unique_lock lock(mutex_);
    if (!deadline.Wait(changed_, lock, [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;  // guarded by mutex_
};

}  // namespace player
