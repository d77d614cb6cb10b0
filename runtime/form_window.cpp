/*
 * Turns a window description into a fixed-size Qt window. Closing it only hides the widget and
 * emits Closed, leaving its destruction to the owner.
 */
#include "runtime/form_window.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QWindow>

#include "runtime/qt_convert.h"

namespace runtime {

namespace {

// CustomizeWindowHint turns off Qt's default title bar hints, so just the buttons named here are
// requested.
Qt::WindowFlags FlagsFor(const WindowDescription& d) {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (d.minimiseButton) flags |= Qt::WindowMinimizeButtonHint;
  if (d.maximiseButton) flags |= Qt::WindowMaximizeButtonHint;
  if (d.alwaysOnTop) flags |= Qt::WindowStaysOnTopHint;
  return flags;
}

}  // namespace

FormWindow::FormWindow(const WindowDescription& d)
    : QWidget(nullptr, FlagsFor(d)), freeMove_(d.freeMove) {
  setObjectName(ToQt(d.name));
  setWindowTitle(ToQt(d.caption));
  setAttribute(Qt::WA_DeleteOnClose, false);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ToQColor(d.background));
  setPalette(palette);
  setAutoFillBackground(true);
  // The stored size includes the frame: 406 by 331 gives a client area of 400 by 300.
  setFixedSize(d.width - 2 * kFrameWidth, d.height - kTitleBarHeight - 2 * kFrameWidth);
}

void FormWindow::SetAlwaysOnTop(bool on) {
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, on);
  if (flags == windowFlags()) return;
  // QWidget::setWindowFlags would hide a shown window; the QWindow takes the flag in place,
  // without moving, resizing or activating it.
  overrideWindowFlags(flags);
  // Before the native window exists there is nothing to update; it is created later from the
  // overridden flags.
  if (QWindow* w = windowHandle()) w->setFlags(flags);
}

void FormWindow::mousePressEvent(QMouseEvent* event) {
  if (freeMove_ && event->button() == Qt::LeftButton && windowHandle()) {
    // The window system takes over the drag from here, so the base class does not see this press.
    windowHandle()->startSystemMove();
    return;
  }
  QWidget::mousePressEvent(event);
}

void FormWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  emit Closed();
}

}  // namespace runtime
