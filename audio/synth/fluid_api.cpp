/*
 * Opens FluidSynth at run time and looks up its calls by name into one table, all of them or none.
 */
#include "audio/synth/fluid_api.h"

#include <dlfcn.h>

#include <cstdio>

namespace audio::synth {

std::unique_ptr<FluidApi> FluidApi::Load(const char* library) {
  std::unique_ptr<FluidApi> api(new FluidApi);
  api->library_ = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (api->library_ == nullptr) {
    std::fprintf(stderr, "dlopen: cannot load FluidSynth: %s\n", dlerror());
    return nullptr;
  }
// A missing symbol returns from Load itself; destroying api then closes the library.
#define LINGYIN_FLUID_RESOLVE(name)                                                  \
  api->name = reinterpret_cast<decltype(&::name)>(dlsym(api->library_, #name));     \
  if (api->name == nullptr) {                                                         \
    std::fprintf(stderr, "dlsym: %s has no %s\n", library, #name);                   \
    return nullptr;                                                                   \
  }
  LINGYIN_FLUID_CALLS(LINGYIN_FLUID_RESOLVE)
#undef LINGYIN_FLUID_RESOLVE
  return api;
}

const FluidApi* FluidApi::Get() {
  // Concurrent first calls load once; a failure stays null and is not retried.
  static const FluidApi* api = Load(kFluidSynthLibrary).release();  // never closed: cached synthesizers live to the exit
  return api;
}

FluidApi::~FluidApi() {
  // Null here when dlopen failed and Load drops its table.
  if (library_ != nullptr) dlclose(library_);
}

}  // namespace audio::synth
