// The form runtime on the Win32 host, under Wine or on Windows: the window and its controls as
// loaded, settings as the controls show them, clicks, timers, painting, the loop, the real
// user32 calls of the named-call table, the link drawn by us and the system's message box.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/form_runtime.h"
#include "runtime/win32_host.h"
#include "runtime/win32_link.h"
#include "runtime/win32_text.h"
#include "tests/runtime/fake_library.h"
#include "tests/runtime/test_form.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#undef MessageBox  // the runtime's own, not the system's A/W pair

namespace fs = std::filesystem;
using namespace runtime;
using namespace runtime_test;

namespace {

// On this host a runtime handle is the HWND's own value, so a cast is enough and 0 becomes a null
// window.
HWND Hwnd(WindowHandle h) { return reinterpret_cast<HWND>(h); }

// Text beyond 255 characters is cut. A null window, such as GetFocus() gives when nothing has the
// focus, yields an empty string.
std::string TextOf(HWND w) {
  wchar_t text[256] = {};
  GetWindowTextW(w, text, 256);
  return Utf8(text);
}

std::string ClassOf(HWND w) {
  wchar_t name[64] = {};
  GetClassNameW(w, name, 64);
  return Utf8(name);
}

// The form's children from the top of the stacking order down.
std::vector<HWND> ChildrenTopFirst(HWND form) {
  std::vector<HWND> children;
  // GW_CHILD gives the topmost child and GW_HWNDNEXT the one below it. Collecting them first lets
  // callers change windows without disturbing the walk.
  for (HWND c = GetWindow(form, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
    children.push_back(c);
  return children;
}

bool g_windowHiddenAtCreation = false;
// Runs as the creation-finished handler. It takes no argument, so it looks the window up by name.
void NoteCreation() {
  g_windowHiddenAtCreation = !IsWindowVisible(Hwnd(GetWindowHandle(kTestWindow)));
}

// Runs the message loop for a while.
void Pump(int milliseconds) {
  const DWORD end = GetTickCount() + static_cast<DWORD>(milliseconds);
  MSG msg;
  // The signed difference survives the wrap of the tick counter: with an end of 16 and a present
  // count of 4294967280, the subtraction gives 32 ms left.
  while (static_cast<int>(end - GetTickCount()) > 0) {
    // The null window takes in messages for all of this thread's windows. Nothing here passes
    // through the dialog manager, so Tab does not move the focus in this loop; TabFrom does that.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(5);
  }
}

// Gives each test a new runtime on a real Win32Host, with boxes recorded instead of shown. Loading
// the form is left to the test, because some need another form or another box service.
class Win32HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log and the counts outlive a test, so they are cleared before a new runtime can add to
    // them.
    fake::TheLog() = {};
    TheCounts() = {};
    g_windowHiddenAtCreation = false;
    // MakeSetup is virtual and a subclass replaces it. That works from SetUp because the whole
    // object exists by then; from the fixture's constructor the base version would run.
    runtime_ = std::make_unique<FormRuntime>(std::make_unique<Win32Host>(), MakeSetup());
    runtime_->SetMessageBoxService(&boxes_);
  }
  // Destroys the runtime while the box service it points to still exists. Left to the destructors,
  // boxes_ would go before runtime_, and so would a service held by a subclass.
  void TearDown() override { runtime_.reset(); }
  virtual ProgramSetup MakeSetup() { return {{&fake::Library()}, User32Calls()}; }

  Win32Host& Host() { return static_cast<Win32Host&>(runtime_->GetHost()); }
  void Load() { runtime_->LoadWindow(TestForm(&NoteCreation)); }
  HWND Form() { return Hwnd(GetWindowHandle(kTestWindow)); }
  // A control by its window text, or by its class when it shows none.
  HWND Child(const std::string& textOrClass) {
    // Takes the first match from the top. A caption changed by a test must be looked up under its
    // new text.
    for (HWND c : ChildrenTopFirst(Form()))
      if (TextOf(c) == textOrClass || ClassOf(c) == textOrClass) return c;
    // Records a failure but does not stop the test, so the caller carries on with a null window.
    ADD_FAILURE() << "no child " << textOrClass;
    return nullptr;
  }

  std::unique_ptr<FormRuntime> runtime_;
  RecordingBoxes boxes_;
};

TEST_F(Win32HostTest, StartUpMakesTheProgramsDirectoryCurrent) {
  const fs::path program = Host().ProgramFile();
  EXPECT_EQ(program.extension(), ".exe");
  EXPECT_EQ(fs::current_path(), program.parent_path());
}

TEST_F(Win32HostTest, TheMusicFolderIsTheUsersKnownFolder) {
  PWSTR known = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Music, 0, nullptr, &known)));
  const fs::path music = known;
  // The shell allocates the string and the caller has to free it, which is why it is copied into a
  // path first.
  CoTaskMemFree(known);
  // The account may name a music folder that is not on disk; the comparison is made only where it
  // exists.
  if (!fs::is_directory(music)) GTEST_SKIP() << "no music folder " << Utf8(music.native());
  EXPECT_EQ(Host().MusicFolder(), music);
}

TEST_F(Win32HostTest, TheWindowHasItsClientSizeStylesAndCentredPosition) {
  Load();
  HWND w = Form();
  ASSERT_NE(w, nullptr);
  RECT client, frame;
  // A client rectangle starts at 0, 0, so its right and bottom are the width and height: 248 - 6 =
  // 242 and 98 - 31 = 67.
  GetClientRect(w, &client);
  GetWindowRect(w, &frame);
  EXPECT_EQ(client.right, 242) << "248 x 98 less the frame and title bar it was made for";
  EXPECT_EQ(client.bottom, 67);
  const LONG style = GetWindowLongW(w, GWL_STYLE);
  EXPECT_FALSE(style & WS_THICKFRAME) << "fixed border";
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(TextOf(w), "测试");
  EXPECT_TRUE(IsWindowVisible(w));
  // The real frame may be thicker or thinner than the 6 and 31 allowed for above, so centring is
  // worked out from the measured outer size, not from 248 x 98. An outer width of 248 on a
  // 1024-wide screen would put the left edge at 388.
  EXPECT_EQ(frame.left, (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2);
  EXPECT_EQ(frame.top, (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2);
}

TEST_F(Win32HostTest, CreationFinishedRunsBeforeTheWindowIsShown) {
  Load();
  EXPECT_TRUE(g_windowHiddenAtCreation);
}

TEST_F(Win32HostTest, ComponentsAreStackedInCreationOrderTheFirstOnTop) {
  Load();
  std::vector<std::string> stacking;
  // A drop-down list's window text can be that of its selected item, so the selector is listed by
  // class. Other children go by their text.
  for (HWND c : ChildrenTopFirst(Form()))
    stacking.push_back(ClassOf(c) == "ComboBox" || TextOf(c).empty() ? ClassOf(c) : TextOf(c));
  // The same order as the form's components, by caption instead of name; the dialog and the two
  // timers have no child window.
  const std::vector<std::string> expected = {"录音", "回放", "保存", "ComboBox", "采样率:", "假"};
  ASSERT_EQ(stacking.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(stacking[i], expected[i]) << "position " << i << " from the top";
}

TEST_F(Win32HostTest, StoredVisibleAndDisabledFlagsApplyAndNeverShownKindsStayHidden) {
  Load();
  EXPECT_TRUE(IsWindowVisible(Child("录音")));
  // The button type is a number in the low bits, not a set of flags, so it is masked out and
  // compared whole.
  EXPECT_EQ(GetWindowLongW(Child("录音"), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  EXPECT_EQ(GetWindowLongW(Child("保存"), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
  EXPECT_FALSE(IsWindowEnabled(Child("回放")));
  EXPECT_FALSE(IsWindowVisible(Child("ComboBox")));
  // The combo box type is a two-bit number as well: CBS_DROPDOWNLIST is 3 and shares bits with
  // both CBS_SIMPLE (1) and CBS_DROPDOWN (2), so testing a single bit could not tell them apart.
  EXPECT_EQ(GetWindowLongW(Child("ComboBox"), GWL_STYLE) & 3, CBS_DROPDOWNLIST);
  EXPECT_FALSE(IsWindowVisible(Child("采样率:")));
  ASSERT_EQ(fake::TheLog().creations.size(), 1u);
  EXPECT_FALSE(IsWindowVisible(Child("假"))) << "a hosted instance's window is never shown";
}

// Tab as the message loop hands it to the dialog manager, from the control with the focus.
std::string TabFrom(HWND form) {
  MSG tab{};
  tab.hwnd = GetFocus();
  tab.message = WM_KEYDOWN;
  tab.wParam = VK_TAB;
  // The message is never queued; the dialog manager acts on it directly and moves the focus before
  // it returns, so GetFocus() below sees the result.
  IsDialogMessageW(form, &tab);
  return TextOf(GetFocus());
}

TEST_F(Win32HostTest, TheFocusStartsAtTheFirstTabStopAndTabFollowsTheCreationOrder) {
  runtime_->LoadWindow(TestFormWithTwoTabStops(&NoteCreation));
  // The form has to be in front and have the focus before it can hand the focus to a control;
  // pumping lets the messages this raises arrive.
  SetForegroundWindow(Form());
  SetFocus(Form());
  Pump(100);
  EXPECT_EQ(TextOf(GetFocus()), "录音") << "the first enabled tab stop, as in the Qt window";
  // 回放 is disabled and the selector hidden: Tab passes over both and comes round again.
  for (const char* next : {"保存", "录音", "保存"}) EXPECT_EQ(TabFrom(Form()), next);
  // The last Tab left the focus on 保存, so getting it back shows that the form remembers the
  // control instead of starting again at the first stop.
  SetFocus(Form());
  EXPECT_EQ(TextOf(GetFocus()), "保存") << "the form hands the focus back to the control";
}

TEST_F(Win32HostTest, SettingsReachTheControls) {
  Load();
  WriteText("按钮", Setting::Caption, "暂停");
  EXPECT_EQ(TextOf(Child("暂停")), "暂停");
  WriteText("标签", Setting::Caption, "声道:");
  EXPECT_NE(Child("声道:"), nullptr);
  WriteText(kTestWindow, Setting::Caption, "翎音【正在录音】");
  EXPECT_EQ(TextOf(Form()), "翎音【正在录音】");
  HWND combo = Child("ComboBox");
  // Out-of-range writes end in two ways: above the four items the last one, index 3, is selected,
  // while a negative number clears the selection, which both the control and the setting report as
  // -1.
  WriteInteger("组合框", Setting::Selection, 7);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3);
  WriteInteger("组合框", Setting::Selection, -5);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(ReadInteger("组合框", Setting::Selection), -1);
  WriteBool("组合框", Setting::Visible, true);
  EXPECT_TRUE(IsWindowVisible(combo));
  WriteBool("按钮", Setting::Disabled, true);
  EXPECT_FALSE(IsWindowEnabled(Child("暂停")));
  // CB_SETCURSEL sends the parent no change notice, so the read gives 1 only if it asks the
  // control itself.
  SendMessageW(combo, CB_SETCURSEL, 1, 0);
  EXPECT_EQ(ReadInteger("组合框", Setting::Selection), 1) << "the user's choice reads back";
}

TEST_F(Win32HostTest, AlwaysOnTopWritesLeaveTheWindowShownAndInPlace) {
  Load();
  RECT before, after;
  GetWindowRect(Form(), &before);
  WriteBool(kTestWindow, Setting::AlwaysOnTop, false);
  EXPECT_FALSE(GetWindowLongW(Form(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(IsWindowVisible(Form()));
  WriteBool(kTestWindow, Setting::AlwaysOnTop, true);
  EXPECT_TRUE(GetWindowLongW(Form(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  GetWindowRect(Form(), &after);
  // Compares all four edges, so a change of size would fail as well as a move.
  EXPECT_TRUE(EqualRect(&before, &after));
}

TEST_F(Win32HostTest, ClicksReachTheirHandlerAndDisabledButtonsIgnoreThem) {
  Load();
  // A sent message returns only after it has been handled, so the handler has run before the count
  // is read and no message loop is needed.
  SendMessageW(Child("录音"), BM_CLICK, 0, 0);
  SendMessageW(Child("回放"), BM_CLICK, 0, 0);
  EXPECT_EQ(TheCounts().clicks, 1);
  // Both buttons share one handler; the count rising to 2 shows that being disabled was all that
  // held the second click back.
  WriteBool("灰按钮", Setting::Disabled, false);
  SendMessageW(Child("回放"), BM_CLICK, 0, 0);
  EXPECT_EQ(TheCounts().clicks, 2);
}

TEST_F(Win32HostTest, AFileErrorLeavingAClickIsShownAndTheProgramGoesOn) {
  Load();
  // The handler of 保存 throws a CFileException. That SendMessageW returns here at all shows the
  // exception stopped inside the runtime, which turned it into a box for boxes_.
  SendMessageW(Child("保存"), BM_CLICK, 0, 0);
  ASSERT_EQ(boxes_.shown.size(), 1u) << Describe(boxes_.shown);
  EXPECT_EQ(boxes_.shown[0].caption, "错误");
  EXPECT_NE(boxes_.shown[0].text.find("录音.mp3"), std::string::npos) << Describe(boxes_.shown);
}

TEST_F(Win32HostTest, OnlyTheTimerWithABoundHandlerIsArmedAndItTicks) {
  Load();
  // Two timers are described, but 时钟 has no tick handler and must not use a system timer.
  EXPECT_EQ(Host().ArmedTimers(GetWindowHandle(kTestWindow)), 1u);
  // WM_TIMER is delivered only through the message loop. Windows timers are coarser than the 1 ms
  // period asked for, so the check is for some ticks and not for a number.
  Pump(100);
  EXPECT_GT(TheCounts().ticks, 0);
}

TEST_F(Win32HostTest, AHostedInstancesWindowPaintsThroughItsObject) {
  Load();
  HWND hosted = Child("假");
  // Shown here by the test itself, without activating it, because the runtime keeps a hosted
  // window hidden.
  ShowWindow(hosted, SW_SHOWNA);
  HDC screen = GetDC(hosted);
  HDC memory = CreateCompatibleDC(screen);
  // Made from the screen's context: a new memory context holds a 1 x 1 monochrome bitmap, and one
  // compatible with that would lose the colour.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 26, 26);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // Asks the window to draw its client area into the given context, so the result does not depend
  // on what covers it on the screen. The bitmap is 26 x 26, the component's size, with its middle
  // at (13, 13).
  SendMessageW(hosted, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
  const COLORREF centre = GetPixel(memory, 13, 13);
  // A bitmap cannot be deleted while it is selected, so the former one goes back first. The
  // created context is then deleted, and the borrowed one released.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(hosted, screen);
  EXPECT_EQ(centre, static_cast<COLORREF>(fake::kFakeFill));
}

TEST_F(Win32HostTest, ClosingTheLastWindowEndsTheLoopAndTheInstanceReportsItselfGone) {
  Load();
  // Posted, not sent, so that the close waits in the queue until Run handles it and its loop is
  // what ends.
  PostMessageW(Form(), WM_CLOSE, 0, 0);
  EXPECT_EQ(runtime_->Run(), 0);
  EXPECT_EQ(fake::TheLog().goneNotices, 1);
  EXPECT_EQ(fake::TheLog().instancesAlive, 0);
  EXPECT_EQ(GetWindowHandle(kTestWindow), 0u);
}

TEST_F(Win32HostTest, NamedCallsAreUser32sOwnAndMakeTheWindowLayered) {
  Load();
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto* setLong = runtime_->OsCall<SetWindowLongAFunction>("SetWindowLongA");
  auto* setLayered =
      runtime_->OsCall<SetLayeredWindowAttributesFunction>("SetLayeredWindowAttributes");
  // On this host the table must hand out the system's own functions, so the pointers are compared
  // with what GetProcAddress finds under the same names.
  EXPECT_EQ(reinterpret_cast<void*>(setLong),
            reinterpret_cast<void*>(GetProcAddress(user32, "SetWindowLongA")));
  EXPECT_EQ(reinterpret_cast<void*>(setLayered),
            reinterpret_cast<void*>(GetProcAddress(user32, "SetLayeredWindowAttributes")));
  const WindowHandle h = GetWindowHandle(kTestWindow);
  // Replaces the whole extended style, so bits not passed here are dropped. It has to come first:
  // alpha can be set only on a layered window.
  setLong(h, GWL_EXSTYLE, WS_EX_LAYERED);
  EXPECT_TRUE(GetWindowLongW(Form(), GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_NE(setLayered(h, 0, 220, LWA_ALPHA), 0);
  BYTE alpha = 0;
  DWORD flags = 0;
  // Reads alpha and flags back from the system, so the check does not rest on the return value
  // alone. The colour key is not wanted, hence the null.
  ASSERT_TRUE(GetLayeredWindowAttributes(Form(), nullptr, &alpha, &flags));
  EXPECT_EQ(alpha, 220);
  EXPECT_EQ(flags, static_cast<DWORD>(LWA_ALPHA));
}

TEST_F(Win32HostTest, TheLinkHoldsTheMouseWhileHoveredWithTheHandAndItsColours) {
  FormDescription form = TestForm(&NoteCreation);
  ComponentDescription link;
  link.name = "链接";
  link.kind = Kind::HyperLinker;
  link.left = 16, link.top = 41, link.width = 208, link.height = 26;
  link.text = "=翎音多媒体工作室=";
  link.textColour = RGB(0, 0, 0);
  link.backColour = RGB(255, 168, 255);
  link.font = {"宋体", -14};
  link.address = "https://lingyin.example.org/";
  // Put first so that it lies on top: the link spans x 16 to 224 and overlaps the hosted window,
  // which starts at 215 on the same rows.
  form.components.insert(form.components.begin(), link);
  runtime_->LoadWindow(form);
  HWND l = Child("=翎音多媒体工作室=");
  ASSERT_TRUE(IsLinkWindow(l));
  EXPECT_EQ(LinkTextColour(l), RGB(0, 0, 0));
  // The coordinates are relative to the link, which is 208 x 26, so (100, 13) lies inside it and
  // (300, 13), used below, past its right edge.
  SendMessageW(l, WM_MOUSEMOVE, 0, MAKELPARAM(100, 13));
  EXPECT_TRUE(LinkIsHovered(l));
  // The capture is what lets the link see the pointer leave. Without it, moves beyond the edge
  // would go to another window and the hover colour would stay.
  EXPECT_EQ(GetCapture(), l);
  EXPECT_EQ(LinkTextColour(l), RGB(51, 153, 255));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  SendMessageW(l, WM_MOUSEMOVE, 0, MAKELPARAM(300, 13));
  EXPECT_FALSE(LinkIsHovered(l));
  EXPECT_NE(GetCapture(), l);
  EXPECT_EQ(LinkTextColour(l), RGB(0, 0, 0));
  // Hovering alone must not mark the link as visited.
  EXPECT_FALSE(LinkIsVisited(l));
}

TEST(AssociatedCommandLine, FillsInTheQuotedAddressWhereverTheCommandWantsIt) {
  // The space in the address is deliberate test data: only quotes keep it a single argument.
  const wchar_t* address = L"https://lingyin.example.org/a b";
  // Each row ends with the address in exactly one pair of quotes: a bare %1 gains them, a quoted
  // %1 or %L keeps its own, and a command with no placeholder has the quoted address appended
  // after a space.
  struct Case {
    const wchar_t* command;
    const wchar_t* line;
  } cases[] = {
      {L"\"C:\\b\\browser.exe\" %1", L"\"C:\\b\\browser.exe\" \"https://lingyin.example.org/a b\""},
      {L"\"C:\\b\\browser.exe\" \"%1\"", L"\"C:\\b\\browser.exe\" \"https://lingyin.example.org/a b\""},
      {L"C:\\b\\browser.exe -nohome \"%L\"", L"C:\\b\\browser.exe -nohome \"https://lingyin.example.org/a b\""},
      {L"\"C:\\b\\browser.exe\"", L"\"C:\\b\\browser.exe\" \"https://lingyin.example.org/a b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(AssociatedCommandLine(c.command, address), c.line);
  EXPECT_EQ(AssociatedCommandLine(L"b.exe %1", L"x\"y"), L"b.exe \"x%22y\"")
      << "a quote in the address cannot end the argument";
}

TEST_F(Win32HostTest, TheSystemBoxHasTheStopIconOneOkNoOwnerAndStaysOnTop) {
  // With no service set, the system's own box appears. The form is loaded so that there is a
  // window for the box to disable.
  runtime_->SetMessageBoxService(nullptr);
  Load();
  struct Seen {
    bool found = false;
    bool topmost = false;
    bool owned = true;
    bool formDisabled = false;
    bool stopIcon = false;
    int buttons = 0;
    std::string text;
  };
  // A timer callback is a plain function pointer, so the lambda can capture nothing and shares its
  // findings through statics. They keep their values if the test is repeated in one process, hence
  // the reset below.
  static Seen seen;
  static HWND form;
  seen = {};
  form = Form();
  // MessageBox blocks, so the timer is set beforehand and fires from the box's own message loop.
  // It belongs to no window and repeats every 200 ms until the box is found, then stops itself.
  SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR id, DWORD) {
    // #32770 is the window class of system dialogs; the caption tells this one from others.
    HWND box = FindWindowW(L"#32770", Wide("提示:").c_str());
    if (box == nullptr) return;
    KillTimer(nullptr, id);
    seen.found = true;
    seen.topmost = (GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    seen.owned = GetWindow(box, GW_OWNER) != nullptr;
    seen.formDisabled = !IsWindowEnabled(form);
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      if (ClassOf(c) == "Button") ++seen.buttons;
      // The kind of a static control is a masked number, like a button's. The icon control is
      // compared with the shared stop icon, and any other static with text is the message.
      if (ClassOf(c) == "Static" && (GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
        seen.stopIcon = SendMessageW(c, STM_GETICON, 0, 0) ==
                        reinterpret_cast<LRESULT>(LoadIconW(nullptr, IDI_HAND));
      else if (ClassOf(c) == "Static" && !TextOf(c).empty())
        seen.text = TextOf(c);
    }
    // Answers as the OK button would. It is posted so that this callback finishes before the box
    // begins to close.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(runtime::MessageBox("启动失败,请重新运行。", "提示:", 16), IDOK);
  ASSERT_TRUE(seen.found);
  EXPECT_TRUE(seen.topmost) << "a box beneath a topmost window could not be read";
  EXPECT_FALSE(seen.owned);
  EXPECT_TRUE(seen.formDisabled) << "application-modal";
  EXPECT_TRUE(seen.stopIcon);
  EXPECT_EQ(seen.buttons, 1);
  EXPECT_EQ(seen.text, "启动失败,请重新运行。");
}

// A call that user32 lacks, in a child process with its real exit status.
class MissingCallTest : public Win32HostTest {
 protected:
  void SetUp() override {
    // The threadsafe style starts the test program again for the child process, which therefore
    // runs this SetUp itself and has its own runtime, form and box service.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Win32HostTest::SetUp();
    // Replaces boxes_, set by the base class: boxes recorded in the child's memory would be lost
    // to the parent, while stderr is captured and matched.
    runtime_->SetMessageBoxService(&printing_);
  }
  ProgramSetup MakeSetup() override {
    OsCallTable calls = User32Calls();
    // Has no ready function, only a finder that searches user32, so the name can be found missing
    // only when the finder is used.
    calls.push_back({"SetLayeredWindowAttributesEx", nullptr, User32Finder()});
    return {{&fake::Library()}, calls};
  }
  PrintingBoxes printing_;
};

TEST_F(MissingCallTest, ANameUser32LacksIsFatalNamingItWhenTheCallIsMade) {
  // The child's stderr must match to its end. The "started" line proves that loading the form and
  // fetching a name user32 does have both passed, so a missing name is fatal when asked for and
  // not at start-up. Flags 8208 are 8192 + 16, MB_TASKMODAL with the stop icon. The doubled
  // backslashes match the visible \r\n that PrintingBoxes writes in place of line breaks.
  EXPECT_EXIT(
      {
        Load();
        runtime_->OsCall<SetLayeredWindowAttributesFunction>("SetLayeredWindowAttributes");
        std::fprintf(stderr, "started\n");
        runtime_->OsCall<SetLayeredWindowAttributesFunction>("SetLayeredWindowAttributesEx");
      },
      ::testing::ExitedWithCode(-1),
      "started\nbox caption=\\[错误\\] flags=8208 text=\\[运行时出错!\\\\r\\\\n\\\\r\\\\n"
      "错误信息：无法找到指定DLL库文件中的输出命令“SetLayeredWindowAttributesEx”\\\\r\\\\n\\]\n$");
}

}  // namespace
