// Window handles for the runtime's Qt widgets: the form windows and the child windows that CWnd
// objects of hosted components ask for. A handle is a small number, never a pointer.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <unordered_map>

#include "runtime/core/cwnd.h"

namespace runtime {

class QtWindowHost : public WindowHost {
 public:
  WindowHandle Register(QWidget* widget);
  void Unregister(WindowHandle window);
  QWidget* Widget(WindowHandle window) const;  // null for an unknown or destroyed window

  // The extended style word of SetWindowLongA.
  std::int32_t ExStyle(WindowHandle window) const;
  void SetExStyle(WindowHandle window, std::int32_t style);

  WindowHandle CreateChild(CWnd* owner, WindowHandle parent, std::uint32_t style, int x, int y,
                           int w, int h) override;
  void Destroy(WindowHandle window) override;

 private:
  struct Entry {
    QPointer<QWidget> widget;
    std::int32_t exStyle = 0;
  };
  std::unordered_map<WindowHandle, Entry> windows_;
  WindowHandle next_ = 1;
};

// The Qt window behind a CWnd: each paint goes to the CWnd.
class HostedWindow : public QWidget {
  Q_OBJECT
 public:
  HostedWindow(CWnd* owner, QWidget* parent) : QWidget(parent), owner_(owner) {}

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CWnd* owner_;  // owns this window's handle, outlives the widget
};

}  // namespace runtime
