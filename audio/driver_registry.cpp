#include <mutex>
#include <vector>

#include "audio/driver.h"
#include "audio/drivers/alsa/alsa_driver.h"

namespace audio {
namespace {

struct Registry {
  std::mutex mutex;  // guards both fields
  std::unique_ptr<Driver> current;
  // Replaced drivers stay alive: a device opened on one may still be closing.
  std::vector<std::unique_ptr<Driver>> retired;
};

Registry& TheRegistry() {
  static auto* registry = new Registry;  // never destroyed: devices may outlive main
  return *registry;
}

}  // namespace

Driver& CurrentDriver() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (!r.current) r.current = alsa::MakeDriver();
  return *r.current;
}

void InstallDriver(std::unique_ptr<Driver> driver) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (r.current) r.retired.push_back(std::move(r.current));
  r.current = std::move(driver);
}

}  // namespace audio
