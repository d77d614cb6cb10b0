/*
 * Turns a form description into live Qt widgets and gives the runtime one way to read, write and
 * bind them by name. Form::Build makes the window, then the components, then the event bindings,
 * and returns null as soon as one of these fails. The component classes adapt a widget or plain
 * strings to the shared Component interface, answering false for settings they do not have. Bound
 * handlers run through FormRuntime::Dispatch. Widgets belong to the form's window but hosted
 * windows belong to their instances, so the destructor must take things down in a fixed order.
 */
#include "runtime/loaded_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "runtime/form_runtime.h"
#include "runtime/hyperlinker.h"
#include "runtime/qt_window_host.h"

namespace runtime {

namespace {

// The length is passed explicitly because a string_view need not end in a null character.
QString ToQt(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string FromQt(const QString& text) { return text.toStdString(); }
// Red sits in the lowest byte: 0xFF8000 becomes red 0, green 128, blue 255. Bits above the third
// byte are dropped.
QColor ToQColor(Rgb c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// An absent colour leaves the widget with the palette it already has; otherwise one role changes
// and the others are kept.
void SetColour(QWidget* widget, QPalette::ColorRole role, std::optional<Rgb> colour) {
  if (!colour) return;
  QPalette palette = widget->palette();
  palette.setColor(role, ToQColor(*colour));
  widget->setPalette(palette);
}

// With an empty family nothing is applied, not even the height.
void ApplyFont(QWidget* widget, const FontDescription& font) {
  if (font.family.empty()) return;
  QFont f(ToQt(font.family));
  // A negative height is a size in pixels, so -12 gives 12 pixels. Zero or a positive height keeps
  // QFont's default size.
  if (font.height < 0) f.setPixelSize(-font.height);
  f.setWeight(QFont::Normal);
  widget->setFont(f);
}

// CustomizeWindowHint switches off Qt's default title bar set, so the minimise and maximise
// buttons appear only when the description asks for them.
Qt::WindowFlags FlagsFor(const WindowDescription& d) {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (d.minimiseButton) flags |= Qt::WindowMinimizeButtonHint;
  if (d.maximiseButton) flags |= Qt::WindowMaximizeButtonHint;
  if (d.alwaysOnTop) flags |= Qt::WindowStaysOnTopHint;
  return flags;
}

// Settings every visible kind shares: disabled and visible.
class WidgetComponent : public Component {
 public:
  WidgetComponent(const ComponentDescription& d, QWidget* widget)
      : Component(d.name, d.kind), widget_(widget) {
    widget->setObjectName(ToQt(d.name));
    widget->setGeometry(d.left, d.top, d.width, d.height);
    widget->setEnabled(!d.disabled);
    // StrongFocus accepts focus by Tab and by click; NoFocus refuses both, so clearing tabStop
    // also stops clicks from moving the focus.
    widget->setFocusPolicy(d.tabStop ? Qt::StrongFocus : Qt::NoFocus);
    // The window is still hidden here, so true shows nothing yet, while false keeps the widget
    // hidden when the window is shown later.
    widget->setVisible(d.visible);
  }
  // Visible is read through isHidden, the widget's own state. isVisible would be false for every
  // child until the window is shown, and the creation handler runs before that.
  bool ReadBool(Setting s, bool& value) const override {
    if (s == Setting::Disabled) value = !widget_->isEnabled();
    else if (s == Setting::Visible) value = !widget_->isHidden();
    else return false;
    return true;
  }
  bool WriteBool(Setting s, bool value) override {
    if (s == Setting::Disabled) widget_->setEnabled(!value);
    else if (s == Setting::Visible) widget_->setVisible(value);
    else return false;
    return true;
  }
  QWidget* Widget() const override { return widget_; }

 private:
  QPointer<QWidget> widget_;  // owned by the form's window
};

class ButtonComponent : public WidgetComponent {
 public:
  ButtonComponent(const ComponentDescription& d, QPushButton* button, FormRuntime& runtime)
      : WidgetComponent(d, button), button_(button), runtime_(runtime) {
    button->setText(ToQt(d.text));
    button->setDefault(d.defaultButton);
    button->setAutoDefault(false);
  }
  bool ReadText(Setting s, std::string& text) const override {
    if (s != Setting::Caption) return false;
    text = FromQt(button_->text());
    return true;
  }
  bool WriteText(Setting s, std::string_view text) override {
    if (s != Setting::Caption) return false;
    button_->setText(ToQt(text));
    return true;
  }
  bool Bind(Event e, Handler handler) override {
    if (e != Event::Clicked) return false;
    // The lambda holds this component, which must therefore live as long as the button can be
    // clicked. With the button as context, the connection ends when the button is deleted. Binding
    // again adds a handler and does not replace the first.
    QObject::connect(button_, &QPushButton::clicked, button_,
                     [this, handler] { runtime_.Dispatch(handler); });
    return true;
  }

 private:
  QPushButton* button_;  // owned by the form's window
  FormRuntime& runtime_;
};

class LabelComponent : public WidgetComponent {
 public:
  LabelComponent(const ComponentDescription& d, QLabel* label)
      : WidgetComponent(d, label), label_(label) {
    label->setText(ToQt(d.text));
    // Without this, QLabel guesses the format and could render a caption that looks like HTML as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetColour(label, QPalette::WindowText, d.textColour);
  }
  bool ReadText(Setting s, std::string& text) const override {
    if (s != Setting::Caption) return false;
    text = FromQt(label_->text());
    return true;
  }
  bool WriteText(Setting s, std::string_view text) override {
    if (s != Setting::Caption) return false;
    label_->setText(ToQt(text));
    return true;
  }

 private:
  QLabel* label_;  // owned by the form's window
};

// Sets row height from the font: a line height of 16 with an extra of 4 gives rows of 20. The
// width stays as Qt computes it.
class ItemHeightDelegate : public QStyledItemDelegate {
 public:
  ItemHeightDelegate(int extra, QObject* parent) : QStyledItemDelegate(parent), extra_(extra) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(option.fontMetrics.height() + extra_);
    return size;
  }

 private:
  int extra_;
};

class ComboBoxComponent : public WidgetComponent {
 public:
  ComboBoxComponent(const ComponentDescription& d, QComboBox* combo)
      : WidgetComponent(d, combo), combo_(combo) {
    combo->setEditable(false);
    for (const std::string& item : d.items) combo->addItem(ToQt(item));
    // The combo box is the delegate's parent, so the delegate is deleted with it.
    combo->setItemDelegate(new ItemHeightDelegate(d.itemHeightExtra, combo));
    SetColour(combo, QPalette::Text, d.textColour);
    // Styles may draw the closed box with ButtonText and the list with Text, so both roles get the
    // colour.
    SetColour(combo, QPalette::ButtonText, d.textColour);
    SetColour(combo, QPalette::Base, d.backColour);
    // Must follow the addItem loop: with no items yet, any selection would be clamped to -1.
    WriteInteger(Setting::Selection, d.selection);
  }
  bool ReadInteger(Setting s, std::int32_t& value) const override {
    if (s != Setting::Selection) return false;
    value = combo_->currentIndex();
    return true;
  }
  bool WriteInteger(Setting s, std::int32_t value) override {
    if (s != Setting::Selection) return false;
    const int last = combo_->count() - 1;
    // Out-of-range values are clamped, not refused. With three items, 7 selects index 2 and -5
    // becomes -1, which means no selection. An empty list gives -1 for any value.
    combo_->setCurrentIndex(value < -1 ? -1 : std::min(value, last));
    return true;
  }

 private:
  QComboBox* combo_;  // owned by the form's window
};

// The address and colours are fixed when MakeComponent constructs the HyperLinker; only the
// caption can be changed through this class.
class LinkComponent : public WidgetComponent {
 public:
  LinkComponent(const ComponentDescription& d, HyperLinker* link)
      : WidgetComponent(d, link), link_(link) {
    link->SetCaption(ToQt(d.text));
    ApplyFont(link, d.font);
  }
  bool ReadText(Setting s, std::string& text) const override {
    if (s != Setting::Caption) return false;
    text = FromQt(link_->Caption());
    return true;
  }
  bool WriteText(Setting s, std::string_view text) override {
    if (s != Setting::Caption) return false;
    link_->SetCaption(ToQt(text));
    return true;
  }

 private:
  HyperLinker* link_;  // owned by the form's window
};

// A file dialog that the program never opens; its texts are plain storage.
class DialogComponent : public Component {
 public:
  explicit DialogComponent(const ComponentDescription& d)
      : Component(d.name, d.kind), title_(d.title), fileName_(d.fileName) {}
  bool ReadText(Setting s, std::string& text) const override {
    if (s == Setting::FileName) text = fileName_;
    else if (s == Setting::Caption) text = title_;
    else return false;
    return true;
  }
  bool WriteText(Setting s, std::string_view text) override {
    if (s == Setting::FileName) fileName_ = text;
    else if (s == Setting::Caption) title_ = text;
    else return false;
    return true;
  }

 private:
  std::string title_;
  std::string fileName_;
};

// Without a bound tick handler a timer arms nothing: its ticks would have no effect, and an
// idle program should not wake up for them.
class TimerComponent : public Component {
 public:
  TimerComponent(const ComponentDescription& d, QObject* parent, FormRuntime& runtime)
      : Component(d.name, d.kind), period_(d.period), parent_(parent), runtime_(runtime) {}
  bool Bind(Event e, Handler handler) override {
    if (e != Event::TimerTick) return false;
    // A period of zero or less still counts as bound, because false would make BindEvents reject
    // the whole form.
    if (period_ <= 0) return true;
    timer_ = new QTimer(parent_);  // owned by the form's window
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_,
                     [this, handler] { runtime_.Dispatch(handler); });
    // The timer starts during Form::Build, not in Open, so its first tick may be due before the
    // window has been shown. Ticks arrive only while the event loop runs.
    timer_->start(period_);
    return true;
  }

 private:
  int period_;
  QObject* parent_;
  FormRuntime& runtime_;
  QTimer* timer_ = nullptr;
};

// Lets the form's window be found by name like its components. It does not derive from
// WidgetComponent, so Disabled and Visible are not settings of a window.
class WindowComponent : public Component {
 public:
  WindowComponent(const WindowDescription& d, FormWindow* window)
      : Component(d.name, Kind::Window), window_(window) {}
  bool ReadText(Setting s, std::string& text) const override {
    if (s != Setting::Caption) return false;
    text = FromQt(window_->windowTitle());
    return true;
  }
  bool WriteText(Setting s, std::string_view text) override {
    if (s != Setting::Caption) return false;
    window_->setWindowTitle(ToQt(text));
    return true;
  }
  bool ReadBool(Setting s, bool& value) const override {
    if (s != Setting::AlwaysOnTop) return false;
    value = window_->IsAlwaysOnTop();
    return true;
  }
  bool WriteBool(Setting s, bool value) override {
    if (s != Setting::AlwaysOnTop) return false;
    window_->SetAlwaysOnTop(value);
    return true;
  }
  QWidget* Widget() const override { return window_; }

 private:
  FormWindow* window_;  // owned by the form
};

// The instance's window is stacked like any other component but never shown.
class HostedComponent : public Component {
 public:
  HostedComponent(const ComponentDescription& d, QWidget* window)
      : Component(d.name, d.kind), window_(window) {
    // The host may have no widget for the instance's handle. The component can still be found by
    // name then, but takes no part in the stacking.
    if (window) window->setObjectName(ToQt(d.name));
  }
  QWidget* Widget() const override { return window_; }

 private:
  QPointer<QWidget> window_;  // owned by the instance's CWnd
};

}  // namespace

FormWindow::FormWindow(const WindowDescription& d)
    : QWidget(nullptr, FlagsFor(d)), freeMove_(d.freeMove) {
  setObjectName(ToQt(d.name));
  setWindowTitle(ToQt(d.caption));
  // Closing merely hides the window; Form deletes it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ToQColor(d.background));
  setPalette(palette);
  setAutoFillBackground(true);
  // The description gives the outer size, while setFixedSize takes the inner one. If the frame
  // were 3 and the title bar 20, 300 by 200 would leave 294 by 174.
  setFixedSize(d.width - 2 * kFrameWidth, d.height - kTitleBarHeight - 2 * kFrameWidth);
}

void FormWindow::SetAlwaysOnTop(bool on) {
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, on);
  if (flags == windowFlags()) return;
  // QWidget::setWindowFlags would hide a shown window; the QWindow takes the flag in place,
  // without moving, resizing or activating it.
  overrideWindowFlags(flags);
  // There is no QWindow until the native window has been created; until then the flags stored
  // above are enough, as creation uses them.
  if (QWindow* w = windowHandle()) w->setFlags(flags);
}

// The window system carries out the drag, so no mouse moves are tracked here. Presses that a child
// widget ignores also arrive here and can start a move.
void FormWindow::mousePressEvent(QMouseEvent* event) {
  if (freeMove_ && event->button() == Qt::LeftButton && windowHandle()) {
    windowHandle()->startSystemMove();
    return;
  }
  QWidget::mousePressEvent(event);
}

void FormWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // Receivers run inside the close event, before Qt has hidden the window.
  emit Closed();
}

std::unique_ptr<Form> Form::Build(const FormDescription& description, FormRuntime& runtime,
                                  std::uint32_t windowId) {
  std::unique_ptr<Form> form(new Form(runtime, windowId));
  form->name_ = description.window.name;
  form->window_ = new FormWindow(description.window);
  // Must come before BuildComponents, which passes this handle to hosted instances as their
  // parent.
  form->handle_ = runtime.WindowHostImpl().Register(form->window_);
  form->components_.push_back(std::make_unique<WindowComponent>(description.window, form->window_));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // Uses the outer size because move places the frame: on a screen 1920 wide, a window of 400
  // starts at 760.
  form->window_->move(screen.x() + (screen.width() - description.window.width) / 2,
                      screen.y() + (screen.height() - description.window.height) / 2);
  // On failure the unique_ptr runs the destructor, which removes whatever was built so far.
  if (!form->BuildComponents(description) || !form->BindEvents(description)) return nullptr;
  Form* raw = form.get();
  QObject::connect(form->window_, &FormWindow::Closed, form->window_,
                   [&runtime, raw] { runtime.OnFormClosed(raw); });
  return form;
}

bool Form::BuildComponents(const FormDescription& description) {
  // The last component that had a widget. Dialogs and timers have none and are passed over, so for
  // a button, a timer and a label, the label goes under the button.
  QWidget* previous = nullptr;
  // Counts all components, not just hosted ones: a hosted component listed after one label gets id
  // 2.
  std::uint32_t unitId = 1;
  for (const ComponentDescription& d : description.components) {
    // Names are the lookup key, so an empty or repeated one fails the form. The window is already
    // in the list, so its name is taken too.
    if (d.name.empty() || Find(d.name) != nullptr) return false;
    std::unique_ptr<Component> component = MakeComponent(d, unitId++);
    if (!component) return false;
    // Each component lies directly below the one created before it.
    if (QWidget* w = component->Widget()) {
      if (previous) w->stackUnder(previous);
      previous = w;
    }
    components_.push_back(std::move(component));
  }
  return true;
}

std::unique_ptr<Component> Form::MakeComponent(const ComponentDescription& d,
                                               std::uint32_t unitId) {
  FormWindow* parent = window_;
  switch (d.kind) {
    case Kind::Label: return std::make_unique<LabelComponent>(d, new QLabel(parent));
    case Kind::Button:
      return std::make_unique<ButtonComponent>(d, new QPushButton(parent), runtime_);
    case Kind::ComboBox: return std::make_unique<ComboBoxComponent>(d, new QComboBox(parent));
    case Kind::HyperLinker: {
      LinkColours colours{ToQColor(d.textColour.value_or(RGB(0, 0, 0))), ToQColor(d.hoverColour),
                          ToQColor(d.visitedColour),
                          ToQColor(d.backColour.value_or(RGB(255, 255, 255)))};
      return std::make_unique<LinkComponent>(d, new HyperLinker(parent, d.address, colours));
    }
    case Kind::CommonDlg: return std::make_unique<DialogComponent>(d);
    case Kind::Timer: return std::make_unique<TimerComponent>(d, parent, runtime_);
    case Kind::Hosted: {
      const UnitKind* kind = runtime_.FindKind(d.hostedKind);
      if (kind == nullptr) return nullptr;
      auto create = reinterpret_cast<CreateFunction>(kind->query(kInterfaceCreate));
      if (create == nullptr) return nullptr;
      auto unit = std::make_unique<HostedUnit>();
      unit->kind = kind;
      unit->windowId = windowId_;
      unit->unitId = unitId;
      HostedUnit* raw = unit.get();
      // The record is stored before create runs; if create fails, its instance stays null and the
      // destructor skips it. raw remains valid as units_ grows, since only the unique_ptr moves.
      units_.push_back(std::move(unit));
      // Never shown: the instance gets its window without WS_VISIBLE.
      raw->instance = create(0, handle_, d.left, d.top, d.width, d.height, windowId_, unitId);
      if (raw->instance == nullptr) return nullptr;
      hostedNames_.emplace_back(d.name, raw);
      return std::make_unique<HostedComponent>(
          d, runtime_.WindowHostImpl().Widget(raw->instance->GetSafeHwnd()));
    }
    // Build makes the window itself, so a description that lists one among its components is
    // rejected.
    case Kind::Window: return nullptr;
  }
  return nullptr;
}

bool Form::BindEvents(const FormDescription& description) {
  for (const EventBinding& b : description.bindings) {
    if (b.handler == nullptr) return false;
    // The window's creation event is kept for Open to raise. If it is bound twice, the last
    // handler wins.
    if (b.component == name_ && b.event == Event::CreationFinished) {
      onCreated_ = b.handler;
      continue;
    }
    Component* c = Find(b.component);
    if (c == nullptr || !c->Bind(b.event, b.handler)) return false;
  }
  return true;
}

// Units are destroyed in reverse order of creation, while their records and the parent handle
// still exist. Instances already gone are null and skipped.
Form::~Form() {
  // The instances go first: each destroys its window, reports itself gone and deletes itself.
  for (auto it = units_.rbegin(); it != units_.rend(); ++it)
    if (CWnd* instance = (*it)->instance) instance->DestroyWindow();
  // Signal connections still point at these components until the window is deleted below, so no
  // events may be processed in between.
  components_.clear();
  runtime_.WindowHostImpl().Unregister(handle_);
  // Deletes the child widgets and timers too. The QPointer is null if the window is already gone,
  // and deleting null does nothing.
  delete window_.data();
}

Component* Form::Find(std::string_view name) const {
  for (const auto& c : components_)
    if (c->Name() == name) return c.get();
  return nullptr;
}

// Ids start at 1, so 0 finds nothing. A record outlives its instance, so callers must check
// instance for null.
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
  // The handler runs while the window is hidden, so changes it makes to components are in place
  // when the window first appears.
  if (onCreated_) runtime_.Dispatch(onCreated_);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

}  // namespace runtime
