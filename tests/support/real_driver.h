// The real driver a test on the machine's device runs on, offered by the test as the program
// offers its own (app/drivers_*.cpp): the device layer has no default.
#pragma once

#include "audio/driver_registry.h"
#ifdef _WIN32
#include "audio/drivers/winmm/winmm_driver.h"
#else
#include "audio/drivers/alsa/alsa_driver.h"
#endif

namespace lingyin_test {

// Before the first device call; a second call changes nothing.
inline void OfferRealDriver() {
#ifdef _WIN32
  audio::RegisterDriver({"winmm", audio::winmm::MakeDriver});
#else
  audio::RegisterDriver({"alsa", audio::alsa::MakeDriver});
#endif
}

}  // namespace lingyin_test
