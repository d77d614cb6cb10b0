// Puts the virtual driver (audio/drivers/virtual/virtual_driver.h) behind the device calls for
// the whole of a test process: the tests' composition root, as app/drivers_*.cpp are the
// program's. Call it before the first device call; a second call does nothing.
#pragma once

namespace audio::virt {

// Offers the virtual driver as "virtual", makes it the current one and installs its fault
// hooks, which outlive every device.
void Install();

}  // namespace audio::virt
