/*
 * Builds the form that the runtime tests load, together with its handlers and message box
 * services. TestForm ties components to handlers by name; the handlers add to one shared Counts,
 * which a test must clear before it starts. The box services keep or print a request and answer
 * IDOK at once, so no test waits for a user.
 */
#include "tests/runtime/test_form.h"

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "runtime/core/exceptions.h"

namespace runtime_test {

using namespace runtime;

namespace {

void CountClick() { ++TheCounts().clicks; }
void CountTick() { ++TheCounts().ticks; }
// Lets an exception leave a click handler, so that a test can see what the runtime does with it.
void FailSaving() { throw CFileException(CFileException::diskFull, "录音.mp3", ENOSPC); }

}  // namespace

Counts& TheCounts() {
  // Handlers are plain functions without arguments, so what they count has to live in one object
  // that tests can reach too.
  static Counts counts;
  return counts;
}

FormDescription TestForm(Handler created) {
  FormDescription f;
  f.window = {.name = kTestWindow, .caption = "测试", .width = 248, .height = 98,
              .alwaysOnTop = true, .freeMove = true, .background = RGB(255, 168, 255)};
  // The order is part of the tests: it sets the stacking, first on top, and the Tab sequence. The
  // dialog and the timers add no child window, so six of the nine entries appear in the stacking.
  f.components = {
      {.name = "按钮", .kind = Kind::Button, .left = 1, .top = 5, .width = 75, .height = 26,
       .tabStop = true, .text = "录音", .defaultButton = true},
      {.name = "灰按钮", .kind = Kind::Button, .left = 83, .top = 5, .width = 75, .height = 26,
       .disabled = true, .tabStop = true, .text = "回放"},
      {.name = "失败按钮", .kind = Kind::Button, .left = 166, .top = 5, .width = 75, .height = 26,
       .text = "保存"},
      {.name = "组合框", .kind = Kind::ComboBox, .left = 64, .top = 34, .width = 100, .height = 20,
       .visible = false, .items = {"8000HZ", "11025HZ", "22050HZ", "44100HZ"}, .selection = 0},
      {.name = "标签", .kind = Kind::Label, .left = 8, .top = 35, .width = 48, .height = 18,
       .visible = false, .text = "采样率:", .textColour = RGB(96, 96, 96)},
      {.name = "对话框", .kind = Kind::CommonDlg, .visible = true, .saveDialog = true,
       .filter = "音频文件(*.wav)", .defaultExtension = "wav"},
      {.name = "时钟", .kind = Kind::Timer, .period = 1},
      {.name = "节拍", .kind = Kind::Timer, .period = 1},
      {.name = "假", .kind = Kind::Hosted, .hostedKind = "FakeUnit", .left = 215, .top = 41,
       .width = 26, .height = 26, .visible = true},
  };
  // 时钟 has no binding, and the timer tests depend on that: two timers described, one armed.
  f.bindings = {{kTestWindow, Event::CreationFinished, created},
                {"按钮", Event::Clicked, &CountClick},
                {"灰按钮", Event::Clicked, &CountClick},
                {"失败按钮", Event::Clicked, &FailSaving},
                {"节拍", Event::TimerTick, &CountTick}};
  return f;
}

runtime::FormDescription TestFormWithTwoTabStops(runtime::Handler created) {
  runtime::FormDescription f = TestForm(created);
  // Works on a copy and finds the button by name; if it were renamed in TestForm, the form would
  // silently keep a single enabled stop.
  for (runtime::ComponentDescription& c : f.components)
    if (c.name == "失败按钮") c.tabStop = true;
  return f;
}

int RecordingBoxes::Show(const MessageBoxRequest& request) {
  shown.push_back(request);
  return IDOK;
}

int PrintingBoxes::Show(const MessageBoxRequest& r) {
  std::string text;
  // Writes line breaks as visible escapes, so a box stays on one line of stderr and a pattern can
  // match it whole: a CR LF pair becomes the four characters \r\n.
  for (char c : r.text) text += c == '\r' ? std::string("\\r") : c == '\n' ? "\\n" : std::string(1, c);
  std::fprintf(stderr, "box caption=[%s] flags=%u text=[%s]\n", r.caption.c_str(), r.flags,
               text.c_str());
  return IDOK;
}

std::string Describe(const std::vector<MessageBoxRequest>& boxes) {
  std::ostringstream out;
  out << boxes.size() << " box(es)";
  for (const auto& b : boxes) out << "; [" << b.caption << "] " << b.text;
  return out.str();
}

}  // namespace runtime_test
