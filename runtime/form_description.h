// A form description: the window, its components in creation order and the events bound to the
// program's handlers. It is plain data; FormRuntime::LoadWindow builds the window from it on the
// platform's host.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/core/cwnd.h"

namespace runtime {

enum class Kind { Window, Label, Button, ComboBox, HyperLinker, CommonDlg, Timer, Hosted };

// Kinds that never appear at run time, whatever their visible flag says.
constexpr bool IsNeverShown(Kind kind) {
  return kind == Kind::CommonDlg || kind == Kind::Timer || kind == Kind::Hosted;
}

enum class Event { CreationFinished, Clicked, TimerTick };

using Handler = void (*)();

struct EventBinding {
  std::string component{};
  Event event{};
  Handler handler{};
};

struct FontDescription {
  std::string family{};  // empty: the default GUI font
  int height = 0;      // negative: character height in pixels; 0: the family's default
};

struct WindowDescription {
  std::string name{};
  std::string caption{};
  int width = 0;  // outer frame
  int height = 0;
  bool fixedBorder = true;
  bool minimiseButton = true;
  bool maximiseButton = false;
  bool alwaysOnTop = false;
  bool freeMove = false;
  // On Windows the title bar keeps its active look when the window loses the activation. No X11
  // equivalent: there the window manager alone decides how an inactive title bar looks.
  bool keepTitleBarActive = false;
  Rgb background = RGB(240, 240, 240);
};

struct ComponentDescription {
  std::string name{};
  Kind kind = Kind::Label;
  std::string hostedKind{};  // English name of a hosted unit kind, for Kind::Hosted
  int left = 0, top = 0, width = 0, height = 0;  // relative to the window's client area
  bool visible = true;
  bool disabled = false;
  bool tabStop = false;
  std::string text{};
  std::optional<Rgb> textColour{};
  std::optional<Rgb> backColour{};
  FontDescription font{};
  // Button
  bool defaultButton = false;
  // ComboBox: a drop-down list
  std::vector<std::string> items{};
  int selection = -1;
  int itemHeightExtra = 0;  // pixels beyond the font's default item height
  // HyperLinker
  std::string address{};
  Rgb hoverColour = RGB(51, 153, 255);
  Rgb visitedColour = RGB(128, 0, 0);
  // Timer: period in milliseconds, 0 stopped
  int period = 0;
  // CommonDlg
  bool saveDialog = false;
  std::string filter{};
  std::string defaultExtension{};
  std::string title{};
  std::string fileName{};
};

struct FormDescription {
  WindowDescription window{};
  std::vector<ComponentDescription> components{};
  std::vector<EventBinding> bindings{};
};

// The window manager draws its own frame around the client area; these are the frame sizes
// that the stored outer size was made for.
inline constexpr int kFrameWidth = 3;
inline constexpr int kTitleBarHeight = 25;

}  // namespace runtime
