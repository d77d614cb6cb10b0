// The window of the form runtime's tests, the handlers bound to it with what they count, and
// message box services that keep or print each box.
#pragma once

#include <string>
#include <vector>

#include "runtime/form_description.h"
#include "runtime/message_box_service.h"

namespace runtime_test {

inline constexpr char kTestWindow[] = "测试窗口";

struct Counts {
  int clicks = 0;
  int ticks = 0;
};
Counts& TheCounts();

// Three buttons (the second disabled, the third's handler failing to save), a hidden selector
// and label, a dialog, two timers of which one is bound and a hosted FakeUnit; `created` is
// bound to creation-finished.
runtime::FormDescription TestForm(runtime::Handler created);
// The same with the third button a tab stop too, so that Tab has two enabled stops, in creation
// order about the disabled one: "录音", "保存".
runtime::FormDescription TestFormWithTwoTabStops(runtime::Handler created);

class RecordingBoxes : public runtime::MessageBoxService {
 public:
  int Show(const runtime::MessageBoxRequest& request) override;
  std::vector<runtime::MessageBoxRequest> shown;
};

// For child processes: each box goes to stderr, where the parent reads it.
class PrintingBoxes : public runtime::MessageBoxService {
 public:
  int Show(const runtime::MessageBoxRequest& request) override;
};

std::string Describe(const std::vector<runtime::MessageBoxRequest>& boxes);

}  // namespace runtime_test
