// A window built from a form description on the runtime's host, with its components by name.
// Internal to the runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/component.h"
#include "runtime/core/hosting.h"
#include "runtime/form_description.h"
#include "runtime/host.h"

namespace runtime {

class FormRuntime;

// A hosted component's instance as the runtime knows it.
struct HostedUnit {
  const UnitKind* kind = nullptr;
  std::uint32_t windowId = 0;
  std::uint32_t unitId = 0;
  CWnd* instance = nullptr;  // owned by the component library; null once it reported it gone
};

class Form {
 public:
  // Builds the window and its components hidden. Null when the description cannot be built.
  static std::unique_ptr<Form> Build(const FormDescription& description, FormRuntime& runtime,
                                     std::uint32_t windowId);
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;
  ~Form();

  const std::string& Name() const { return name_; }
  std::uint32_t WindowId() const { return windowId_; }
  WindowHandle Handle() const { return handle_; }
  Component* Find(std::string_view name) const;
  HostedUnit* FindUnit(std::uint32_t unitId);
  HostedUnit* FindUnit(std::string_view componentName);

  // Raises creation-finished, then shows and activates the window.
  void Open();

 private:
  Form(FormRuntime& runtime, std::uint32_t windowId);
  bool BuildComponents(const FormDescription& description);
  bool BindEvents(const FormDescription& description);
  std::unique_ptr<Component> MakeComponent(const ComponentDescription& d, std::uint32_t unitId);
  template <class C>
  std::unique_ptr<Component> MakeControl(const ComponentDescription& d);
  std::unique_ptr<Component> MakeHosted(const ComponentDescription& d, std::uint32_t unitId);

  FormRuntime& runtime_;
  Host& host_;
  std::uint32_t windowId_;
  std::string name_;
  WindowHandle handle_ = 0;  // the host's window, destroyed with this form
  std::vector<std::unique_ptr<Component>> components_;  // [0] is the window
  std::vector<std::unique_ptr<HostedUnit>> units_;
  std::vector<std::pair<std::string, HostedUnit*>> hostedNames_;
  Handler onCreated_ = nullptr;
};

}  // namespace runtime
