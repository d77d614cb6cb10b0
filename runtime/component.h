// The components of a loaded form and their settings, with the exact semantics of the main
// window's settings table. The state of a window or control is the host's; a component only
// knows which settings its kind has and what each one means. Internal to the runtime.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/form_description.h"
#include "runtime/host.h"
#include "runtime/setting.h"

namespace runtime {

// One component. Each Read/Write returns false when the kind has no such setting; a hosted
// component has none.
class Component {
 public:
  Component(std::string name, Kind kind) : name_(std::move(name)), kind_(kind) {}
  virtual ~Component() = default;
  const std::string& Name() const { return name_; }
  Kind GetKind() const { return kind_; }

  virtual bool ReadText(Setting, std::string&) const { return false; }
  virtual bool WriteText(Setting, std::string_view) { return false; }
  virtual bool ReadInteger(Setting, std::int32_t&) const { return false; }
  virtual bool WriteInteger(Setting, std::int32_t) { return false; }
  virtual bool ReadBool(Setting, bool&) const { return false; }
  virtual bool WriteBool(Setting, bool) { return false; }
  // False when the kind has no such event.
  virtual bool Bind(Event, Callback) { return false; }

 private:
  std::string name_;
  Kind kind_;
};

// Disabled and visible, the settings every control shares.
class ControlComponent : public Component {
 public:
  ControlComponent(const ComponentDescription& d, Host& host, WindowHandle control)
      : Component(d.name, d.kind), host_(host), control_(control) {}
  bool ReadBool(Setting s, bool& value) const override;
  bool WriteBool(Setting s, bool value) override;

 protected:
  Host& host_;
  WindowHandle control_;  // made by the host in the form's window
};

// Labels and links: a caption as well.
class CaptionComponent : public ControlComponent {
 public:
  using ControlComponent::ControlComponent;
  bool ReadText(Setting s, std::string& text) const override;
  bool WriteText(Setting s, std::string_view text) override;
};

class ButtonComponent : public CaptionComponent {
 public:
  using CaptionComponent::CaptionComponent;
  bool Bind(Event e, Callback handler) override;
};

// A drop-down list: a selection above the last index selects the last item, below -1 is -1.
class ComboBoxComponent : public ControlComponent {
 public:
  ComboBoxComponent(const ComponentDescription& d, Host& host, WindowHandle control);
  bool ReadInteger(Setting s, std::int32_t& value) const override;
  bool WriteInteger(Setting s, std::int32_t value) override;
};

// A file dialog that the program never opens; its texts are plain storage.
class DialogComponent : public Component {
 public:
  explicit DialogComponent(const ComponentDescription& d)
      : Component(d.name, d.kind), title_(d.title), fileName_(d.fileName) {}
  bool ReadText(Setting s, std::string& text) const override;
  bool WriteText(Setting s, std::string_view text) override;

 private:
  std::string title_;
  std::string fileName_;
};

// Without a bound tick handler a timer arms nothing: its ticks would have no effect, and an
// idle program should not wake up for them.
class TimerComponent : public Component {
 public:
  TimerComponent(const ComponentDescription& d, Host& host, WindowHandle window)
      : Component(d.name, d.kind), period_(d.period), host_(host), window_(window) {}
  bool Bind(Event e, Callback handler) override;

 private:
  int period_;
  Host& host_;
  WindowHandle window_;  // the form's, which owns the armed timer
};

class WindowComponent : public Component {
 public:
  WindowComponent(const WindowDescription& d, Host& host, WindowHandle window)
      : Component(d.name, Kind::Window), host_(host), window_(window) {}
  bool ReadText(Setting s, std::string& text) const override;
  bool WriteText(Setting s, std::string_view text) override;
  bool ReadBool(Setting s, bool& value) const override;
  bool WriteBool(Setting s, bool value) override;

 private:
  Host& host_;
  WindowHandle window_;
};

}  // namespace runtime
