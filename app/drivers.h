// The drivers the program offers the device layer, best first: the program, not the device
// layer, says what it runs on.
#pragma once

#include <span>

#include "audio/driver_registry.h"

namespace app {

// This platform's drivers, in the order they are tried (app/drivers_linux.cpp,
// app/drivers_windows.cpp).
std::span<const audio::DriverEntry> PlatformDrivers();

// Offers PlatformDrivers() to the device layer, before the first device call.
void OfferPlatformDrivers();

}  // namespace app
