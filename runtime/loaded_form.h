// A window built from a form description, with its components by name. Internal to the runtime.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/core/hosting.h"
#include "runtime/form.h"

class QTimer;

namespace runtime {

enum class Setting;
class FormRuntime;

// One component and its settings. Each Read/Write returns false when the kind has no such
// setting.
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
  virtual bool Bind(Event, Handler) { return false; }
  virtual QWidget* Widget() const { return nullptr; }

 private:
  std::string name_;
  Kind kind_;
};

// The window of a form: fixed size, free move by its background.
class FormWindow : public QWidget {
  Q_OBJECT
 public:
  explicit FormWindow(const WindowDescription& description);
  void SetAlwaysOnTop(bool on);
  bool IsAlwaysOnTop() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 signals:
  void Closed();

 private:
  bool freeMove_;
};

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
  ~Form();

  const std::string& Name() const { return name_; }
  std::uint32_t WindowId() const { return windowId_; }
  WindowHandle Handle() const { return handle_; }
  FormWindow* Window() const { return window_.data(); }
  Component* Find(std::string_view name) const;
  HostedUnit* FindUnit(std::uint32_t unitId);
  HostedUnit* FindUnit(std::string_view componentName);

  // Raises creation-finished, then shows and activates the window, centred.
  void Open();

 private:
  Form(FormRuntime& runtime, std::uint32_t windowId) : runtime_(runtime), windowId_(windowId) {}
  bool BuildComponents(const FormDescription& description);
  bool BindEvents(const FormDescription& description);
  std::unique_ptr<Component> MakeComponent(const ComponentDescription& d, std::uint32_t unitId);

  FormRuntime& runtime_;
  std::uint32_t windowId_;
  std::string name_;
  QPointer<FormWindow> window_;  // owned by this form; deleted with it
  WindowHandle handle_ = 0;
  std::vector<std::unique_ptr<Component>> components_;  // [0] is the window
  std::vector<std::unique_ptr<HostedUnit>> units_;
  std::vector<std::pair<std::string, HostedUnit*>> hostedNames_;
  Handler onCreated_ = nullptr;
};

}  // namespace runtime
