/*
 * Keeps windows in a map under handles that count up from 1, so 0 can mean that there is no
 * window. Creation goes through Add, while getters and setters look the handle up on each call and
 * give a fallback or do nothing when it is unknown. Clicks and closes call the stored callbacks
 * directly, but posted tasks wait in a queue until Run takes them. Timers and message boxes are
 * only recorded, for the test to look at or call.
 */
#include "tests/runtime/fake_host.h"

#include <algorithm>

namespace fake {

using runtime::Callback;
using runtime::WindowHandle;

namespace {

// The caller picks absent, the answer for a handle that finds no window: -1 from Selection, for
// example, but 0 from ItemCount.
template <class T>
T Read(const Window* window, T Window::*field, T absent) {
  return window ? window->*field : absent;
}

}  // namespace

void Host::Click(WindowHandle button) {
  const Window* w = Find(button);
  if (w == nullptr || !w->enabled) return;
  // Runs over a copy, since a handler may add handlers or destroy the window, and so change the
  // list it was called from.
  for (const Callback& clicked : std::vector<Callback>(w->clicked)) clicked();
}

void Host::Close(WindowHandle form) {
  // Destroys nothing itself: the window stays in the map until Destroy is called for it.
  if (const Window* w = Find(form); w && w->closed) w->closed();
}

const Window* Host::Find(WindowHandle window) const {
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : &it->second;
}

Window* Host::Get(WindowHandle window) { return const_cast<Window*>(Find(window)); }

WindowHandle Host::Named(std::string_view name) const {
  // The map is ordered by handle, so of two windows with one name the older is found.
  for (const auto& [handle, w] : windows_)
    if (w.name == name) return handle;
  return 0;
}

WindowHandle Host::Add(Window window) {
  windows_[next_] = std::move(window);
  return next_++;
}

WindowHandle Host::CreateFormWindow(const runtime::WindowDescription& d, Callback closed) {
  return Add({.kind = runtime::Kind::Window, .name = d.name, .text = d.caption,
              .topmost = d.alwaysOnTop, .closed = std::move(closed)});
}

WindowHandle Host::CreateControl(WindowHandle form, const runtime::ComponentDescription& d) {
  using runtime::Kind;
  if (Find(form) == nullptr) return 0;
  if (d.kind != Kind::Label && d.kind != Kind::Button && d.kind != Kind::ComboBox &&
      d.kind != Kind::HyperLinker)
    return 0;
  return Add({.parent = form, .kind = d.kind, .name = d.name, .text = d.text,
              .enabled = !d.disabled, .visible = d.visible,
              .itemCount = static_cast<int>(d.items.size())});
}

WindowHandle Host::CreateChild(runtime::CWnd*, WindowHandle parent, std::uint32_t style, int,
                               int, int, int) {
  if (Find(parent) == nullptr) return 0;
  return Add({.parent = parent, .kind = runtime::Kind::Hosted,
              .visible = (style & runtime::WS_VISIBLE) != 0});
}

void Host::NameWindow(WindowHandle window, std::string_view name) {
  if (Window* w = Get(window)) w->name = name;
}

void Host::ShowFormWindow(WindowHandle form) { SetVisible(form, true); }

void Host::Destroy(WindowHandle window) {
  std::vector<WindowHandle> going{window};
  // The list grows while it is walked, so deeper levels are reached too: with 2 a child of 1 and 3
  // a child of 2, going becomes {1}, {1, 2}, {1, 2, 3}. Erasing waits until afterwards, as the
  // inner loop walks the map.
  for (std::size_t i = 0; i < going.size(); ++i)
    for (const auto& [handle, w] : windows_)
      if (w.parent == going[i]) going.push_back(handle);
  for (WindowHandle h : going) windows_.erase(h);
  // Must follow the erasing, because a timer is dropped when its window can no longer be found.
  std::erase_if(timers_, [this](const Timer& t) { return Find(t.window) == nullptr; });
}

std::string Host::Text(WindowHandle window) const {
  return Read(Find(window), &Window::text, std::string());
}
void Host::SetText(WindowHandle window, std::string_view text) {
  if (Window* w = Get(window)) w->text = text;
}
bool Host::IsEnabled(WindowHandle window) const {
  return Read(Find(window), &Window::enabled, false);
}
void Host::SetEnabled(WindowHandle window, bool enabled) {
  if (Window* w = Get(window)) w->enabled = enabled;
}
bool Host::IsVisible(WindowHandle window) const {
  return Read(Find(window), &Window::visible, false);
}
void Host::SetVisible(WindowHandle window, bool visible) {
  if (Window* w = Get(window)) w->visible = visible;
}
int Host::ItemCount(WindowHandle comboBox) const {
  return Read(Find(comboBox), &Window::itemCount, 0);
}
int Host::Selection(WindowHandle comboBox) const {
  return Read(Find(comboBox), &Window::selection, -1);
}
void Host::SetSelection(WindowHandle comboBox, int index) {
  // Kept as given, without a check against itemCount; any clamping has to happen before this call.
  if (Window* w = Get(comboBox)) w->selection = index;
}
bool Host::IsTopmost(WindowHandle form) const { return Read(Find(form), &Window::topmost, false); }
void Host::SetTopmost(WindowHandle form, bool topmost) {
  if (Window* w = Get(form)) w->topmost = topmost;
}
std::int32_t Host::ExStyle(WindowHandle window) const {
  return Read(Find(window), &Window::exStyle, 0);
}
void Host::SetExStyle(WindowHandle window, std::int32_t style) {
  if (Window* w = Get(window)) w->exStyle = style;
}
void Host::SetOpacity(WindowHandle window, double opacity) {
  if (Window* w = Get(window)) w->opacity = opacity;
}

void Host::OnClicked(WindowHandle button, Callback clicked) {
  if (Window* w = Get(button)) w->clicked.push_back(std::move(clicked));
}

void Host::StartTimer(WindowHandle window, int periodMilliseconds, Callback tick) {
  if (Find(window) != nullptr) timers_.push_back({window, periodMilliseconds, std::move(tick)});
}

int Host::Run() {
  // Forgets the code of an earlier Quit, so that Run can be called again.
  quitCode_.reset();
  while (!quitCode_ && !posted_.empty()) {
    Callback task = std::move(posted_.front());
    posted_.pop_front();
    task();
  }
  return quitCode_.value_or(kWouldWait);
}

int Host::ShowMessageBox(const runtime::MessageBoxRequest& request) {
  boxes_.push_back(request);
  return runtime::IDOK;
}

}  // namespace fake
