// Which driver the device calls run on. The device layer has no favourite: the program names the
// drivers it offers, in order, where it is put together (app/drivers_*.cpp), and a test installs
// the one it means (the virtual driver installs itself). At the first device call the offered
// drivers are tried in turn, the first that comes up with a device wins, and the others are let
// go, as PortAudio's host-API table and miniaudio's backend priority do.
//
// Thread safety: these may be called from any thread.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "audio/driver.h"

namespace audio {

// A driver the device calls can run on, by name. `make` returns null where the driver cannot
// run at all (its library or its service missing here).
struct DriverEntry {
  std::string_view name;
  std::unique_ptr<Driver> (*make)();
};

// Of `entries`, in order, the first driver that can be made and has a default input or output
// device. Without one, the first that could be made; null if none could. The last that can be
// made is not asked for its devices when nothing before it could be made: there is nothing left
// to fall back on, and asking opens the device. `chosen` becomes the winner's name.
std::unique_ptr<Driver> FirstWorkingDriver(std::span<const DriverEntry> entries,
                                           std::string_view* chosen = nullptr);

// Offers a driver, after those offered before; an entry of the same name is replaced in place.
void RegisterDriver(DriverEntry entry);
// Makes the named driver the current one from the next device call on; devices already open
// keep theirs. False when no driver has that name or it cannot run here.
bool UseDriver(std::string_view name);
// The driver the device calls run on: the one UseDriver chose, else the first of the offered
// ones that works (FirstWorkingDriver), chosen at the first call and kept. While none works,
// a driver without devices, whose opens fail with MMSYSERR_NODRIVER, and the next call tries
// again.
Driver& CurrentDriver();
// The current driver's clock, which the engines' time-outs about its devices read.
const DeviceClock& CurrentDeviceClock();

}  // namespace audio
