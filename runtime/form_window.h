// The Qt window of a form: fixed size, free move by its background.
#pragma once

#include <QWidget>

#include "runtime/form_description.h"

namespace runtime {

class FormWindow : public QWidget {
  Q_OBJECT
 public:
  explicit FormWindow(const WindowDescription& description);
  void SetAlwaysOnTop(bool on);
  bool IsAlwaysOnTop() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 signals:
  void Closed();

 private:
  bool freeMove_;
};

}  // namespace runtime
