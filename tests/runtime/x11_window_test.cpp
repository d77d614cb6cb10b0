// The form window on a real X server with a window manager: the topmost band as the window
// manager sees it (_NET_WM_STATE_ABOVE), left and re-entered in place, and the opacity property.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWidget>
#include <memory>

#include "runtime/form_runtime.h"
#include "runtime/qt_host.h"

using namespace runtime;

namespace {

// Drives a form through the runtime and asks xprop what the X server holds for its native window,
// so the checks rest on published properties rather than on Qt's own state. Both tests load the
// same one-button form and reach its QWidget through the host by handle. Window state is polled,
// because the window manager answers asynchronously; opacity is read once after pending events
// have run.
int g_argc = 1;
char g_arg0[] = "test_runtime_x11";
// QApplication keeps referring to argc and argv, so they have static storage and outlive each
// test's runtime.
char* g_argv[] = {g_arg0, nullptr};

void Ignore() {}

FormDescription TopmostForm() {
  FormDescription f;
  f.window = {.name = "顶层窗口", .caption = "顶层", .width = 248, .height = 98,
              .alwaysOnTop = true, .background = RGB(255, 168, 255)};
  f.components = {{.name = "按钮", .kind = Kind::Button, .left = 1, .top = 5, .width = 75,
                   .height = 26, .text = "录音"}};
  f.bindings = {{"按钮", Event::Clicked, &Ignore}};
  return f;
}

// Blocks for up to five seconds without running this process's event loop.
QString XProp(QWidget* w, const char* property) {
  QProcess xprop;
  xprop.start("xprop", {"-id", QString::number(w->winId()), property});
  xprop.waitForFinished(5000);
  return QString::fromUtf8(xprop.readAllStandardOutput());
}

// Waits, with the event loop running, until the window manager reports what is expected.
bool EventuallyAbove(QWidget* w, bool above) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 5000) {
    // Lets Qt handle the window manager's replies between queries, since XProp doesn't run the
    // loop.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (XProp(w, "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE") == above) return true;
  }
  return false;
}

TEST(X11FormWindow, LeavesAndReentersTheTopmostBandInPlace) {
  FormRuntime runtime(g_argc, g_argv, {{}, User32Calls()});
  runtime.LoadWindow(TopmostForm());
  const WindowHandle h = runtime.GetWindowHandle("顶层窗口");
  QWidget* w = static_cast<QtHost&>(runtime.GetHost()).Widget(h);
  ASSERT_TRUE(EventuallyAbove(w, true)) << XProp(w, "_NET_WM_STATE").toStdString();
  // Taken only once the topmost state is confirmed, as the baseline for the final comparison.
  const QPoint pos = w->pos();

  runtime.WriteBool("顶层窗口", Setting::AlwaysOnTop, false);
  EXPECT_TRUE(EventuallyAbove(w, false)) << XProp(w, "_NET_WM_STATE").toStdString();
  // Changing window flags in Qt can hide a widget, so visibility is checked separately from the
  // state.
  EXPECT_TRUE(w->isVisible());
  runtime.WriteBool("顶层窗口", Setting::AlwaysOnTop, true);
  EXPECT_TRUE(EventuallyAbove(w, true)) << XProp(w, "_NET_WM_STATE").toStdString();
  EXPECT_EQ(w->pos(), pos);
}

TEST(X11FormWindow, ALayeredWindowCarriesItsOpacityToTheWindowManager) {
  FormRuntime runtime(g_argc, g_argv, {{}, User32Calls()});
  runtime.LoadWindow(TopmostForm());
  const WindowHandle h = runtime.GetWindowHandle("顶层窗口");
  // Win32 requires the layered style before the attributes call.
  runtime.OsCall<SetWindowLongAFunction>("SetWindowLongA")(h, GWL_EXSTYLE, WS_EX_LAYERED);
  runtime.OsCall<SetLayeredWindowAttributesFunction>("SetLayeredWindowAttributes")(h, 0, 220,
                                                                                  LWA_ALPHA);
  QCoreApplication::processEvents();
  // Alpha 220 scales to 220 * (4294967295 / 255) = 220 * 16843009 = 3705461980.
  EXPECT_TRUE(XProp(static_cast<QtHost&>(runtime.GetHost()).Widget(h), "_NET_WM_WINDOW_OPACITY")
                  .contains("= 3705461980"))
      << "220/255 of 0xffffffff";
}

}  // namespace
