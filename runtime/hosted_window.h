// The Qt window behind a CWnd: each paint goes to the CWnd.
#pragma once

#include <QWidget>

#include "runtime/core/cwnd.h"

namespace runtime {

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
