// The clock the devices run on, by which the engines count their time-outs about a device: the
// steady clock on the real drivers, the virtual driver's (which a test may run faster) on it.
//
// Thread safety: every function may be called from any thread.
// Callback safety: every function may be called from inside a notice.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace audio {

class DeviceClock {
 public:
  virtual ~DeviceClock() = default;
  // Time on this clock, from an origin of its own.
  virtual std::chrono::nanoseconds Now() const = 0;
  // The real time that `span` of this clock takes at its present rate.
  virtual std::chrono::nanoseconds RealTimeFor(std::chrono::nanoseconds span) const = 0;
};

// The steady clock: the real drivers' devices run in real time.
const DeviceClock& SteadyDeviceClock();

// A moment `span` ahead on a device clock, from the construction on, and no sooner than
// `realFloor` of real time: what comes from a device comes through a notice thread, which a
// fast device clock does not speed up. A wait for it reads the clock's rate when it begins and
// each time it wakes.
class DeviceDeadline {
 public:
  explicit DeviceDeadline(std::chrono::nanoseconds span,
                          const DeviceClock& clock,
                          std::chrono::nanoseconds realFloor = std::chrono::nanoseconds::zero())
      : clock_(clock),
        at_(clock.Now() + span),
        realAt_(std::chrono::steady_clock::now() + realFloor) {}

  bool Passed() const { return clock_.Now() >= at_ && std::chrono::steady_clock::now() >= realAt_; }
  // Real time until it passes, at the clock's present rate; zero once it has.
  std::chrono::nanoseconds RealTimeLeft() const {
    const std::chrono::nanoseconds left = at_ - clock_.Now();
    const std::chrono::nanoseconds device =
        left.count() > 0 ? clock_.RealTimeFor(left) : std::chrono::nanoseconds::zero();
    const std::chrono::nanoseconds real = realAt_ - std::chrono::steady_clock::now();
    return std::max(device, real.count() > 0 ? real : std::chrono::nanoseconds::zero());
  }
  // Waits on `changed` until `done()` holds or the deadline passes; returns done().
  template <class Predicate>
  bool Wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
            Predicate done) const {
    while (!done()) {
      if (Passed()) return false;
      changed.wait_for(lock, RealTimeLeft());
    }
    return true;
  }
 private:
  const DeviceClock& clock_;
  const std::chrono::nanoseconds at_;
  const std::chrono::steady_clock::time_point realAt_;
};

}  // namespace audio
