/*
 * Runs the forms on Qt Widgets. Construction makes the QApplication while its start-up messages
 * are held back; after that, forms, controls and hosted children are created as widgets and
 * entered in one table under a growing number. The other window calls look the widget up by that
 * number, and an unknown number or a widget of the wrong class turns them into a no-op or a
 * neutral result. Children are deleted by their Qt parents, so the table holds QPointers and
 * Destroy sweeps out the entries that have become null.
 */
#include "runtime/qt_host.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/core/utf8_path.h"
#include "runtime/form_window.h"
#include "runtime/hosted_window.h"
#include "runtime/hyper_linker.h"
#include "runtime/qt_convert.h"

namespace runtime {

namespace {

// Changes one role in a copy of the widget's palette, so calls for several roles add up. Without a
// colour the palette is left alone.
void SetColour(QWidget* widget, QPalette::ColorRole role, std::optional<Rgb> colour) {
  if (!colour) return;
  QPalette palette = widget->palette();
  palette.setColor(role, ToQColor(*colour));
  widget->setPalette(palette);
}

void ApplyFont(QWidget* widget, const FontDescription& font) {
  if (font.family.empty()) return;
  QFont f(ToQt(font.family));
  // A negative height is a size in pixels: -16 gives a 16-pixel font. Zero or a positive height
  // leaves Qt's default size.
  if (font.height < 0) f.setPixelSize(-font.height);
  f.setWeight(QFont::Normal);
  widget->setFont(f);
}

class ItemHeightDelegate : public QStyledItemDelegate {
 public:
  ItemHeightDelegate(int extra, QObject* parent) : QStyledItemDelegate(parent), extra_(extra) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // A row is the font's line height plus the extra: 15 and 4 give 19. The width stays as the
    // base class worked it out.
    size.setHeight(option.fontMetrics.height() + extra_);
    return size;
  }

 private:
  int extra_;
};

QWidget* MakeLabel(const ComponentDescription& d, QWidget* parent) {
  auto* label = new QLabel(ToQt(d.text), parent);
  // By default Qt guesses the format, and a caption that looks like HTML would be shown as markup.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  SetColour(label, QPalette::WindowText, d.textColour);
  return label;
}

QWidget* MakeButton(const ComponentDescription& d, QWidget* parent) {
  auto* button = new QPushButton(ToQt(d.text), parent);
  button->setDefault(d.defaultButton);
  // Qt turns this on for buttons inside a dialog, where the focused button would then take Enter
  // from the one marked as default.
  button->setAutoDefault(false);
  return button;
}

QWidget* MakeComboBox(const ComponentDescription& d, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setEditable(false);
  for (const std::string& item : d.items) combo->addItem(ToQt(item));
  // As a child of the combo box, the delegate is deleted together with the widget that uses it.
  combo->setItemDelegate(new ItemHeightDelegate(d.itemHeightExtra, combo));
  SetColour(combo, QPalette::Text, d.textColour);
  SetColour(combo, QPalette::ButtonText, d.textColour);
  SetColour(combo, QPalette::Base, d.backColour);
  return combo;
}

QWidget* MakeLink(const ComponentDescription& d, QWidget* parent) {
  // A link without colours of its own is black on white.
  LinkColours colours{ToQColor(d.textColour.value_or(RGB(0, 0, 0))), ToQColor(d.hoverColour),
                      ToQColor(d.visitedColour),
                      ToQColor(d.backColour.value_or(RGB(255, 255, 255)))};
  auto* link = new HyperLinker(parent, d.address, colours);
  link->SetCaption(ToQt(d.text));
  ApplyFont(link, d.font);
  return link;
}

// Null for a kind that is not a control.
QWidget* MakeControlWidget(const ComponentDescription& d, QWidget* parent) {
  switch (d.kind) {
    case Kind::Label: return MakeLabel(d, parent);
    case Kind::Button: return MakeButton(d, parent);
    case Kind::ComboBox: return MakeComboBox(d, parent);
    case Kind::HyperLinker: return MakeLink(d, parent);
    default: return nullptr;
  }
}

// Qt ends the process with abort() when its platform cannot be opened (no display, or one that
// refuses the program), after lines of advice about reinstalling. While the application object
// is made, its messages are held: a fatal one becomes one line naming the display, and the
// process ends as every fatal runtime error does; otherwise they are printed as they came.
class StartUpMessages {
 public:
  // Installing a handler returns the one it replaces, which the destructor puts back. A message
  // handler is a plain function without an object, so the held lines and the program's name are
  // static.
  explicit StartUpMessages(const char* program)
      : previous_(qInstallMessageHandler(&StartUpMessages::Handle)) {
    // Only the last part of the path is kept: /usr/bin/tool is reported as tool.
    Program() = program ? Utf8FromPath(PathFromUtf8(program).filename()) : "lingyin-recorder";
  }
  // The old handler returns first; then the held lines are printed in the order they came and
  // cleared, so that a later object starts empty.
  ~StartUpMessages() {
    qInstallMessageHandler(previous_);
    for (const std::string& line : Held()) std::fprintf(stderr, "%s\n", line.c_str());
    Held().clear();
  }
  StartUpMessages(const StartUpMessages&) = delete;
  StartUpMessages& operator=(const StartUpMessages&) = delete;

 private:
  static std::vector<std::string>& Held() {
    static std::vector<std::string> held;
    return held;
  }
  static std::string& Program() {
    static std::string program;
    return program;
  }
  static std::string Display() {
    // WAYLAND_DISPLAY is looked at before DISPLAY, and a variable that is set but empty counts as
    // unset.
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
      const char* value = std::getenv(name);
      if (value && *value) return std::string("display \"") + value + "\" (" + name + ") cannot be opened";
    }
    return "no display (DISPLAY is not set)";
  }
  static void Handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtFatalMsg) {
      Held().push_back(text.toStdString());
      return;
    }
    std::fprintf(stderr, "%s: cannot show the window: %s\n", Program().c_str(), Display().c_str());
    // Returning from a fatal message would let Qt go on to abort(). _Exit ends the process at once
    // without running destructors, so the held lines are dropped and the line above is all that
    // appears.
    std::_Exit(255);
  }

  QtMessageHandler previous_;
};

// QApplication goes on referring to argc and argv, so the caller's variables must live as long as
// the application object. A copy of argc made here would be left dangling.
std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv) {
  // A display that closes the connection under Qt's first write would otherwise end the program
  // silently with SIGPIPE; ignored, the write fails and the start-up says why in its one line.
  // Only while connecting: the programs we start later (the link's browser) inherit what is set.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  // Must stand before the application object to catch what its constructor says; it prints the
  // held lines when this function returns.
  StartUpMessages messages(argc > 0 ? argv[0] : nullptr);
  auto application = std::make_unique<QApplication>(argc, argv);
  std::signal(SIGPIPE, previous);
  return application;
}

}  // namespace

QtHost::QtHost(int& argc, char** argv) : qt_(MakeApplication(argc, argv)) {
  qt_->setQuitOnLastWindowClosed(false);  // the runtime ends the loop once its forms are gone
}

QtHost::~QtHost() = default;

WindowHandle QtHost::Register(QWidget* widget) {
  // Numbers count up from 1 and are not given out again, so 0 is free to mean failure and an old
  // handle does not reach a newer window.
  WindowHandle h = next_++;
  windows_[h].widget = widget;
  return h;
}

WindowHandle QtHost::RegisterChild(QWidget* widget) {
  // Qt puts a new child on top of its siblings. Lowering each one reverses that: of A, B and C
  // made in this order, A ends up uppermost.
  widget->lower();
  return Register(widget);
}

QWidget* QtHost::Widget(WindowHandle window) const {
  auto it = windows_.find(window);
  // The QPointer becomes null by itself when Qt deletes the widget, for instance along with its
  // parent.
  return it == windows_.end() ? nullptr : it->second.widget.data();
}

WindowHandle QtHost::CreateFormWindow(const WindowDescription& d, Callback closed) {
  auto* window = new FormWindow(d);  // owned by this host until Destroy
  QObject::connect(window, &FormWindow::Closed, window, std::move(closed));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // Centred on the whole screen, task bars included: a 400 x 300 window on a 1920 x 1080 screen at
  // the origin goes to 760, 390.
  window->move(screen.x() + (screen.width() - d.width) / 2,
               screen.y() + (screen.height() - d.height) / 2);
  return Register(window);
}

WindowHandle QtHost::CreateControl(WindowHandle form, const ComponentDescription& d) {
  // Only a form's window can be the parent; the handle of a control or a hosted child gives 0, as
  // does a kind without a widget.
  QWidget* parent = As<FormWindow>(form);
  QWidget* widget = parent ? MakeControlWidget(d, parent) : nullptr;  // owned by the form's window
  if (widget == nullptr) return 0;
  widget->setObjectName(ToQt(d.name));
  widget->setGeometry(d.left, d.top, d.width, d.height);
  widget->setEnabled(!d.disabled);
  widget->setFocusPolicy(d.tabStop ? Qt::StrongFocus : Qt::NoFocus);
  widget->setVisible(d.visible);
  return RegisterChild(widget);
}

WindowHandle QtHost::CreateChild(CWnd* owner, WindowHandle parent, std::uint32_t style, int x,
                                 int y, int w, int h) {
  QWidget* parentWidget = Widget(parent);
  if (parentWidget == nullptr) return 0;
  auto* window = new HostedWindow(owner, parentWidget);  // owned by the parent until Destroy
  window->setGeometry(x, y, w, h);
  // WS_VISIBLE is the only bit of the style word used here.
  window->setVisible((style & WS_VISIBLE) != 0);
  return RegisterChild(window);
}

void QtHost::NameWindow(WindowHandle window, std::string_view name) {
  if (QWidget* w = Widget(window)) w->setObjectName(ToQt(name));
}

void QtHost::ShowFormWindow(WindowHandle form) {
  QWidget* window = As<FormWindow>(form);
  if (window == nullptr) return;
  window->show();
  // show() does not bring a window that is already open to the front, so it is raised and
  // activated as well.
  window->raise();
  window->activateWindow();
}

void QtHost::Destroy(WindowHandle window) {
  // The deletion is immediate, and deleting null does nothing. The sweep below goes by the
  // QPointers, so it also drops entries whose widgets were deleted in some other way.
  delete Widget(window);
  // The window's controls and children went with it.
  std::erase_if(windows_, [](const auto& entry) { return entry.second.widget.isNull(); });
}

std::string QtHost::Text(WindowHandle window) const {
  QWidget* w = Widget(window);
  // qobject_cast passes null through, so an unknown handle falls to the empty result, as do combo
  // boxes and hosted children.
  if (auto* form = qobject_cast<FormWindow*>(w)) return FromQt(form->windowTitle());
  if (auto* button = qobject_cast<QPushButton*>(w)) return FromQt(button->text());
  if (auto* label = qobject_cast<QLabel*>(w)) return FromQt(label->text());
  if (auto* link = qobject_cast<HyperLinker*>(w)) return FromQt(link->Caption());
  return {};
}

void QtHost::SetText(WindowHandle window, std::string_view text) {
  QWidget* w = Widget(window);
  if (auto* form = qobject_cast<FormWindow*>(w)) form->setWindowTitle(ToQt(text));
  else if (auto* button = qobject_cast<QPushButton*>(w)) button->setText(ToQt(text));
  else if (auto* label = qobject_cast<QLabel*>(w)) label->setText(ToQt(text));
  else if (auto* link = qobject_cast<HyperLinker*>(w)) link->SetCaption(ToQt(text));
}

bool QtHost::IsEnabled(WindowHandle window) const {
  QWidget* w = Widget(window);
  // This is the effective state: a control on a disabled form reads as disabled although nobody
  // disabled it directly.
  return w != nullptr && w->isEnabled();
}

void QtHost::SetEnabled(WindowHandle window, bool enabled) {
  if (QWidget* w = Widget(window)) w->setEnabled(enabled);
}

bool QtHost::IsVisible(WindowHandle window) const {
  QWidget* w = Widget(window);
  // isHidden() tells the widget's own state. isVisible() would be false for each control until its
  // form is shown.
  return w != nullptr && !w->isHidden();
}

void QtHost::SetVisible(WindowHandle window, bool visible) {
  if (QWidget* w = Widget(window)) w->setVisible(visible);
}

int QtHost::ItemCount(WindowHandle comboBox) const {
  auto* combo = As<QComboBox>(comboBox);
  return combo ? combo->count() : 0;
}

int QtHost::Selection(WindowHandle comboBox) const {
  auto* combo = As<QComboBox>(comboBox);
  // -1 means either that nothing is selected or that the handle is not a combo box's.
  return combo ? combo->currentIndex() : -1;
}

void QtHost::SetSelection(WindowHandle comboBox, int index) {
  if (auto* combo = As<QComboBox>(comboBox)) combo->setCurrentIndex(index);
}

bool QtHost::IsTopmost(WindowHandle form) const {
  auto* window = As<FormWindow>(form);
  return window != nullptr && window->IsAlwaysOnTop();
}

void QtHost::SetTopmost(WindowHandle form, bool topmost) {
  if (auto* window = As<FormWindow>(form)) window->SetAlwaysOnTop(topmost);
}

std::int32_t QtHost::ExStyle(WindowHandle window) const {
  auto it = windows_.find(window);
  return it == windows_.end() ? 0 : it->second.exStyle;
}

void QtHost::SetExStyle(WindowHandle window, std::int32_t style) {
  auto it = windows_.find(window);
  // The word is only stored for ExStyle to return; the widget itself does not change.
  if (it != windows_.end()) it->second.exStyle = style;
}

void QtHost::SetOpacity(WindowHandle window, double opacity) {
  if (QWidget* w = Widget(window)) w->setWindowOpacity(opacity);
}

void QtHost::OnClicked(WindowHandle button, Callback clicked) {
  // Each call adds a connection, and the handlers run in the order they were added. With the
  // button as context they end with it.
  if (auto* b = As<QPushButton>(button))
    QObject::connect(b, &QPushButton::clicked, b, std::move(clicked));
}

void QtHost::StartTimer(WindowHandle window, int periodMilliseconds, Callback tick) {
  QWidget* w = Widget(window);
  if (w == nullptr) return;
  auto* timer = new QTimer(w);  // owned by the window
  // Qt's default timer type may be off by five percent of the interval; this one aims at the
  // millisecond.
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, timer, std::move(tick));
  timer->start(periodMilliseconds);
}

int QtHost::Run() { return qt_->exec(); }

void QtHost::Quit(int code) { QCoreApplication::exit(code); }

// The task runs from the event loop, after the caller has returned. With the application object as
// context, a task still waiting when that object goes is dropped.
void QtHost::Post(Callback task) { QTimer::singleShot(0, qt_.get(), std::move(task)); }

int QtHost::ShowMessageBox(const MessageBoxRequest& request) {
  QString text = QString::fromStdString(request.text);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QMessageBox box((request.flags & MB_ICONHAND) ? QMessageBox::Critical : QMessageBox::NoIcon,
                  QString::fromStdString(request.caption), text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  // No owner window; the program's windows take no input while the box is open. A window of the
  // program may sit in the topmost band, and a box beneath it could be neither read nor closed.
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
  // OK is the only button, so closing the box in another way gives the same answer.
  return IDOK;
}

std::filesystem::path QtHost::ProgramFile() const {
  std::error_code ec;
  // The link names the running executable whatever argv[0] or the current directory say. If it
  // cannot be read the result is an empty path.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

std::filesystem::path QtHost::MusicFolder() const {
  for (const QString& folder : {QStandardPaths::writableLocation(QStandardPaths::MusicLocation),
                                QDir::homePath()}) {
    const std::filesystem::path path = PathFromUtf8(FromQt(folder));
    std::error_code ec;
    // With an error code a missing or unreadable folder reads as false instead of throwing, and
    // the home folder is tried next. An empty path means that neither is a directory.
    if (!folder.isEmpty() && std::filesystem::is_directory(path, ec)) return path;
  }
  return {};
}

void QtHost::SetApplicationIcon(const std::string& path) {
  qt_->setWindowIcon(QIcon(QString::fromStdString(path)));
}

std::unique_ptr<Host> MakePlatformHost(int& argc, char** argv) {
  return std::make_unique<QtHost>(argc, argv);
}

}  // namespace runtime
