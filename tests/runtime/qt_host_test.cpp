// The form runtime on the Qt host, offscreen: the window and its widgets as loaded, settings as
// the widgets show them, clicks, timers, painting, the loop, the layered window and the box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "runtime/form_runtime.h"
#include "runtime/qt_host.h"
#include "tests/runtime/fake_library.h"
#include "tests/runtime/test_form.h"

namespace fs = std::filesystem;
using namespace runtime;
using namespace runtime_test;

namespace {

// Namespace-scope storage, because QApplication requires argc and argv to stay valid for its whole
// life; the array ends in a null pointer as main's does.
int g_argc = 1;
char g_arg0[] = "test_runtime";
char* g_argv[] = {g_arg0, nullptr};

// The downcast is unchecked: it holds only for a runtime built on QtHost, which the fixture below
// guarantees.
QWidget* WidgetOf(FormRuntime& runtime, WindowHandle window) {
  return static_cast<QtHost&>(runtime.GetHost()).Widget(window);
}

bool g_windowHiddenAtCreation = false;
// A handler takes no argument, so it finds the runtime through FormRuntime::Instance(). A missing
// widget leaves the flag false, so the test that reads it fails instead of passing by accident.
void NoteCreation() {
  QWidget* w = WidgetOf(*FormRuntime::Instance(), GetWindowHandle(kTestWindow));
  g_windowHiddenAtCreation = w != nullptr && !w->isVisible();
}

// Builds a fresh runtime for each test but loads no form, so a test can pick another form or swap
// the box service first. Boxes go to boxes_, which answers at once and blocks nothing.
class QtHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log and the counts are shared by the whole process, so they are cleared before the
    // runtime exists; otherwise a test would see what the previous one left behind.
    fake::TheLog() = {};
    TheCounts() = {};
    g_windowHiddenAtCreation = false;
    runtime_ = std::make_unique<FormRuntime>(g_argc, g_argv,
                                             ProgramSetup{{&fake::Library()}, User32Calls()});
    runtime_->SetMessageBoxService(&boxes_);
  }
  // Members are destroyed in reverse order, so without this reset boxes_ would go first while the
  // runtime still had its address.
  void TearDown() override { runtime_.reset(); }

  QWidget* Window() { return WidgetOf(*runtime_, GetWindowHandle(kTestWindow)); }
  template <class W>
  W* Child(const char* name) {
    // Matches both the object name and the widget type, and gives null if either differs. Names
    // must be the component names of the form description.
    return Window()->findChild<W*>(QString::fromUtf8(name));
  }
  void Load() { runtime_->LoadWindow(TestForm(&NoteCreation)); }

  std::unique_ptr<FormRuntime> runtime_;
  RecordingBoxes boxes_;
};

TEST_F(QtHostTest, StartUpMakesTheProgramsDirectoryCurrent) {
  // /proc/self/exe is Linux's link to the running program. No form is loaded here: constructing
  // the runtime is enough to change the directory.
  EXPECT_EQ(fs::current_path(), fs::read_symlink("/proc/self/exe").parent_path());
}

TEST_F(QtHostTest, TheWindowHasItsClientSizeFlagsAndCentredPosition) {
  Load();
  QWidget* w = Window();
  ASSERT_NE(w, nullptr);
  // The description gives the outer size. The frame takes 6 of the width and, with the title bar,
  // 31 of the height: 248 - 6 = 242 and 98 - 31 = 67.
  EXPECT_EQ(w->size(), QSize(242, 67)) << "248 x 98 less the frame and title bar";
  EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "fixed border";
  EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8("测试"));
  EXPECT_TRUE(w->isVisible());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // Centring uses the outer 248 x 98, not the client size. On an 800 x 600 screen that would be
  // (276, 251).
  EXPECT_EQ(w->pos(), QPoint((screen.width() - 248) / 2, (screen.height() - 98) / 2));
  EXPECT_EQ(w->palette().color(QPalette::Window), QColor(255, 168, 255));
}

TEST_F(QtHostTest, CreationFinishedRunsBeforeTheWindowIsShown) {
  Load();
  EXPECT_TRUE(g_windowHiddenAtCreation);
}

TEST_F(QtHostTest, ComponentsAreStackedInCreationOrderTheFirstOnTop) {
  Load();
  std::vector<QString> stacking;  // bottom first
  // Qt keeps child widgets in stacking order, the bottom one first, so the first component created
  // comes last in this list. Timers are children too, but no widgets, and unnamed helper widgets
  // are skipped.
  for (QObject* o : Window()->children())
    if (o->isWidgetType() && !o->objectName().isEmpty()) stacking.push_back(o->objectName());
  const std::vector<QString> expected = {"假", "标签", "组合框", "失败按钮", "灰按钮", "按钮"};
  ASSERT_EQ(stacking.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(stacking[i], expected[i]) << "position " << i << " from the bottom";
}

// Tab as a key press reaches the widget with the focus.
std::string TabFrom(QWidget* window) {
  QWidget* focus = QApplication::focusWidget();
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  // sendEvent delivers synchronously, so the focus has already moved when it is read again below.
  QApplication::sendEvent(focus ? focus : window, &tab);
  focus = QApplication::focusWidget();
  return focus ? focus->objectName().toStdString() : "none";
}

TEST_F(QtHostTest, TheFocusStartsAtTheFirstTabStopAndTabFollowsTheCreationOrder) {
  runtime_->LoadWindow(TestFormWithTwoTabStops(&NoteCreation));
  // focusWidget() stays null until the window is active, and activation arrives as an event; hence
  // the call and the round of event processing before any focus is checked.
  Window()->activateWindow();
  QApplication::processEvents();
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "按钮")
      << "the first enabled tab stop, as in the Win32 window";
  // 灰按钮 is disabled and the selector hidden: Tab passes over both and comes round again.
  for (const char* next : {"失败按钮", "按钮", "失败按钮"}) EXPECT_EQ(TabFrom(Window()), next);
}

TEST_F(QtHostTest, StoredVisibleAndDisabledFlagsApplyAndNeverShownKindsStayHidden) {
  Load();
  EXPECT_TRUE(Child<QPushButton>("按钮")->isVisible());
  EXPECT_TRUE(Child<QPushButton>("按钮")->isDefault());
  EXPECT_FALSE(Child<QPushButton>("灰按钮")->isEnabled());
  EXPECT_FALSE(Child<QComboBox>("组合框")->isVisible());
  EXPECT_FALSE(Child<QLabel>("标签")->isVisible());
  // The form has one Hosted component, so the library must have been asked for exactly one
  // instance.
  ASSERT_EQ(fake::TheLog().creations.size(), 1u);
  QWidget* hosted = Child<QWidget>("假");
  ASSERT_NE(hosted, nullptr);
  EXPECT_FALSE(hosted->isVisible()) << "a hosted instance's window is never shown";
}

TEST_F(QtHostTest, SettingsReachTheWidgets) {
  Load();
  WriteText("按钮", Setting::Caption, "暂停");
  EXPECT_EQ(Child<QPushButton>("按钮")->text(), QString::fromUtf8("暂停"));
  WriteText("标签", Setting::Caption, "声道:");
  EXPECT_EQ(Child<QLabel>("标签")->text(), QString::fromUtf8("声道:"));
  WriteText(kTestWindow, Setting::Caption, "翎音【正在录音】");
  EXPECT_EQ(Window()->windowTitle(), QString::fromUtf8("翎音【正在录音】"));
  // The selector has four items, so 7 is out of range and ends at the last index, 3.
  WriteInteger("组合框", Setting::Selection, 7);
  EXPECT_EQ(Child<QComboBox>("组合框")->currentIndex(), 3);
  WriteBool("组合框", Setting::Visible, true);
  EXPECT_TRUE(Child<QComboBox>("组合框")->isVisible());
  WriteBool("按钮", Setting::Disabled, true);
  EXPECT_FALSE(Child<QPushButton>("按钮")->isEnabled());
  // Changes the widget directly, as a user would. The read must therefore come from the widget,
  // since the last value written through the settings was 7.
  Child<QComboBox>("组合框")->setCurrentIndex(1);
  EXPECT_EQ(ReadInteger("组合框", Setting::Selection), 1) << "the user's choice reads back";
}

TEST_F(QtHostTest, AlwaysOnTopWritesLeaveTheWindowShownAndInPlace) {
  Load();
  // Qt hides a window when its flags change, so the host has to show it again after each write,
  // without moving it. Both directions are checked, and the position against the one taken here.
  const QPoint pos = Window()->pos();
  WriteBool(kTestWindow, Setting::AlwaysOnTop, false);
  EXPECT_FALSE(Window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(Window()->isVisible());
  WriteBool(kTestWindow, Setting::AlwaysOnTop, true);
  EXPECT_TRUE(Window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(Window()->isVisible());
  EXPECT_EQ(Window()->pos(), pos);
}

TEST_F(QtHostTest, ClicksReachTheirHandlerAndDisabledButtonsIgnoreThem) {
  Load();
  Child<QPushButton>("按钮")->click();
  // 灰按钮 is bound to the same handler as 按钮, so a count of 1 shows that the disabled button added
  // nothing; once enabled, its click makes it 2.
  Child<QPushButton>("灰按钮")->click();
  EXPECT_EQ(TheCounts().clicks, 1);
  WriteBool("灰按钮", Setting::Disabled, false);
  Child<QPushButton>("灰按钮")->click();
  EXPECT_EQ(TheCounts().clicks, 2);
}

TEST_F(QtHostTest, ATimerWithoutABoundHandlerArmsNothing) {
  Load();
  // The form describes two timers of period 1, but only 节拍 has a tick binding. Searching direct
  // children alone keeps out timers that belong to the widgets inside.
  const auto timers = Window()->findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(timers.size(), 1) << "only the timer with a bound tick handler is armed";
  EXPECT_EQ(timers[0]->interval(), 1);
  EXPECT_EQ(timers[0]->timerType(), Qt::PreciseTimer);
  // Gives the 1 ms timer 30 ms of a running loop. The number of ticks depends on the machine's
  // load, so only more than zero is required.
  QTimer::singleShot(30, qApp, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
  EXPECT_GT(TheCounts().ticks, 0);
}

TEST_F(QtHostTest, AHostedInstancesWindowPaintsThroughItsObject) {
  Load();
  QWidget* hosted = Child<QWidget>("假");
  ASSERT_NE(hosted, nullptr);
  // grab() renders a widget even while it is hidden, as this one is, and so drives its painting
  // without showing it.
  const QImage image = hosted->grab().toImage();
  EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(212, 208, 200));
}

TEST_F(QtHostTest, ClosingTheLastWindowEndsTheLoopAndTheInstanceReportsItselfGone) {
  Load();
  // The close is queued because Run has not started yet; a zero timer fires once the loop is
  // turning. Closing before Run would leave no last window to end the loop.
  QTimer::singleShot(0, qApp, [this] { Window()->close(); });
  EXPECT_EQ(runtime_->Run(), 0);
  EXPECT_EQ(fake::TheLog().goneNotices, 1);
  EXPECT_EQ(fake::TheLog().instancesAlive, 0);
  EXPECT_EQ(GetWindowHandle(kTestWindow), 0u);
}

TEST_F(QtHostTest, NamedCallsMakeALayeredWindowTranslucent) {
  Load();
  const WindowHandle h = GetWindowHandle(kTestWindow);
  auto* setLayered = runtime_->OsCall<SetLayeredWindowAttributesFunction>("SetLayeredWindowAttributes");
  auto* setLong = runtime_->OsCall<SetWindowLongAFunction>("SetWindowLongA");
  // The order matters: alpha is refused with 0, and the opacity stays at 1, until the extended
  // style carries WS_EX_LAYERED.
  EXPECT_EQ(setLayered(h, 0, 220, LWA_ALPHA), 0) << "not layered yet";
  EXPECT_DOUBLE_EQ(Window()->windowOpacity(), 1.0);
  setLong(h, GWL_EXSTYLE, WS_EX_LAYERED);
  EXPECT_EQ(runtime_->GetHost().ExStyle(h), WS_EX_LAYERED);
  EXPECT_EQ(setLayered(h, 0, 220, LWA_ALPHA), 1);
  // 220 / 255 is about 0.863. The tolerance is below one alpha step, 1 / 255 or about 0.004, so an
  // alpha of 219 or 221 would fail.
  EXPECT_NEAR(Window()->windowOpacity(), 220.0 / 255.0, 1e-3);
}

TEST_F(QtHostTest, TheQtBoxHasTheStopIconOneOkAndIsApplicationModal) {
  // With no service set, the runtime shows Qt's own message box.
  runtime_->SetMessageBoxService(nullptr);
  // owned and onTop start at the opposite of what is expected, so a field that was never filled in
  // cannot pass.
  struct Seen {
    bool found = false;
    QMessageBox::Icon icon{};
    int buttons = 0;
    Qt::WindowModality modality{};
    bool owned = true;
    bool onTop = false;
    QString title, text;
  } seen;
  // MessageBox blocks until it is answered, so the observer is queued beforehand and runs inside
  // the box's own loop. It copies what it needs while the box exists, then clicks OK to let the
  // call return.
  QTimer::singleShot(0, qApp, [&seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen = {true, box->icon(), static_cast<int>(box->buttons().size()), box->windowModality(),
            box->parentWidget() != nullptr, box->windowFlags().testFlag(Qt::WindowStaysOnTopHint),
            box->windowTitle(), box->text()};
    box->button(QMessageBox::Ok)->click();
  });
  // Flag 16 is the Win32 stop icon with the button bits left at zero, hence the Critical icon and
  // a single OK.
  EXPECT_EQ(MessageBox("启动失败,请重新运行。", "提示:", 16), IDOK);
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.buttons, 1);
  EXPECT_EQ(seen.modality, Qt::ApplicationModal);
  EXPECT_FALSE(seen.owned);
  EXPECT_TRUE(seen.onTop) << "a box beneath a topmost window could not be read";
  EXPECT_EQ(seen.title, QString::fromUtf8("提示:"));
  EXPECT_EQ(seen.text, QString::fromUtf8("启动失败,请重新运行。"));
}

}  // namespace
