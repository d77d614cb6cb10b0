// Our vocabulary first, Windows' headers after it: this compiles only if each constant of ours
// has Windows' value, which the winmm driver and the real-winmm contract rely on.
#include "audio/device_types.h"

#include "vocabulary_order.h"

#define LINGYIN_OURS(name) constexpr auto ours_##name = audio::name;
LINGYIN_VOCABULARY(LINGYIN_OURS)
#undef LINGYIN_OURS

#include <windows.h>
#include <mmreg.h>
#include <mmsystem.h>

#define LINGYIN_SAME(name) static_assert(ours_##name == (name), #name " differs from Windows'");
LINGYIN_VOCABULARY(LINGYIN_SAME)
#undef LINGYIN_SAME
