#include "runtime/message_box.h"

#include <QMessageBox>
#include <QString>

namespace runtime {

int QtMessageBoxService::Show(const MessageBoxRequest& request) {
  QString text = QString::fromStdString(request.text);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QMessageBox box((request.flags & MB_ICONHAND) ? QMessageBox::Critical : QMessageBox::NoIcon,
                  QString::fromStdString(request.caption), text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  // No owner window; the program's windows take no input while the box is open. A window of the
  // program may sit in the topmost band, and a box beneath it could be neither read nor closed.
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
  return IDOK;
}

std::string FatalReportText(std::optional<int> code, std::string_view message) {
  std::string text = "运行时出错!\r\n\r\n";
  if (code) text += "错误代码：" + std::to_string(*code) + "\r\n\r\n";
  if (!message.empty()) text += "错误信息：" + std::string(message) + "\r\n";
  return text;
}

}  // namespace runtime
