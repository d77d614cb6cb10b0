/*
 * Sets up the fault hooks and the virtual driver under call_once, so concurrent callers return
 * only after setup is complete.
 */
#include "audio/virtual_install.h"

#include <mutex>

#include "audio/device_faults.h"
#include "audio/driver_registry.h"
#include "audio/drivers/virtual/virtual_driver.h"

namespace audio::virt {

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    InstallDeviceFaults(Faults());
    RegisterDriver({"virtual", MakeDriver});
    UseDriver("virtual");
  });
}

}  // namespace audio::virt
