/*
 * Keeps the process-wide choice of driver behind one mutex. RegisterDriver fills an ordered list,
 * CurrentDriver picks from it when nothing is chosen yet and keeps the pick, and UseDriver swaps
 * in a named one. Callers get plain references that outlive the lock, which holds because neither
 * the registry nor a driver once made current is ever destroyed.
 */
#include "audio/driver_registry.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace audio {
namespace {

// Stands in while no offered driver works: no devices, every open refused.
class NoDriver final : public Driver {
 public:
  UINT InputDeviceCount() override { return 0; }
  UINT OutputDeviceCount() override { return 0; }
  MMRESULT QueryInput(const PcmLayout&) override { return MMSYSERR_NODRIVER; }
  MMRESULT OpenInput(const PcmLayout&, std::unique_ptr<CaptureDevice>&) override {
    return MMSYSERR_NODRIVER;
  }
  MMRESULT QueryOutput(const PcmLayout&) override { return MMSYSERR_NODRIVER; }
  MMRESULT OpenOutput(const PcmLayout&, std::unique_ptr<PlaybackDevice>&) override {
    return MMSYSERR_NODRIVER;
  }
  MMRESULT OpenMidi(MidiSource&, std::unique_ptr<MidiOutput>&) override {
    return MMSYSERR_NODRIVER;
  }
};

struct Registry {
  std::mutex mutex;  // guards every field
  std::vector<DriverEntry> entries;  // in the order offered
  std::unique_ptr<Driver> current;
  // Replaced drivers stay alive: a device opened on one may still be closing.
  std::vector<std::unique_ptr<Driver>> retired;
  NoDriver none;

  // The pointer leads into entries, so use it only under the mutex and before the next push_back,
  // which may move them.
  DriverEntry* Find_l(std::string_view name) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [name](const DriverEntry& e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
  }
};

Registry& TheRegistry() {
  static auto* registry = new Registry;  // never destroyed: devices may outlive main
  return *registry;
}

bool HasDevice(Driver& driver) {
  return driver.OutputDeviceCount() > 0 || driver.InputDeviceCount() > 0;
}

}  // namespace

std::unique_ptr<Driver> FirstWorkingDriver(std::span<const DriverEntry> entries,
                                           std::string_view* chosen) {
  std::unique_ptr<Driver> fallback;
  std::string_view fallbackName;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::unique_ptr<Driver> driver = entries[i].make();
    if (!driver) continue;
    const bool last = i + 1 == entries.size();
    // With A made but without devices and B last, B is still asked; if it has none either, A is
    // returned.
    if ((last && !fallback) || HasDevice(*driver)) {
      if (chosen) *chosen = entries[i].name;
      return driver;
    }
    if (!fallback) {
      fallback = std::move(driver);
      fallbackName = entries[i].name;
    }
  }
  if (chosen && fallback) *chosen = fallbackName;
  return fallback;
}

Driver& CurrentDriver() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // Each make runs with the mutex held, so it must not call back into the registry: the mutex is
  // not recursive.
  if (!r.current) r.current = FirstWorkingDriver(r.entries);
  return r.current ? *r.current : r.none;
}

void RegisterDriver(DriverEntry entry) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // A driver already made from the old entry stays current; only later make calls use the new one.
  if (DriverEntry* same = r.Find_l(entry.name)) *same = entry;
  else r.entries.push_back(entry);
}

bool UseDriver(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  const DriverEntry* entry = r.Find_l(name);
  if (!entry) return false;
  // Made before current is touched, so a failure leaves the present driver in place.
  std::unique_ptr<Driver> driver = entry->make();
  if (!driver) return false;
  if (r.current) r.retired.push_back(std::move(r.current));
  r.current = std::move(driver);
  return true;
}

const DeviceClock& CurrentDeviceClock() { return CurrentDriver().Clock(); }

}  // namespace audio
