/*
 * Answers two user32 window calls on top of Qt: the extended style word is stored per handle in
 * the window host, and the layered alpha becomes the widget's opacity. WS_EX_LAYERED has to be set
 * through the first call before the second one does anything.
 */
#include "runtime/os_calls.h"

#include <QWidget>

#include "runtime/form_runtime.h"
#include "runtime/qt_window_host.h"

namespace runtime {

namespace {

QtWindowHost* Host() {
  FormRuntime* runtime = FormRuntime::Instance();
  return runtime ? &runtime->WindowHostImpl() : nullptr;
}

std::int32_t SetWindowLongA(WindowHandle window, int index, std::int32_t value) {
  QtWindowHost* host = Host();
  if (host == nullptr || host->Widget(window) == nullptr || index != GWL_EXSTYLE) return 0;
  std::int32_t previous = host->ExStyle(window);
  host->SetExStyle(window, value);
  // A window that is no longer layered is drawn opaque again.
  if (!(value & WS_EX_LAYERED)) host->Widget(window)->setWindowOpacity(1.0);
  return previous;
}

std::int32_t SetLayeredWindowAttributes(WindowHandle window, Rgb, std::uint8_t alpha,
                                        std::uint32_t flags) {
  QtWindowHost* host = Host();
  QWidget* widget = host ? host->Widget(window) : nullptr;
  if (widget == nullptr || !(host->ExStyle(window) & WS_EX_LAYERED)) return 0;
  // Alpha 0 to 255 maps to 0.0 to 1.0: 128 gives about 0.502. Without LWA_ALPHA the opacity stays
  // and the call still returns 1.
  if (flags & LWA_ALPHA) widget->setWindowOpacity(alpha / 255.0);
  return 1;
}

}  // namespace

OsCallTable User32Calls() {
  return {MakeOsCall("SetWindowLongA", &SetWindowLongA),
          MakeOsCall("SetLayeredWindowAttributes", &SetLayeredWindowAttributes)};
}

}  // namespace runtime
