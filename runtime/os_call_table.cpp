#include "runtime/os_call_table.h"

#include "runtime/form_runtime.h"
#include "runtime/host.h"

namespace runtime {

namespace {

Host* TheHost() {
  FormRuntime* runtime = FormRuntime::Instance();
  return runtime ? &runtime->GetHost() : nullptr;
}

// An unknown window keeps no style and takes no opacity, so it gives 0 like any other failure.
std::int32_t SetWindowLongA(WindowHandle window, int index, std::int32_t value) {
  Host* host = TheHost();
  if (host == nullptr || index != GWL_EXSTYLE) return 0;
  std::int32_t previous = host->ExStyle(window);
  host->SetExStyle(window, value);
  // A window that is no longer layered is drawn opaque again.
  if (!(value & WS_EX_LAYERED)) host->SetOpacity(window, 1.0);
  return previous;
}

std::int32_t SetLayeredWindowAttributes(WindowHandle window, Rgb, std::uint8_t alpha,
                                        std::uint32_t flags) {
  Host* host = TheHost();
  if (host == nullptr || !(host->ExStyle(window) & WS_EX_LAYERED)) return 0;
  if (flags & LWA_ALPHA) host->SetOpacity(window, alpha / 255.0);
  return 1;
}

}  // namespace

OsCallTable User32Calls() {
  return {MakeOsCall("SetWindowLongA", &SetWindowLongA),
          MakeOsCall("SetLayeredWindowAttributes", &SetLayeredWindowAttributes)};
}

}  // namespace runtime
