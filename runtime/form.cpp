/*
 * Turns a form description into a live window. Build makes the host window first, then the
 * components in description order, then binds events, since binding looks components up by name.
 * Hosted components are also kept as units, found by number or by name. Open later runs the
 * creation handler and shows the window, and the destructor takes everything down from the units
 * to the window.
 */
#include "runtime/form.h"

#include "runtime/form_runtime.h"

namespace runtime {

Form::Form(FormRuntime& runtime, std::uint32_t windowId)
    : runtime_(runtime), host_(runtime.GetHost()), windowId_(windowId) {}

std::unique_ptr<Form> Form::Build(const FormDescription& description, FormRuntime& runtime,
                                  std::uint32_t windowId) {
  // Owned from the start, so each early return below runs the destructor on whatever has been
  // built. The close callback can hold the raw pointer because the Form stays put when its
  // unique_ptr is moved to the caller.
  std::unique_ptr<Form> form(new Form(runtime, windowId));
  Form* raw = form.get();
  form->name_ = description.window.name;
  form->handle_ = form->host_.CreateFormWindow(description.window,
                                               [&runtime, raw] { runtime.OnFormClosed(raw); });
  if (form->handle_ == 0) return nullptr;
  form->components_.push_back(
      std::make_unique<WindowComponent>(description.window, form->host_, form->handle_));
  if (!form->BuildComponents(description) || !form->BindEvents(description)) return nullptr;
  return form;
}

bool Form::BuildComponents(const FormDescription& description) {
  // Numbers start at 1 and go up for every component, not just hosted ones: a label followed by a
  // hosted component gives the latter 2.
  std::uint32_t unitId = 1;
  for (const ComponentDescription& d : description.components) {
    if (d.name.empty() || Find(d.name) != nullptr) return false;
    // The host lays each control beneath the ones made before it.
    std::unique_ptr<Component> component = MakeComponent(d, unitId++);
    if (!component) return false;
    components_.push_back(std::move(component));
  }
  return true;
}

template <class C>
std::unique_ptr<Component> Form::MakeControl(const ComponentDescription& d) {
  const WindowHandle control = host_.CreateControl(handle_, d);
  if (control == 0) return nullptr;
  return std::make_unique<C>(d, host_, control);
}

std::unique_ptr<Component> Form::MakeComponent(const ComponentDescription& d,
                                               std::uint32_t unitId) {
  switch (d.kind) {
    case Kind::Label:
    case Kind::HyperLinker: return MakeControl<CaptionComponent>(d);
    case Kind::Button: return MakeControl<ButtonComponent>(d);
    case Kind::ComboBox: return MakeControl<ComboBoxComponent>(d);
    case Kind::CommonDlg: return std::make_unique<DialogComponent>(d);
    case Kind::Timer: return std::make_unique<TimerComponent>(d, host_, handle_);
    case Kind::Hosted: return MakeHosted(d, unitId);
    case Kind::Window: return nullptr;
  }
  return nullptr;
}

std::unique_ptr<Component> Form::MakeHosted(const ComponentDescription& d, std::uint32_t unitId) {
  const UnitKind* kind = runtime_.FindKind(d.hostedKind);
  if (kind == nullptr) return nullptr;
  auto create = reinterpret_cast<CreateFunction>(kind->query(kInterfaceCreate));
  if (create == nullptr) return nullptr;
  auto unit = std::make_unique<HostedUnit>();
  unit->kind = kind;
  unit->windowId = windowId_;
  unit->unitId = unitId;
  HostedUnit* raw = unit.get();
  // Stored before create runs, so FindUnit can already find the unit by number during that call.
  // If create fails, the unit stays with a null instance, which the destructor skips.
  units_.push_back(std::move(unit));
  // Never shown: the instance gets its window without WS_VISIBLE.
  raw->instance = create(0, handle_, d.left, d.top, d.width, d.height, windowId_, unitId);
  if (raw->instance == nullptr) return nullptr;
  hostedNames_.emplace_back(d.name, raw);
  host_.NameWindow(raw->instance->GetSafeHwnd(), d.name);
  return std::make_unique<Component>(d.name, d.kind);
}

bool Form::BindEvents(const FormDescription& description) {
  for (const EventBinding& b : description.bindings) {
    if (b.handler == nullptr) return false;
    // The window's own creation event is kept for Open rather than bound to a component; every
    // other event must be accepted by the named component, or the build fails.
    if (b.component == name_ && b.event == Event::CreationFinished) {
      onCreated_ = b.handler;
      continue;
    }
    Component* c = Find(b.component);
    if (c == nullptr || !c->Bind(b.event, [&rt = runtime_, h = b.handler] { rt.Dispatch(h); }))
      return false;
  }
  return true;
}

Form::~Form() {
  // The instances go first: each destroys its window, reports itself gone and deletes itself.
  for (auto it = units_.rbegin(); it != units_.rend(); ++it)
    if (CWnd* instance = (*it)->instance) instance->DestroyWindow();
  components_.clear();
  if (handle_ != 0) host_.Destroy(handle_);
}

Component* Form::Find(std::string_view name) const {
  for (const auto& c : components_)
    if (c->Name() == name) return c.get();
  return nullptr;
}

HostedUnit* Form::FindUnit(std::uint32_t unitId) {
  for (const auto& u : units_)
    if (u->unitId == unitId) return u.get();
  return nullptr;
}

HostedUnit* Form::FindUnit(std::string_view componentName) {
  for (const auto& [name, unit] : hostedNames_)
    if (name == componentName) return unit;
  return nullptr;
}

void Form::Open() {
  // Dispatched while the window is still hidden, so the handler can set up the components before
  // the user sees them.
  if (onCreated_) runtime_.Dispatch(onCreated_);
  host_.ShowFormWindow(handle_);
}

}  // namespace runtime
