/*
 * Holds the installed hooks in one atomic pointer, read without a lock from any thread and not
 * owned here.
 */
#include "audio/device_faults.h"

#include <atomic>

namespace audio {
namespace {

std::atomic<DeviceFaults*>& Installed() {
  static std::atomic<DeviceFaults*> faults{nullptr};
  return faults;
}

}  // namespace

void InstallDeviceFaults(DeviceFaults& faults) { Installed().store(&faults); }

DeviceFaults* InstalledDeviceFaults() { return Installed().load(); }

}  // namespace audio
