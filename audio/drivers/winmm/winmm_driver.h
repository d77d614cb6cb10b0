// The winmm driver, the program's default on Windows: the mapper is Windows' own WAVE_MAPPER and
// MIDI_MAPPER, reached through winmm.dll.
#pragma once

#include <memory>

#include "audio/driver.h"

namespace audio::winmm {

std::unique_ptr<Driver> MakeDriver();

}  // namespace audio::winmm
