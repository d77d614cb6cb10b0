/*
 * Keeps Qt widgets under numeric handles, each with an extended style word, and creates the child
 * windows that CWnd objects paint. When such a child is painted, its CWnd receives a surface that
 * passes solid rectangles on to a QPainter.
 */
#include "runtime/qt_window_host.h"

#include <QPainter>

namespace runtime {

namespace {

QColor ToQColor(Rgb c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

class QtPaintSurface : public PaintSurface {
 public:
  QtPaintSurface(QPainter& painter, QSize size) : painter_(painter), size_(size) {}
  int Width() const override { return size_.width(); }
  int Height() const override { return size_.height(); }
  void FillSolidRect(int x, int y, int w, int h, Rgb colour) override {
    painter_.fillRect(x, y, w, h, ToQColor(colour));
  }

 private:
  QPainter& painter_;
  QSize size_;
};

}  // namespace

WindowHandle QtWindowHost::Register(QWidget* widget) {
  // Counting starts at 1, so 0 can stand for no window.
  WindowHandle h = next_++;
  windows_[h].widget = widget;
  return h;
}

void QtWindowHost::Unregister(WindowHandle window) { windows_.erase(window); }

QWidget* QtWindowHost::Widget(WindowHandle window) const {
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : it->second.widget.data();
}

std::int32_t QtWindowHost::ExStyle(WindowHandle window) const {
  auto it = windows_.find(window);
  return it == windows_.end() ? 0 : it->second.exStyle;
}

void QtWindowHost::SetExStyle(WindowHandle window, std::int32_t style) {
  auto it = windows_.find(window);
  if (it != windows_.end()) it->second.exStyle = style;
}

WindowHandle QtWindowHost::CreateChild(CWnd* owner, WindowHandle parent, std::uint32_t style,
                                       int x, int y, int w, int h) {
  QWidget* parentWidget = Widget(parent);
  if (parentWidget == nullptr) return 0;
  auto* window = new HostedWindow(owner, parentWidget);  // owned by the parent until Destroy
  window->setGeometry(x, y, w, h);
  window->setVisible((style & WS_VISIBLE) != 0);
  return Register(window);
}

void QtWindowHost::Destroy(WindowHandle window) {
  QWidget* widget = Widget(window);
  // The widget is fetched before its entry goes. Code that runs during the deletion then no longer
  // finds the handle.
  Unregister(window);
  delete widget;
}

void HostedWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The surface only borrows the painter, and both end with this paint, so the CWnd must not keep
  // the surface.
  QtPaintSurface surface(painter, size());
  owner_->OnPaint(surface);
}

}  // namespace runtime
