/*
 * Builds the fatal error text, leaving out the code when absent and the message when empty.
 */
#include "runtime/message_box_service.h"

namespace runtime {

std::string FatalReportText(std::optional<int> code, std::string_view message) {
  std::string text = "运行时出错!\r\n\r\n";
  if (code) text += "错误代码：" + std::to_string(*code) + "\r\n\r\n";
  if (!message.empty()) text += "错误信息：" + std::string(message) + "\r\n";
  return text;
}

}  // namespace runtime
