// The form runtime on a fake host, without a window platform: settings by name, event dispatch,
// hosting, the named calls, the services and the ways a program ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/form_runtime.h"
#include "tests/runtime/fake_host.h"
#include "tests/runtime/fake_library.h"
#include "tests/runtime/test_form.h"
#include "tests/support/exit_status.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace runtime;
using namespace runtime_test;

namespace {

void Ignore() {}

// Gives each test a fresh runtime on a fake host. Loading the form is left to the test, because
// some work without a form and others spoil its description first.
class FormRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log and the counts outlive a single test, so they are cleared before the new runtime can
    // add to them.
    fake::TheLog() = {};
    TheCounts() = {};
    auto host = std::make_unique<fake::Host>();
    // The plain pointer is taken before ownership moves into the runtime; it is valid only as long
    // as runtime_ is.
    host_ = host.get();
    runtime_ = std::make_unique<FormRuntime>(std::move(host), MakeSetup());
  }
  // Ends the runtime here rather than in the destructor, because the members of a derived fixture,
  // such as its message box service, are destroyed before those of this class.
  void TearDown() override { runtime_.reset(); }

  // Called from SetUp and not from a constructor, so the override of a derived fixture takes
  // effect.
  virtual ProgramSetup MakeSetup() { return {{&fake::Library()}, User32Calls()}; }
  void Load() { runtime_->LoadWindow(TestForm(&Ignore)); }
  WindowHandle FormHandle() { return GetWindowHandle(kTestWindow); }
  // The host's state of a component's window; fails the test when there is none.
  const fake::Window& Shown(const char* name) {
    // An unknown name gives handle 0, which finds nothing because handles start at 1.
    const fake::Window* w = host_->Find(host_->Named(name));
    EXPECT_NE(w, nullptr) << "no window named " << name;
    // Static, so that the returned reference stays valid after the call.
    static const fake::Window kNone;
    return w ? *w : kNone;
  }

  std::unique_ptr<FormRuntime> runtime_;
  fake::Host* host_ = nullptr;  // owned by runtime_
};

TEST(FormRuntimeStartUp, EntersTheDirectoryOfTheProgramsFileWhenTheHostKnowsIt) {
  // The working directory belongs to the whole process, so it is noted here and put back at the
  // end for the tests that follow.
  const fs::path before = fs::current_path();
  const lingyin_test::TempDir temp("runtime_program");
  const fs::path& dir = temp.Path();
  struct Case {
    const char* what;
    fs::path programFile;
    fs::path current;  // empty: the root, where it was
  } cases[] = {{"a known program file", dir / "lingyin-recorder", dir},
               {"an unknown one", {}, {}}};
  for (const auto& c : cases) {
    // Each case starts from the root, so the second cannot pass merely because the first one left
    // the directory changed.
    fs::current_path("/");
    const fs::path root = fs::current_path();  // Z:\ under Wine
    FormRuntime runtime(std::make_unique<fake::Host>(c.programFile), {});
    EXPECT_EQ(fs::current_path(), c.current.empty() ? root : c.current) << c.what;
  }
  fs::current_path(before);
}

struct SelectionCase {
  std::int32_t written;
  std::int32_t readBack;
};

TEST_F(FormRuntimeTest, SelectionWritesClampToTheItems) {
  Load();
  // The fake window starts with selection -1, so a 0 here comes from the form's description and
  // not from the host's default.
  EXPECT_EQ(ReadInteger("组合框", Setting::Selection), 0) << "the stored selection";
  // The last index is 3, so 4 and 7 both come back as 3, while -5 comes back as -1, the value for
  // no selection. The final 1 shows that an index in range is still taken after the clamped ones.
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
  // Looks at the host's window as well, since reading the setting back alone would not show that
  // the new text reached it.
  EXPECT_EQ(Shown("按钮").text, "暂停");
  EXPECT_EQ(ReadText("按钮", Setting::Caption), "暂停");
  EXPECT_EQ(ReadText("对话框", Setting::FileName), "");
  WriteText("对话框", Setting::FileName, "录音.mp3");
  EXPECT_EQ(ReadText("对话框", Setting::FileName), "录音.mp3");
  WriteText(kTestWindow, Setting::Caption, "翎音【正在录音】");
  EXPECT_EQ(Shown(kTestWindow).text, "翎音【正在录音】");
  EXPECT_EQ(ReadText(kTestWindow, Setting::Caption), "翎音【正在录音】");
}

TEST_F(FormRuntimeTest, FlagSettingsReadAsStoredAndWritten) {
  Load();
  struct Case {
    const char* component;
    Setting setting;
    bool stored;
  } cases[] = {{"按钮", Setting::Disabled, false}, {"灰按钮", Setting::Disabled, true},
               {"按钮", Setting::Visible, true},   {"组合框", Setting::Visible, false},
               {"标签", Setting::Visible, false},  {kTestWindow, Setting::AlwaysOnTop, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(runtime_->ReadBool(c.component, c.setting), c.stored) << c.component;
    // Writes the opposite of the stored value, so the second read fails if the write was ignored.
    WriteBool(c.component, c.setting, !c.stored);
    EXPECT_EQ(runtime_->ReadBool(c.component, c.setting), !c.stored) << c.component;
  }
  EXPECT_FALSE(Shown("按钮").enabled) << "disabled is the host's enabled, inverted";
  EXPECT_TRUE(Shown("灰按钮").enabled);
}

TEST_F(FormRuntimeTest, AFileErrorLeavingAHandlerIsShownAndTheProgramGoesOn) {
  Load();
  // The button's handler fails with a file error. The box has to carry both the file's name and
  // the cause, which the two searches below check separately.
  host_->Click(host_->Named("失败按钮"));
  ASSERT_EQ(host_->Boxes().size(), 1u) << Describe(host_->Boxes());
  const MessageBoxRequest& box = host_->Boxes()[0];
  EXPECT_NE(box.text.find("录音.mp3"), std::string::npos) << box.text;
  EXPECT_NE(box.text.find("磁盘已满"), std::string::npos) << box.text;
  EXPECT_EQ(box.flags, MB_ICONHAND | MB_TASKMODAL);
  host_->Click(host_->Named("按钮"));
  EXPECT_EQ(TheCounts().clicks, 1) << "the next click is handled as usual";
}

TEST_F(FormRuntimeTest, BoxesGoToTheInstalledServiceOrElseToTheHost) {
  RecordingBoxes service;
  runtime_->SetMessageBoxService(&service);
  EXPECT_EQ(MessageBox("一", "提示:", MB_ICONHAND), IDOK);
  EXPECT_EQ(MessageBox("二", "提示:", MB_SYSTEMMODAL), IDOK);
  // The runtime holds only a pointer to the service, which is a local of this test, so it is taken
  // out again before it goes out of scope. From here on boxes reach the host.
  runtime_->SetMessageBoxService(nullptr);
  EXPECT_EQ(MessageBox("三", "提示:", MB_OK), IDOK);
  ASSERT_EQ(service.shown.size(), 2u) << Describe(service.shown);
  EXPECT_EQ(service.shown[0].flags, MB_ICONHAND | MB_TASKMODAL) << "task-modal unless system-modal";
  EXPECT_EQ(service.shown[1].flags, MB_SYSTEMMODAL);
  ASSERT_EQ(host_->Boxes().size(), 1u) << Describe(host_->Boxes());
  EXPECT_EQ(host_->Boxes()[0].text, "三");
  // MB_OK is 0, so only the added task-modal flag is left.
  EXPECT_EQ(host_->Boxes()[0].flags, MB_TASKMODAL);
}

TEST_F(FormRuntimeTest, ATimerWithoutABoundHandlerArmsNothing) {
  Load();
  ASSERT_EQ(host_->Timers().size(), 1u) << "only the timer with a bound tick handler is armed";
  EXPECT_EQ(host_->Timers()[0].period, 1);
  EXPECT_EQ(host_->Timers()[0].window, FormHandle());
  // The fake host never fires a timer itself, so the test calls the stored tick, which must lead
  // to the handler bound in the form.
  host_->Timers()[0].tick();
  EXPECT_EQ(TheCounts().ticks, 1);
}

TEST_F(FormRuntimeTest, HostedKindsAreSetUpCreatedAndTheirCommandsFindTheirInstance) {
  Load();
  const fake::Log& log = fake::TheLog();
  // Comparing with a whole list of one element also checks that the library was set up just once.
  EXPECT_EQ(log.setupCodes, std::vector<int>{kSetupCode});
  ASSERT_EQ(log.creations.size(), 1u);
  const fake::Creation& c = log.creations[0];
  EXPECT_EQ(c.parent, FormHandle());
  // The fake host derives a child's visibility from this style bit, which is why the window
  // further down is expected to be hidden.
  EXPECT_EQ(c.style & WS_VISIBLE, 0u);
  EXPECT_EQ((std::vector<int>{c.left, c.top, c.width, c.height}), (std::vector<int>{215, 41, 26, 26}));
  EXPECT_EQ(c.unitId, 9u) << "the ninth component of the form";
  EXPECT_EQ(Shown("假").kind, Kind::Hosted) << "the instance's window bears the component's name";
  EXPECT_FALSE(Shown("假").visible) << "a hosted instance's window is never shown";

  // Echo answers true only when the runtime finds the instance and the first argument is not 0, so
  // 7 gives true and 0 gives false. The second call shows that the answer really comes from the
  // command.
  EXPECT_TRUE(Command("假", "Echo", {ArgRecord::OfInteger(7)}));
  EXPECT_FALSE(Command("假", "Echo", {ArgRecord::OfInteger(0)}));
  ASSERT_EQ(log.commands.size(), 2u);
  // Record 0 is the instance itself, with the window's id in the low half and the unit's id in the
  // high half; the caller's own arguments start at record 1.
  EXPECT_EQ(log.commands[0][0].Low(), c.windowId);
  EXPECT_EQ(log.commands[0][0].High(), c.unitId);
  EXPECT_EQ(log.commands[0][1].Integer(), 7);
}

TEST_F(FormRuntimeTest, ClosingTheLastWindowEndsTheLoopAndTheInstanceReportsItselfGone) {
  Load();
  const WindowHandle form = FormHandle();
  host_->Close(form);
  EXPECT_NE(GetWindowHandle(kTestWindow), 0u) << "the form goes once the close has returned";
  // A result of 0 means that Quit was called with 0. Had the queue merely run empty, the fake host
  // would have returned kWouldWait.
  EXPECT_EQ(runtime_->Run(), 0);
  EXPECT_EQ(fake::TheLog().goneNotices, 1);
  EXPECT_EQ(fake::TheLog().instancesAlive, 0);
  EXPECT_EQ(GetWindowHandle(kTestWindow), 0u);
  EXPECT_EQ(host_->Find(form), nullptr) << "the window was destroyed";
  // Destroying the form's window takes its children along, so the name is no longer found.
  EXPECT_EQ(host_->Named("假"), 0u) << "with its children";
}

TEST_F(FormRuntimeTest, NamedCallsMakeALayeredWindowTranslucent) {
#ifdef _WIN32
  GTEST_SKIP() << "the named calls are user32's own here, which know no fake window: "
                  "win32_host_test makes a real window layered with them";
#endif
  Load();
  const WindowHandle h = FormHandle();
  auto* setLayered = runtime_->OsCall<SetLayeredWindowAttributesFunction>("SetLayeredWindowAttributes");
  auto* setLong = runtime_->OsCall<SetWindowLongAFunction>("SetWindowLongA");
  // The steps share one window and build on each other, so their order matters. SetWindowLongA
  // returns the style before the call: 0 when the window becomes layered, WS_EX_LAYERED when that
  // is cleared. SetLayeredWindowAttributes returns 0 until the window is layered, and only
  // LWA_ALPHA changes the opacity, 220 giving 220 / 255 or about 0.86. Clearing the layered style
  // brings it back to 1.0.
  struct Step {
    const char* what;
    std::function<std::int32_t()> call;
    std::int32_t result;
    std::int32_t exStyle;
    double opacity;
  } steps[] = {
      {"not layered yet", [&] { return setLayered(h, 0, 220, LWA_ALPHA); }, 0, 0, 1.0},
      {"another index", [&] { return setLong(h, -16, WS_EX_LAYERED); }, 0, 0, 1.0},
      {"layered", [&] { return setLong(h, GWL_EXSTYLE, WS_EX_LAYERED); }, 0, WS_EX_LAYERED, 1.0},
      {"a colour key", [&] { return setLayered(h, 0, 220, LWA_COLORKEY); }, 1, WS_EX_LAYERED, 1.0},
      {"alpha 220", [&] { return setLayered(h, 0, 220, LWA_ALPHA); }, 1, WS_EX_LAYERED, 220.0 / 255},
      {"an unknown window", [&] { return setLong(h + 1000, GWL_EXSTYLE, 0); }, 0, WS_EX_LAYERED,
       220.0 / 255},
      {"no longer layered", [&] { return setLong(h, GWL_EXSTYLE, 0); }, WS_EX_LAYERED, 0, 1.0},
  };
  for (const auto& s : steps) {
    // Makes the call first; the two checks after it read the state that it left behind.
    EXPECT_EQ(s.call(), s.result) << s.what;
    EXPECT_EQ(host_->ExStyle(h), s.exStyle) << s.what;
    EXPECT_DOUBLE_EQ(host_->Find(h)->opacity, s.opacity) << s.what;
  }
}

struct FileCase {
  const char* what;
  const char* content;  // null: no file; "/": a directory
  bool exists;
  std::optional<std::uint32_t> count;
};

TEST(FormRuntimeFiles, FileExistsAndWholeFileRead) {
  const lingyin_test::TempDir temp("runtime_files");
  const fs::path& dir = temp.Path();
  // An empty file and a directory both exist, yet neither gives any bytes: the read answers with
  // nothing and not with a set of count 0.
  const FileCase cases[] = {{"a missing file", nullptr, false, std::nullopt},
                            {"an empty file", "", true, std::nullopt},
                            {"a directory", "/", true, std::nullopt},
                            {"a file of 5 bytes", "RIFF!", true, 5u}};
  int n = 0;
  for (const auto& c : cases) {
    // Each case has a path of its own, named 0, 1 and so on; for the missing file nothing is
    // created there.
    const fs::path onDisk = dir / std::to_string(n++);
    const std::string path = Utf8FromPath(onDisk);
    if (c.content && std::string(c.content) == "/") fs::create_directory(onDisk);
    else if (c.content) std::ofstream(onDisk) << c.content;
    EXPECT_EQ(FileExists(path), c.exists) << c.what;
    std::optional<ByteSet> bytes = ReadWholeFile(path);
    // Stops the test on a mismatch, since the lines below use the bytes and the expected count
    // without a further check.
    ASSERT_EQ(bytes.has_value(), c.count.has_value()) << c.what;
    if (!bytes) continue;
    EXPECT_EQ(bytes->Count(), *c.count) << c.what;
    std::uint32_t dims;
    // The block starts with a 32-bit number of dimensions, 1 for bytes in a single row, and Data
    // points to the content itself. Copying avoids reading raw bytes through an integer pointer.
    std::memcpy(&dims, bytes->Block(), 4);
    EXPECT_EQ(dims, 1u) << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->Data()), bytes->Count()), c.content);
  }
  EXPECT_FALSE(FileExists(""));
  // A count has 32 bits: a longer file (sparse here) is not read at all, rather than given
  // with a count that has wrapped round.
  const fs::path hugeOnDisk = dir / "huge";
  const std::string huge = Utf8FromPath(hugeOnDisk);
  // The file has to exist before resize_file can lengthen it.
  std::ofstream(hugeOnDisk).close();
  // 2^32 bytes is one more than a 32-bit count can hold and would wrap round to 0. The shift is
  // done in 64 bits, because shifting a 32-bit 1 by 32 places is undefined.
  fs::resize_file(hugeOnDisk, std::uint64_t{1} << 32);
  EXPECT_TRUE(FileExists(huge));
  EXPECT_FALSE(ReadWholeFile(huge).has_value());
}

TEST_F(FormRuntimeTest, SetExitRoutineReturnsTheOneBefore) {
  static int order = 0;
  // Each routine appends its digit to order, so a final 1 means that only the first one ran; the
  // second alone would leave 2, and both together 12 or 21.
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
  // The heading is there in each case, while the code and message parts appear only when there is
  // something to show. With code -7 and no message, the text ends after the blank line that
  // follows the code.
  for (const auto& c : cases)
    EXPECT_EQ(FatalReportText(c.code, c.message), c.text) << "message " << c.message;
}

// The ways a program ends, each in a child process with its real exit status.
class FormRuntimeEndTest : public FormRuntimeTest {
 protected:
  void SetUp() override {
    // The threadsafe style starts the test program anew for each child and runs this test up to
    // the exit statement, instead of going on from a bare fork. It has to be set before the first
    // EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FormRuntimeTest::SetUp();
    // Boxes are printed to the child's error output, which is what the EXPECT_EXIT patterns are
    // matched against.
    runtime_->SetMessageBoxService(&printing_);
  }
  PrintingBoxes printing_;
};

TEST_F(FormRuntimeEndTest, EndProgramRunsTheExitRoutineOnceThenEndsWithTheCode) {
  struct Case {
    int code;
    int status;
  } cases[] = {{0, 0}, {3, 3}, {-1, lingyin_test::kExitStatusOfMinusOne}};
  // A POSIX exit status keeps only the low 8 bits of the code, so -1 arrives as 255; the constant
  // stands for what the platform reports.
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
    // Changes one thing in a form that would otherwise load, so the failure can be traced to that
    // change. The last case leaves the form alone and makes the fake library refuse to create its
    // window.
    void (*spoil)(FormDescription&);
  } cases[] = {
      {"an unknown hosted kind", [](FormDescription& f) { f.components.back().hostedKind = "Nope"; }},
      {"a binding to a missing component", [](FormDescription& f) { f.bindings[1].component = "无"; }},
      {"two components of one name", [](FormDescription& f) { f.components[1].name = "按钮"; }},
      {"a failing hosted creation", [](FormDescription&) { fake::TheLog().failCreation = true; }},
  };
  for (const auto& c : cases) {
    // The pattern ends right after the box, so the exit routine must not print anything once the
    // box has been shown. In the flags, 8208 is MB_ICONHAND, 16, plus MB_TASKMODAL, 8192. The line
    // ends inside the text are printed as a visible backslash and letter, hence the fourfold
    // backslashes.
    EXPECT_EXIT(
        {
          runtime_->SetExitRoutine([] { std::fprintf(stderr, "exit routine\n"); });
          FormDescription f = TestForm(&Ignore);
          c.spoil(f);
          runtime_->LoadWindow(f);
        },
        ::testing::ExitedWithCode(lingyin_test::kExitStatusOfMinusOne),
        "box caption=\\[错误\\] flags=8208 text=\\[运行时出错!\\\\r\\\\n\\\\r\\\\n"
        "错误信息：载入启动窗口失败\\\\r\\\\n\\]\n$")
        << c.what;
  }
}

TEST_F(FormRuntimeEndTest, ASettingThatDoesNotExistIsFatal) {
  struct Case {
    const char* what;
    // The lambdas capture nothing and so convert to plain function pointers. They work on the form
    // that the child loads just before the call.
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
    // The pattern has no anchors, so the message needs only to occur somewhere in the printed box.
    EXPECT_EXIT(
        {
          Load();
          c.use();
        },
        ::testing::ExitedWithCode(lingyin_test::kExitStatusOfMinusOne), c.message)
        << c.what;
  }
}

class NoLayeringTest : public FormRuntimeEndTest {
 protected:
  ProgramSetup MakeSetup() override {
    OsCallTable calls = User32Calls();
    // Removes the entry from a local copy of the table, so other fixtures still get the full one.
    std::erase_if(calls, [](const OsCallEntry& e) { return e.name == "SetLayeredWindowAttributes"; });
    return {{&fake::Library()}, calls};
  }
};

// The word started is printed after the form has loaded and another call has been bound, and the
// box must follow it directly. A runtime that bound its calls up front would fail before that
// line.
TEST_F(NoLayeringTest, AMissingCallIsBoundOnlyWhenMadeAndIsFatalNamingIt) {
  EXPECT_EXIT(
      {
        Load();
        runtime_->OsCall<SetWindowLongAFunction>("SetWindowLongA");
        std::fprintf(stderr, "started\n");
        runtime_->OsCall<SetLayeredWindowAttributesFunction>("SetLayeredWindowAttributes");
      },
      ::testing::ExitedWithCode(lingyin_test::kExitStatusOfMinusOne),
      "started\nbox caption=\\[错误\\] flags=8208 text=\\[运行时出错!\\\\r\\\\n\\\\r\\\\n"
      "错误信息：无法找到指定DLL库文件中的输出命令“SetLayeredWindowAttributes”\\\\r\\\\n\\]\n$");
}

}  // namespace
