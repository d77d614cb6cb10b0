// The message box service. The form runtime shows every box through the installed service, or
// through its host's own box when none is installed. A program's tests install one to answer
// boxes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace runtime {

inline constexpr std::uint32_t MB_OK = 0x0;
inline constexpr std::uint32_t MB_ICONHAND = 0x10;  // the stop icon
inline constexpr std::uint32_t MB_SYSTEMMODAL = 0x1000;
inline constexpr std::uint32_t MB_TASKMODAL = 0x2000;
inline constexpr int IDOK = 1;

struct MessageBoxRequest {
  std::string text;     // line breaks are CR LF
  std::string caption;
  std::uint32_t flags;  // MB_TASKMODAL already added when the box is not system-modal
};

class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  // Returns when the box has been closed, with the button pressed.
  virtual int Show(const MessageBoxRequest& request) = 0;
};

// "运行时出错!" and the code and message parts, CR LF line breaks.
std::string FatalReportText(std::optional<int> code, std::string_view message);

}  // namespace runtime
