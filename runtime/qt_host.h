// The host on Qt Widgets. A window handle is a small number, never a pointer; it names a form's
// window, one of its controls or the child window a CWnd asked for.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "runtime/host.h"

class QApplication;

namespace runtime {

class QtHost : public Host {
 public:
  // Initialises Qt.
  QtHost(int& argc, char** argv);
  ~QtHost() override;

  // Null for an unknown or destroyed window.
  QWidget* Widget(WindowHandle window) const;

  WindowHandle CreateFormWindow(const WindowDescription& window, Callback closed) override;
  WindowHandle CreateControl(WindowHandle form, const ComponentDescription& control) override;
  WindowHandle CreateChild(CWnd* owner, WindowHandle parent, std::uint32_t style, int x, int y,
                           int w, int h) override;
  void NameWindow(WindowHandle window, std::string_view name) override;
  void ShowFormWindow(WindowHandle form) override;
  void Destroy(WindowHandle window) override;

  std::string Text(WindowHandle window) const override;
  void SetText(WindowHandle window, std::string_view text) override;
  bool IsEnabled(WindowHandle window) const override;
  void SetEnabled(WindowHandle window, bool enabled) override;
  bool IsVisible(WindowHandle window) const override;
  void SetVisible(WindowHandle window, bool visible) override;
  int ItemCount(WindowHandle comboBox) const override;
  int Selection(WindowHandle comboBox) const override;
  void SetSelection(WindowHandle comboBox, int index) override;
  bool IsTopmost(WindowHandle form) const override;
  void SetTopmost(WindowHandle form, bool topmost) override;
  std::int32_t ExStyle(WindowHandle window) const override;
  void SetExStyle(WindowHandle window, std::int32_t style) override;
  void SetOpacity(WindowHandle window, double opacity) override;

  void OnClicked(WindowHandle button, Callback clicked) override;
  void StartTimer(WindowHandle window, int periodMilliseconds, Callback tick) override;

  int Run() override;
  void Quit(int code) override;
  void Post(Callback task) override;

  int ShowMessageBox(const MessageBoxRequest& request) override;
  std::filesystem::path ProgramFile() const override;
  std::filesystem::path MusicFolder() const override;
  void SetApplicationIcon(const std::string& path) override;

 private:
  struct Entry {
    QPointer<QWidget> widget;
    std::int32_t exStyle = 0;
  };
  // Lays a new child beneath its siblings and gives it a handle.
  WindowHandle RegisterChild(QWidget* widget);
  WindowHandle Register(QWidget* widget);
  template <class W>
  W* As(WindowHandle window) const {
    return qobject_cast<W*>(Widget(window));
  }

  std::unique_ptr<QApplication> qt_;
  std::unordered_map<WindowHandle, Entry> windows_;
  WindowHandle next_ = 1;
};

}  // namespace runtime
