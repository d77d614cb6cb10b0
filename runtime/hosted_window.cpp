/*
 * Lets a CWnd paint through a platform-neutral surface, which forwards its fills to a QPainter
 * opened on the widget for each paint event.
 */
#include "runtime/hosted_window.h"

#include <QPainter>

#include "runtime/qt_convert.h"

namespace runtime {

namespace {

class QtPaintSurface : public PaintSurface {
 public:
  QtPaintSurface(QPainter& painter, QSize size) : painter_(painter), size_(size) {}
  int Width() const override { return size_.width(); }
  int Height() const override { return size_.height(); }
  void FillSolidRect(int x, int y, int w, int h, Rgb colour) override {
    painter_.fillRect(x, y, w, h, ToQColor(colour));
  }

 private:
  // Borrowed from paintEvent, so a surface must not be kept after OnPaint returns.
  QPainter& painter_;
  QSize size_;
};

}  // namespace

void HostedWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QtPaintSurface surface(painter, size());
  owner_->OnPaint(surface);
}

}  // namespace runtime
