/*
 * Turns reads and writes of named settings into calls on the host, which holds the state of
 * windows and controls, so values are fetched anew at each read. Each kind accepts the settings it
 * knows and answers false for others, leaving the output untouched. Dialogs differ by keeping
 * their texts in their own fields. Events are bound by passing the handler on to the host.
 */
#include "runtime/component.h"

#include <algorithm>

namespace runtime {

namespace {

// A window's title or a control's caption, the one text setting of the kinds that show one.
bool ReadCaption(const Host& host, WindowHandle window, Setting s, std::string& text) {
  if (s != Setting::Caption) return false;
  text = host.Text(window);
  return true;
}

bool WriteCaption(Host& host, WindowHandle window, Setting s, std::string_view text) {
  if (s != Setting::Caption) return false;
  host.SetText(window, text);
  return true;
}

}  // namespace

bool ControlComponent::ReadBool(Setting s, bool& value) const {
  // The setting is the inverse of the host's enabled state, so both the read and the write negate
  // it.
  if (s == Setting::Disabled) value = !host_.IsEnabled(control_);
  else if (s == Setting::Visible) value = host_.IsVisible(control_);
  else return false;
  return true;
}

bool ControlComponent::WriteBool(Setting s, bool value) {
  if (s == Setting::Disabled) host_.SetEnabled(control_, !value);
  else if (s == Setting::Visible) host_.SetVisible(control_, value);
  else return false;
  return true;
}

bool CaptionComponent::ReadText(Setting s, std::string& text) const {
  return ReadCaption(host_, control_, s, text);
}

bool CaptionComponent::WriteText(Setting s, std::string_view text) {
  return WriteCaption(host_, control_, s, text);
}

bool ButtonComponent::Bind(Event e, Callback handler) {
  if (e != Event::Clicked) return false;
  host_.OnClicked(control_, std::move(handler));
  return true;
}

ComboBoxComponent::ComboBoxComponent(const ComponentDescription& d, Host& host,
                                     WindowHandle control)
    : ControlComponent(d, host, control) {
  // Goes through the setter so that the described selection gets the same clamping as later
  // writes; the items must already be in the control.
  WriteInteger(Setting::Selection, d.selection);
}

bool ComboBoxComponent::ReadInteger(Setting s, std::int32_t& value) const {
  if (s != Setting::Selection) return false;
  value = host_.Selection(control_);
  return true;
}

bool ComboBoxComponent::WriteInteger(Setting s, std::int32_t value) {
  if (s != Setting::Selection) return false;
  const int last = host_.ItemCount(control_) - 1;
  // With 3 items the last index is 2, so 7 becomes 2 and -5 becomes -1. An empty list gives a last
  // index of -1, which turns every value into -1.
  host_.SetSelection(control_, value < -1 ? -1 : std::min(value, last));
  return true;
}

bool DialogComponent::ReadText(Setting s, std::string& text) const {
  if (s == Setting::FileName) text = fileName_;
  else if (s == Setting::Caption) text = title_;
  else return false;
  return true;
}

bool DialogComponent::WriteText(Setting s, std::string_view text) {
  if (s == Setting::FileName) fileName_ = text;
  else if (s == Setting::Caption) title_ = text;
  else return false;
  return true;
}

bool TimerComponent::Bind(Event e, Callback handler) {
  if (e != Event::TimerTick) return false;
  // A period of zero or less arms no timer and drops the handler, yet the bind still returns true
  // because the kind has this event.
  if (period_ > 0) host_.StartTimer(window_, period_, std::move(handler));
  return true;
}

bool WindowComponent::ReadText(Setting s, std::string& text) const {
  return ReadCaption(host_, window_, s, text);
}

bool WindowComponent::WriteText(Setting s, std::string_view text) {
  return WriteCaption(host_, window_, s, text);
}

bool WindowComponent::ReadBool(Setting s, bool& value) const {
  if (s != Setting::AlwaysOnTop) return false;
  value = host_.IsTopmost(window_);
  return true;
}

bool WindowComponent::WriteBool(Setting s, bool value) {
  if (s != Setting::AlwaysOnTop) return false;
  host_.SetTopmost(window_, value);
  return true;
}

}  // namespace runtime
