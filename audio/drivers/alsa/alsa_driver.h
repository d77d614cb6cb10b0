// The ALSA driver, the program's default: the mapper is ALSA's `default` PCM.
#pragma once

#include <memory>

#include "audio/driver.h"

namespace audio::alsa {

std::unique_ptr<Driver> MakeDriver();

}  // namespace audio::alsa
