// The host on Win32: the form's window and its controls are the system's (BUTTON, STATIC, a
// drop-down-list COMBOBOX) beside a link and a hosted child drawn by us; the message loop is
// GetMessageW's; boxes are MessageBoxW's. A window handle is the HWND itself, so that the real
// SetWindowLongA and SetLayeredWindowAttributes of the named calls take it as it is.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "runtime/host.h"
#include "runtime/win32_link.h"

struct HBRUSH__;
struct HICON__;

namespace runtime {

class Win32Host : public Host {
 public:
  Win32Host();
  ~Win32Host() override;
  Win32Host(const Win32Host&) = delete;
  Win32Host& operator=(const Win32Host&) = delete;

  // Null for an unknown or destroyed window.
  Hwnd Window(WindowHandle window) const;
  // How many timers a form's window has armed.
  std::size_t ArmedTimers(WindowHandle form) const;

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

  // For the window procedures: the messages a form's window passes on to its host.
  enum class Role { Form, Label, Button, ComboBox, Link, Hosted };
  std::intptr_t OnFormMessage(Hwnd form, unsigned message, std::uintptr_t wParam,
                              std::intptr_t lParam);
  void RunNextPostedTask();

 private:
  struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
  };
  struct Entry {
    Role role = Role::Form;
    int id = 0;                     // a control's id in its window
    std::optional<Rgb> textColour;  // labels and combo boxes
    HBRUSH__* brush = nullptr;      // the background: a form's, or a combo box's; owned
    std::vector<Callback> clicked;  // buttons
    Callback closed;                // forms
    bool keepTitleBarActive = false;
    bool freeMove = false;
    int defaultButton = 0;  // a form's default push button's id, 0: none
    Hwnd focus = nullptr;   // a form's control that had the focus when the form lost it
    // Where the description puts it at 96 DPI: a control's place in the client area, a form's
    // client size (left and top 0). The window shows it scaled to its form's DPI.
    Rect designed;
    FontDescription font;         // a link's font as described, at 96 DPI
    unsigned dpi = 96;            // a form's: the DPI its window and controls are laid out for
    HFONT__* guiFont = nullptr;   // a form's default GUI font at its DPI, owned; null: the stock one
    std::map<std::uintptr_t, Callback> timers;  // a form's armed timers by id
  };
  const Entry* Find(WindowHandle window, Role role) const;
  Entry* Find(Hwnd window);
  WindowHandle Register(Hwnd window, Entry entry);
  // A combo box, or the list it drops down, by the handle a colour message names.
  Entry* ColourEntry(Hwnd control);
  std::intptr_t OnColour(Hwnd form, Hwnd control, std::uintptr_t dc, bool isList);
  void OnCommand(Hwnd control, unsigned code);
  void OnTimer(Hwnd form, std::uintptr_t id);
  // Lays the form and its controls out again for `dpi`: sizes, places and fonts scaled from
  // their 96-DPI description; the window goes to `suggested`'s corner when one is given.
  void ApplyDpi(Hwnd form, Entry& entry, unsigned dpi, const Rect* suggested);
  void ForgetDestroyedWindows();

  std::unordered_map<Hwnd, Entry> windows_;
  Hwnd tasks_ = nullptr;  // a message-only window that runs posted tasks
  std::deque<Callback> posted_;
  HICON__* icon_ = nullptr;
  int nextId_ = 100;
  std::uintptr_t nextTimer_ = 1;
  bool comInitialised_ = false;
};

}  // namespace runtime
