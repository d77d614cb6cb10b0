// The form runtime on offscreen Qt: loading a description, settings by name, event dispatch,
// services, hosting and the ways a program ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "runtime/core/exceptions.h"
#include "runtime/form_runtime.h"
#include "runtime/qt_window_host.h"
#include "tests/runtime/fake_library.h"

namespace fs = std::filesystem;
using namespace runtime;

namespace {

int g_argc = 1;
char g_arg0[] = "test_runtime";
char* g_argv[] = {g_arg0, nullptr};

int g_clicks = 0;
int g_ticks = 0;
bool g_windowHiddenAtCreation = false;
void CountClick() { ++g_clicks; }
void CountTick() { ++g_ticks; }
void NoteCreation() {
  QWidget* w = FormRuntime::Instance()->WindowHostImpl().Widget(GetWindowHandle("测试窗口"));
  g_windowHiddenAtCreation = w != nullptr && !w->isVisible();
}
void FailSaving() { throw CFileException(CFileException::diskFull, "录音.mp3", ENOSPC); }

FormDescription TestForm() {
  FormDescription f;
  f.window = {.name = "测试窗口", .caption = "测试", .width = 248, .height = 98,
              .alwaysOnTop = true, .freeMove = true, .background = RGB(255, 168, 255)};
  f.components = {
      {.name = "按钮", .kind = Kind::Button, .left = 1, .top = 5, .width = 75, .height = 26,
       .tabStop = true, .text = "录音", .defaultButton = true},
      {.name = "灰按钮", .kind = Kind::Button, .left = 83, .top = 5, .width = 75, .height = 26,
       .disabled = true, .tabStop = true, .text = "回放"},
      {.name = "失败按钮", .kind = Kind::Button, .left = 166, .top = 5, .width = 75, .height = 26,
       .text = "保存"},
      {.name = "组合框", .kind = Kind::ComboBox, .left = 64, .top = 34, .width = 100, .height = 20,
       .visible = false, .items = {"8000HZ", "11025HZ", "22050HZ", "44100HZ"}, .selection = 0},
      {.name = "标签", .kind = Kind::Label, .left = 8, .top = 35, .width = 48, .height = 18,
       .visible = false, .text = "采样率:", .textColour = RGB(96, 96, 96)},
      {.name = "对话框", .kind = Kind::CommonDlg, .visible = true, .saveDialog = true,
       .filter = "音频文件(*.wav)", .defaultExtension = "wav"},
      {.name = "时钟", .kind = Kind::Timer, .period = 1},
      {.name = "节拍", .kind = Kind::Timer, .period = 1},
      {.name = "假", .kind = Kind::Hosted, .hostedKind = "FakeUnit", .left = 215, .top = 41,
       .width = 26, .height = 26, .visible = true},
  };
  f.bindings = {{"测试窗口", Event::CreationFinished, &NoteCreation},
                {"按钮", Event::Clicked, &CountClick},
                {"灰按钮", Event::Clicked, &CountClick},
                {"失败按钮", Event::Clicked, &FailSaving},
                {"节拍", Event::TimerTick, &CountTick}};
  return f;
}

class RecordingBoxes : public MessageBoxService {
 public:
  int Show(const MessageBoxRequest& request) override {
    shown.push_back(request);
    return IDOK;
  }
  std::vector<MessageBoxRequest> shown;
};

// For child processes: each box goes to stderr, where the parent reads it.
class PrintingBoxes : public MessageBoxService {
 public:
  int Show(const MessageBoxRequest& r) override {
    std::string text;
    for (char c : r.text) text += c == '\r' ? std::string("\\r") : c == '\n' ? "\\n" : std::string(1, c);
    std::fprintf(stderr, "box caption=[%s] flags=%u text=[%s]\n", r.caption.c_str(), r.flags,
                 text.c_str());
    return IDOK;
  }
};

std::string Describe(const std::vector<MessageBoxRequest>& boxes) {
  std::ostringstream out;
  out << boxes.size() << " box(es)";
  for (const auto& b : boxes) out << "; [" << b.caption << "] " << b.text;
  return out.str();
}

class FormRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::TheLog() = {};
    g_clicks = g_ticks = 0;
    g_windowHiddenAtCreation = false;
    runtime_ = std::make_unique<FormRuntime>(g_argc, g_argv, MakeSetup());
    runtime_->SetMessageBoxService(&boxes_);
  }
  void TearDown() override { runtime_.reset(); }

  virtual ProgramSetup MakeSetup() { return {{&fake::Library()}, User32Calls()}; }
  QWidget* Window() { return runtime_->WindowHostImpl().Widget(GetWindowHandle("测试窗口")); }
  template <class W>
  W* Child(const char* name) {
    return Window()->findChild<W*>(QString::fromUtf8(name));
  }
  void Load() { runtime_->LoadWindow(TestForm()); }

  std::unique_ptr<FormRuntime> runtime_;
  RecordingBoxes boxes_;
};

TEST_F(FormRuntimeTest, StartUpMakesTheProgramsDirectoryCurrent) {
  EXPECT_EQ(fs::current_path(), fs::read_symlink("/proc/self/exe").parent_path());
}

TEST_F(FormRuntimeTest, TheWindowHasItsClientSizeFlagsAndCentredPosition) {
  Load();
  QWidget* w = Window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->size(), QSize(242, 67)) << "248 x 98 less the frame and title bar";
  EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "fixed border";
  EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8("测试"));
  EXPECT_TRUE(w->isVisible());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(w->pos(), QPoint((screen.width() - 248) / 2, (screen.height() - 98) / 2));
  EXPECT_EQ(w->palette().color(QPalette::Window), QColor(255, 168, 255));
}

TEST_F(FormRuntimeTest, CreationFinishedRunsBeforeTheWindowIsShown) {
  Load();
  EXPECT_TRUE(g_windowHiddenAtCreation);
}

TEST_F(FormRuntimeTest, ComponentsAreStackedInCreationOrderTheFirstOnTop) {
  Load();
  std::vector<QString> stacking;  // bottom first
  for (QObject* o : Window()->children())
    if (o->isWidgetType() && !o->objectName().isEmpty()) stacking.push_back(o->objectName());
  const std::vector<QString> expected = {"假", "标签", "组合框", "失败按钮", "灰按钮", "按钮"};
  ASSERT_EQ(stacking.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(stacking[i], expected[i]) << "position " << i << " from the bottom";
}

TEST_F(FormRuntimeTest, StoredVisibleAndDisabledFlagsApplyAndNeverShownKindsStayHidden) {
  Load();
  EXPECT_TRUE(Child<QPushButton>("按钮")->isVisible());
  EXPECT_TRUE(Child<QPushButton>("按钮")->isDefault());
  EXPECT_FALSE(Child<QPushButton>("灰按钮")->isEnabled());
  EXPECT_FALSE(Child<QComboBox>("组合框")->isVisible());
  EXPECT_FALSE(Child<QLabel>("标签")->isVisible());
  ASSERT_EQ(fake::TheLog().creations.size(), 1u);
  QWidget* hosted = runtime_->WindowHostImpl().Widget(GetWindowHandle("测试窗口") + 1);
  ASSERT_NE(hosted, nullptr);
  EXPECT_FALSE(hosted->isVisible()) << "a hosted instance's window is never shown";
}

struct SelectionCase {
  std::int32_t written;
  std::int32_t readBack;
};

TEST_F(FormRuntimeTest, SelectionWritesClampToTheItems) {
  Load();
  const SelectionCase cases[] = {{0, 0}, {3, 3}, {7, 3}, {4, 3}, {-1, -1}, {-5, -1}, {1, 1}};
  for (const auto& c : cases) {
    WriteInteger("组合框", Setting::Selection, c.written);
    EXPECT_EQ(ReadInteger("组合框", Setting::Selection), c.readBack)
        << "after writing " << c.written;
  }
}

TEST_F(FormRuntimeTest, TextSettingsReadBackAsFreshCopiesAndAbsentTextIsEmpty) {
  Load();
  EXPECT_EQ(ReadText("按钮", Setting::Caption), "录音");
  WriteText("按钮", Setting::Caption, "暂停");
  EXPECT_EQ(Child<QPushButton>("按钮")->text(), QString::fromUtf8("暂停"));
  EXPECT_EQ(ReadText("对话框", Setting::FileName), "");
  WriteText("对话框", Setting::FileName, "录音.mp3");
  EXPECT_EQ(ReadText("对话框", Setting::FileName), "录音.mp3");
  WriteText("测试窗口", Setting::Caption, "翎音【正在录音】");
  EXPECT_EQ(Window()->windowTitle(), QString::fromUtf8("翎音【正在录音】"));
}

TEST_F(FormRuntimeTest, AlwaysOnTopWritesLeaveTheWindowShownAndInPlace) {
  Load();
  const QPoint pos = Window()->pos();
  WriteBool("测试窗口", Setting::AlwaysOnTop, false);
  EXPECT_FALSE(Window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(Window()->isVisible());
  WriteBool("测试窗口", Setting::AlwaysOnTop, true);
  EXPECT_TRUE(Window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(Window()->isVisible());
  EXPECT_EQ(Window()->pos(), pos);
}

TEST_F(FormRuntimeTest, ClicksReachTheirHandlerAndDisabledButtonsIgnoreThem) {
  Load();
  Child<QPushButton>("按钮")->click();
  Child<QPushButton>("灰按钮")->click();
  EXPECT_EQ(g_clicks, 1);
  WriteBool("灰按钮", Setting::Disabled, false);
  Child<QPushButton>("灰按钮")->click();
  EXPECT_EQ(g_clicks, 2);
}

TEST_F(FormRuntimeTest, AFileErrorLeavingAHandlerIsShownAndTheProgramGoesOn) {
  Load();
  Child<QPushButton>("失败按钮")->click();
  ASSERT_EQ(boxes_.shown.size(), 1u) << Describe(boxes_.shown);
  const MessageBoxRequest& box = boxes_.shown[0];
  EXPECT_NE(box.text.find("录音.mp3"), std::string::npos) << box.text;
  EXPECT_NE(box.text.find("磁盘已满"), std::string::npos) << box.text;
  EXPECT_EQ(box.flags, MB_ICONHAND | MB_TASKMODAL);
  Child<QPushButton>("按钮")->click();
  EXPECT_EQ(g_clicks, 1) << "the next click is handled as usual";
}

TEST_F(FormRuntimeTest, ATimerWithoutABoundHandlerArmsNothing) {
  Load();
  const auto timers = Window()->findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(timers.size(), 1) << "only the timer with a bound tick handler is armed";
  EXPECT_EQ(timers[0]->interval(), 1);
  QTimer::singleShot(30, qApp, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
  EXPECT_GT(g_ticks, 0);
}

TEST_F(FormRuntimeTest, HostedKindsAreSetUpCreatedAndTheirCommandsFindTheirInstance) {
  Load();
  const fake::Log& log = fake::TheLog();
  EXPECT_EQ(log.setupCodes, std::vector<int>{kSetupCode});
  ASSERT_EQ(log.creations.size(), 1u);
  const fake::Creation& c = log.creations[0];
  EXPECT_EQ(c.parent, GetWindowHandle("测试窗口"));
  EXPECT_EQ(c.style & WS_VISIBLE, 0u);
  EXPECT_EQ((std::vector<int>{c.left, c.top, c.width, c.height}), (std::vector<int>{215, 41, 26, 26}));
  EXPECT_EQ(c.unitId, 9u) << "the ninth component of the form";

  EXPECT_TRUE(Command("假", "Echo", {ArgRecord::OfInteger(7)}));
  EXPECT_FALSE(Command("假", "Echo", {ArgRecord::OfInteger(0)}));
  ASSERT_EQ(log.commands.size(), 2u);
  EXPECT_EQ(log.commands[0][0].Low(), c.windowId);
  EXPECT_EQ(log.commands[0][0].High(), c.unitId);
  EXPECT_EQ(log.commands[0][1].Integer(), 7);
}

TEST_F(FormRuntimeTest, AHostedInstancesWindowPaintsThroughItsObject) {
  Load();
  QWidget* hosted = runtime_->WindowHostImpl().Widget(GetWindowHandle("测试窗口") + 1);
  ASSERT_NE(hosted, nullptr);
  const QImage image = hosted->grab().toImage();
  EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(212, 208, 200));
}

TEST_F(FormRuntimeTest, ClosingTheLastWindowEndsTheLoopAndTheInstanceReportsItselfGone) {
  Load();
  QTimer::singleShot(0, qApp, [this] { Window()->close(); });
  EXPECT_EQ(runtime_->Run(), 0);
  EXPECT_EQ(fake::TheLog().goneNotices, 1);
  EXPECT_EQ(fake::TheLog().instancesAlive, 0);
  EXPECT_EQ(GetWindowHandle("测试窗口"), 0u);
}

TEST_F(FormRuntimeTest, NamedCallsMakeALayeredWindowTranslucent) {
  Load();
  const WindowHandle h = GetWindowHandle("测试窗口");
  auto* setLayered = runtime_->OsCall<SetLayeredWindowAttributesFunction>("SetLayeredWindowAttributes");
  auto* setLong = runtime_->OsCall<SetWindowLongAFunction>("SetWindowLongA");
  EXPECT_EQ(setLayered(h, 0, 220, LWA_ALPHA), 0) << "not layered yet";
  EXPECT_DOUBLE_EQ(Window()->windowOpacity(), 1.0);
  setLong(h, GWL_EXSTYLE, WS_EX_LAYERED);
  EXPECT_EQ(runtime_->WindowHostImpl().ExStyle(h), WS_EX_LAYERED);
  EXPECT_EQ(setLayered(h, 0, 220, LWA_ALPHA), 1);
  EXPECT_NEAR(Window()->windowOpacity(), 220.0 / 255.0, 1e-3);
}

struct FileCase {
  const char* what;
  const char* content;  // null: no file; "/": a directory
  bool exists;
  std::optional<std::uint32_t> count;
};

TEST_F(FormRuntimeTest, FileExistsAndWholeFileRead) {
  const fs::path dir = fs::temp_directory_path() / ("runtime_files_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const FileCase cases[] = {{"a missing file", nullptr, false, std::nullopt},
                            {"an empty file", "", true, std::nullopt},
                            {"a directory", "/", true, std::nullopt},
                            {"a file of 5 bytes", "RIFF!", true, 5u}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = (dir / std::to_string(n++)).string();
    if (c.content && std::string(c.content) == "/") fs::create_directory(path);
    else if (c.content) std::ofstream(path) << c.content;
    EXPECT_EQ(FileExists(path), c.exists) << c.what;
    std::optional<ByteSet> bytes = ReadWholeFile(path);
    ASSERT_EQ(bytes.has_value(), c.count.has_value()) << c.what;
    if (!bytes) continue;
    EXPECT_EQ(bytes->Count(), *c.count) << c.what;
    std::uint32_t dims;
    std::memcpy(&dims, bytes->Block(), 4);
    EXPECT_EQ(dims, 1u) << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->Data()), bytes->Count()), c.content);
  }
  EXPECT_FALSE(FileExists(""));
  fs::remove_all(dir);
}

TEST_F(FormRuntimeTest, SetExitRoutineReturnsTheOneBefore) {
  static int order = 0;
  runtime_->SetExitRoutine([] { order = order * 10 + 1; });
  Routine previous = runtime_->SetExitRoutine([] { order = order * 10 + 2; });
  ASSERT_TRUE(previous);
  previous();
  EXPECT_EQ(order, 1);
}

TEST(FatalReportText, HasItsExactLayoutWithCrLf) {
  struct Case {
    std::optional<int> code;
    const char* message;
    const char* text;
  } cases[] = {
      {std::nullopt, "载入启动窗口失败", "运行时出错!\r\n\r\n错误信息：载入启动窗口失败\r\n"},
      {42, "坏了", "运行时出错!\r\n\r\n错误代码：42\r\n\r\n错误信息：坏了\r\n"},
      {-7, "", "运行时出错!\r\n\r\n错误代码：-7\r\n\r\n"},
      {std::nullopt, "", "运行时出错!\r\n\r\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FatalReportText(c.code, c.message), c.text) << "message " << c.message;
}

TEST_F(FormRuntimeTest, TheQtBoxHasTheStopIconOneOkAndIsApplicationModal) {
  runtime_->SetMessageBoxService(nullptr);
  struct Seen {
    bool found = false;
    QMessageBox::Icon icon{};
    int buttons = 0;
    Qt::WindowModality modality{};
    bool owned = true;
    bool onTop = false;
    QString title, text;
  } seen;
  QTimer::singleShot(0, qApp, [&seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen = {true, box->icon(), static_cast<int>(box->buttons().size()), box->windowModality(),
            box->parentWidget() != nullptr, box->windowFlags().testFlag(Qt::WindowStaysOnTopHint),
            box->windowTitle(), box->text()};
    box->button(QMessageBox::Ok)->click();
  });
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

// The ways a program ends, each in a child process with its real exit status.
class FormRuntimeEndTest : public FormRuntimeTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FormRuntimeTest::SetUp();
    runtime_->SetMessageBoxService(&printing_);
  }
  PrintingBoxes printing_;
};

TEST_F(FormRuntimeEndTest, EndProgramRunsTheExitRoutineOnceThenEndsWithTheCode) {
  struct Case {
    int code;
    int status;
  } cases[] = {{0, 0}, {3, 3}, {-1, 255}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          Load();
          runtime_->SetExitRoutine([] { std::fprintf(stderr, "exit routine\n"); });
          runtime_->SetEndOfProgramRoutine([] { std::fprintf(stderr, "end of program\n"); });
          EndProgram(c.code);
        },
        ::testing::ExitedWithCode(c.status), "exit routine\nend of program\n$")
        << "exit code " << c.code;
  }
}

TEST_F(FormRuntimeEndTest, AnUnloadableFormIsFatal) {
  struct Case {
    const char* what;
    void (*spoil)(FormDescription&);
  } cases[] = {
      {"an unknown hosted kind", [](FormDescription& f) { f.components.back().hostedKind = "Nope"; }},
      {"a binding to a missing component", [](FormDescription& f) { f.bindings[1].component = "无"; }},
      {"two components of one name", [](FormDescription& f) { f.components[1].name = "按钮"; }},
      {"a failing hosted creation", [](FormDescription&) { fake::TheLog().failCreation = true; }},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          runtime_->SetExitRoutine([] { std::fprintf(stderr, "exit routine\n"); });
          FormDescription f = TestForm();
          c.spoil(f);
          runtime_->LoadWindow(f);
        },
        ::testing::ExitedWithCode(255),
        "box caption=\\[错误\\] flags=8208 text=\\[运行时出错!\\\\r\\\\n\\\\r\\\\n"
        "错误信息：载入启动窗口失败\\\\r\\\\n\\]\n$")
        << c.what;
  }
}

TEST_F(FormRuntimeEndTest, ASettingThatDoesNotExistIsFatal) {
  struct Case {
    const char* what;
    void (*use)();
    const char* message;
  } cases[] = {
      {"an unknown component", [] { ReadText("无此组件", Setting::Caption); },
       "错误信息：找不到组件“无此组件”"},
      {"a selector's caption", [] { ReadText("组合框", Setting::Caption); },
       "错误信息：组件“组合框”没有这项属性"},
      {"a button's selection", [] { WriteInteger("按钮", Setting::Selection, 1); },
       "错误信息：组件“按钮”没有这项属性"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          Load();
          c.use();
        },
        ::testing::ExitedWithCode(255), c.message)
        << c.what;
  }
}

class NoLayeringTest : public FormRuntimeEndTest {
 protected:
  ProgramSetup MakeSetup() override {
    OsCallTable calls = User32Calls();
    std::erase_if(calls, [](const OsCallEntry& e) { return e.name == "SetLayeredWindowAttributes"; });
    return {{&fake::Library()}, calls};
  }
};

TEST_F(NoLayeringTest, AMissingCallIsBoundOnlyWhenMadeAndIsFatalNamingIt) {
  EXPECT_EXIT(
      {
        Load();
        runtime_->OsCall<SetWindowLongAFunction>("SetWindowLongA");
        std::fprintf(stderr, "started\n");
        runtime_->OsCall<SetLayeredWindowAttributesFunction>("SetLayeredWindowAttributes");
      },
      ::testing::ExitedWithCode(255),
      "started\nbox caption=\\[错误\\] flags=8208 text=\\[运行时出错!\\\\r\\\\n\\\\r\\\\n"
      "错误信息：无法找到指定DLL库文件中的输出命令“SetLayeredWindowAttributes”\\\\r\\\\n\\]\n$");
}

}  // namespace
