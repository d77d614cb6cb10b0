// Windows' headers first, then our vocabulary and the driver contract, as a driver over winmm
// may include them: this compiles only if the order does not matter.
#include <windows.h>
#include <mmreg.h>
#include <mmsystem.h>

#include "audio/device_types.h"
#include "audio/driver.h"
