#include "app/drivers.h"

#include "audio/drivers/alsa/alsa_driver.h"

namespace app {
namespace {

// ALSA's default PCM reaches PulseAudio, PipeWire or the hardware. A driver that speaks to one
// of those servers itself goes before it, and falls back to it where that server is not there.
constexpr audio::DriverEntry kDrivers[] = {
    {"alsa", audio::alsa::MakeDriver},
};

}  // namespace

std::span<const audio::DriverEntry> PlatformDrivers() { return kDrivers; }

}  // namespace app
