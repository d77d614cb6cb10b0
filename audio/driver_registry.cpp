#include <algorithm>
#include <mutex>
#include <vector>

#include "audio/driver.h"
#ifdef _WIN32
#include "audio/drivers/winmm/winmm_driver.h"
#else
#include "audio/drivers/alsa/alsa_driver.h"
#endif

namespace audio {
namespace {

// This build's own drivers, the default first.
constexpr DriverEntry kBuiltInDrivers[] = {
#ifdef _WIN32
    {"winmm", winmm::MakeDriver},
#else
    {"alsa", alsa::MakeDriver},
#endif
};

struct Registry {
  std::mutex mutex;  // guards every field
  std::vector<DriverEntry> entries{std::begin(kBuiltInDrivers), std::end(kBuiltInDrivers)};
  std::unique_ptr<Driver> current;
  // Replaced drivers stay alive: a device opened on one may still be closing.
  std::vector<std::unique_ptr<Driver>> retired;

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

}  // namespace

Driver& CurrentDriver() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (!r.current) r.current = r.entries.front().make();
  return *r.current;
}

void RegisterDriver(DriverEntry entry) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (DriverEntry* same = r.Find_l(entry.name)) *same = entry;
  else r.entries.push_back(entry);
}

bool UseDriver(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  const DriverEntry* entry = r.Find_l(name);
  if (!entry) return false;
  if (r.current) r.retired.push_back(std::move(r.current));
  r.current = entry->make();
  return true;
}

}  // namespace audio
