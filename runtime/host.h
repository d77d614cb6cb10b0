// The window platform beneath the form runtime. The runtime decides what a form holds, what each
// setting means, which handler an event runs and how the program ends; a host makes the
// platform's windows and controls, keeps their state, runs the message loop and shows message
// boxes. A build links exactly one host library, and that library defines MakePlatformHost: the
// Qt host (QtHost, runtime_qt) on Linux, the Win32 host (Win32Host, runtime_win32) on Windows.
//
// Windows and controls are addressed by handle, never 0. A call naming a window that the host
// does not know, or no longer knows, or a control of another kind does nothing and reads as 0,
// false, an empty text, or -1 for a selection.
//
// Thread safety: every member is called on the user-interface thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/core/cwnd.h"
#include "runtime/form_description.h"
#include "runtime/message_box_service.h"

namespace runtime {

using Callback = std::function<void()>;

// CreateChild and Destroy come from WindowHost: a CWnd's child window lies beneath the children
// made before it, like a control, and Destroy destroys a window with its controls and timers.
class Host : public WindowHost {
 public:
  // A form's window, hidden: a fixed client area of the outer size less the platform's frame,
  // centred on the primary screen, with the description's caption, buttons, topmost band, free
  // move and background. `closed` runs when the user has closed it; it stays until Destroy.
  virtual WindowHandle CreateFormWindow(const WindowDescription& window, Callback closed) = 0;
  // A Label, Button, ComboBox or HyperLinker in a form's window as the description has it:
  // geometry in the client area, texts, colours, font, items, tab stop, disabled and visible
  // flags. It lies beneath every child made before it, so the first made is on top. A ComboBox
  // is left for the runtime to select in; a HyperLinker opens its address when pressed, by the
  // platform's own means. 0 for any other kind.
  virtual WindowHandle CreateControl(WindowHandle form, const ComponentDescription& control) = 0;
  // Gives a window made through CreateChild its component's name, by which it can be found.
  virtual void NameWindow(WindowHandle window, std::string_view name) = 0;
  // Shows, raises and activates a form's window.
  virtual void ShowFormWindow(WindowHandle form) = 0;

  // A form window's title or a label's, link's or button's caption.
  virtual std::string Text(WindowHandle window) const = 0;
  virtual void SetText(WindowHandle window, std::string_view text) = 0;
  virtual bool IsEnabled(WindowHandle window) const = 0;
  virtual void SetEnabled(WindowHandle window, bool enabled) = 0;
  // The window's own visible flag, whatever its parent's state.
  virtual bool IsVisible(WindowHandle window) const = 0;
  virtual void SetVisible(WindowHandle window, bool visible) = 0;
  virtual int ItemCount(WindowHandle comboBox) const = 0;
  virtual int Selection(WindowHandle comboBox) const = 0;  // -1: none
  // index is -1 (none) or an item's.
  virtual void SetSelection(WindowHandle comboBox, int index) = 0;
  virtual bool IsTopmost(WindowHandle form) const = 0;
  // Takes a shown window into or out of the topmost band in place: it stays shown, where it is,
  // without being activated.
  virtual void SetTopmost(WindowHandle form, bool topmost) = 0;
  // The extended style word of SetWindowLongA, kept with the window.
  virtual std::int32_t ExStyle(WindowHandle window) const = 0;
  virtual void SetExStyle(WindowHandle window, std::int32_t style) = 0;
  virtual void SetOpacity(WindowHandle window, double opacity) = 0;  // 0 clear to 1 opaque

  // Each callback given runs at every click of the enabled button.
  virtual void OnClicked(WindowHandle button, Callback clicked) = 0;
  // A precise timer of the window that runs `tick` every period, until the window goes.
  virtual void StartTimer(WindowHandle window, int periodMilliseconds, Callback tick) = 0;

  // Runs the message loop until Quit; returns the code given to Quit.
  virtual int Run() = 0;
  virtual void Quit(int code) = 0;
  // Runs the task from the message loop, once the event being handled has returned.
  virtual void Post(Callback task) = 0;

  // An application-modal box with no owner, one OK button and the stop icon for MB_ICONHAND,
  // kept above the program's topmost windows. Returns the button pressed once it is closed.
  virtual int ShowMessageBox(const MessageBoxRequest& request) = 0;
  // The program's own file; empty when the platform cannot tell.
  virtual std::filesystem::path ProgramFile() const = 0;
  // The user's music folder as the desktop defines it, or the home folder when that does not
  // exist; empty when neither is known.
  virtual std::filesystem::path MusicFolder() const = 0;
  // The icon of every window without one of its own: a file or the platform's resource path.
  virtual void SetApplicationIcon(const std::string& path) = 0;
};

// The host of the platform this program is built for, from the host library it links. argc and
// argv must outlive it.
std::unique_ptr<Host> MakePlatformHost(int& argc, char** argv);

}  // namespace runtime
