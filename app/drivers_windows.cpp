#include "app/drivers.h"

#include "audio/drivers/winmm/winmm_driver.h"

namespace app {
namespace {

// Windows' own winmm, whose mappers follow the default devices the user chose.
constexpr audio::DriverEntry kDrivers[] = {
    {"winmm", audio::winmm::MakeDriver},
};

}  // namespace

std::span<const audio::DriverEntry> PlatformDrivers() { return kDrivers; }

}  // namespace app
