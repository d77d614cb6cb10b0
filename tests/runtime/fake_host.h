// A host without a window platform: each window's state is kept in memory, and the test plays
// the user (clicks, closing a window), the timers and the message loop.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/host.h"

namespace fake {

struct Window {
  runtime::WindowHandle parent = 0;  // 0 for a form's window
  runtime::Kind kind = runtime::Kind::Window;
  std::string name{};
  std::string text{};
  bool enabled = true;
  bool visible = false;
  bool topmost = false;
  int itemCount = 0;
  int selection = -1;
  std::int32_t exStyle = 0;
  double opacity = 1.0;
  std::vector<runtime::Callback> clicked{};
  runtime::Callback closed{};
};

struct Timer {
  runtime::WindowHandle window;
  int period;
  runtime::Callback tick;
};

class Host : public runtime::Host {
 public:
  // What Run returns when nothing is left to do: a real loop would wait for the next event.
  static constexpr int kWouldWait = -99;

  explicit Host(std::filesystem::path programFile = {}) : programFile_(std::move(programFile)) {}

  // The user's doings: a click reaches the handlers of an enabled button only.
  void Click(runtime::WindowHandle button);
  void Close(runtime::WindowHandle form);

  const Window* Find(runtime::WindowHandle window) const;
  // The handle of the window or control of that component name, 0 if none.
  runtime::WindowHandle Named(std::string_view name) const;
  const std::vector<Timer>& Timers() const { return timers_; }
  const std::vector<runtime::MessageBoxRequest>& Boxes() const { return boxes_; }

  runtime::WindowHandle CreateFormWindow(const runtime::WindowDescription& window,
                                         runtime::Callback closed) override;
  runtime::WindowHandle CreateControl(runtime::WindowHandle form,
                                      const runtime::ComponentDescription& control) override;
  runtime::WindowHandle CreateChild(runtime::CWnd* owner, runtime::WindowHandle parent,
                                    std::uint32_t style, int x, int y, int w, int h) override;
  void NameWindow(runtime::WindowHandle window, std::string_view name) override;
  void ShowFormWindow(runtime::WindowHandle form) override;
  void Destroy(runtime::WindowHandle window) override;

  std::string Text(runtime::WindowHandle window) const override;
  void SetText(runtime::WindowHandle window, std::string_view text) override;
  bool IsEnabled(runtime::WindowHandle window) const override;
  void SetEnabled(runtime::WindowHandle window, bool enabled) override;
  bool IsVisible(runtime::WindowHandle window) const override;
  void SetVisible(runtime::WindowHandle window, bool visible) override;
  int ItemCount(runtime::WindowHandle comboBox) const override;
  int Selection(runtime::WindowHandle comboBox) const override;
  void SetSelection(runtime::WindowHandle comboBox, int index) override;
  bool IsTopmost(runtime::WindowHandle form) const override;
  void SetTopmost(runtime::WindowHandle form, bool topmost) override;
  std::int32_t ExStyle(runtime::WindowHandle window) const override;
  void SetExStyle(runtime::WindowHandle window, std::int32_t style) override;
  void SetOpacity(runtime::WindowHandle window, double opacity) override;

  void OnClicked(runtime::WindowHandle button, runtime::Callback clicked) override;
  void StartTimer(runtime::WindowHandle window, int periodMilliseconds,
                  runtime::Callback tick) override;

  // Runs the posted tasks until Quit.
  int Run() override;
  void Quit(int code) override { quitCode_ = code; }
  void Post(runtime::Callback task) override { posted_.push_back(std::move(task)); }

  int ShowMessageBox(const runtime::MessageBoxRequest& request) override;
  std::filesystem::path ProgramFile() const override { return programFile_; }
  std::filesystem::path MusicFolder() const override { return {}; }
  void SetApplicationIcon(const std::string&) override {}

 private:
  Window* Get(runtime::WindowHandle window);
  runtime::WindowHandle Add(Window window);

  std::map<runtime::WindowHandle, Window> windows_;
  std::vector<Timer> timers_;
  std::deque<runtime::Callback> posted_;
  std::optional<int> quitCode_;
  std::vector<runtime::MessageBoxRequest> boxes_;
  std::filesystem::path programFile_;
  runtime::WindowHandle next_ = 1;
};

}  // namespace fake
