// Time on the current driver's device clock, which the virtual driver may run faster than real
// time: what a test waits for when it means "the device has had this long".
#pragma once

#include <chrono>
#include <thread>

#include "audio/driver_registry.h"

namespace lingyin_test {

inline std::chrono::nanoseconds DeviceNow() { return audio::CurrentDeviceClock().Now(); }

// Returns once `span` has passed on the device clock.
inline void PassDeviceTime(std::chrono::nanoseconds span) {
  const audio::DeviceDeadline deadline(span, audio::CurrentDeviceClock());
  while (!deadline.Passed()) std::this_thread::sleep_for(deadline.RealTimeLeft());
}

}  // namespace lingyin_test
