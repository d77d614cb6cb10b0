// The component library as the form runtime sees it: set-up entry, interface query, creation,
// the requests through the notification function, and the six commands on argument records.
// None of these touch a device.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "recorder/wave_record_library.h"
#include "recorder/wave_record_wnd.h"
#include "runtime/core/arg_record.h"
#include "runtime/core/exceptions.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using runtime::ArgRecord;
using lingyin_test::TempDir;
using lingyin_test::ReadFile;
using lingyin_test::WriteFile;
using lingyin_test::Le32At;
using lingyin_test::Le16At;

// What a form runtime keeps of hosted instances, and every request it received.
struct FakeRuntime {
  // Keyed by window id, then unit id. The pointers are not owned here: DestroyWindow deletes the
  // instance, and the "instance gone" request it sends drops the entry.
  std::map<std::pair<std::uint32_t, std::uint32_t>, runtime::CWnd*> instances;
  // One row per request, as {request, p1, p2} in order of arrival, so back() is the latest one.
  std::vector<std::vector<std::uintptr_t>> requests;
};
// The notification function is a plain function pointer with no context argument, so it reaches
// the current test's runtime through this global. It is set only between SetUp and TearDown, and
// Notify dereferences it unchecked.
FakeRuntime* g_runtime = nullptr;

// Logs the request first, then answers it: a find returns the instance pointer as an integer, or 0
// when the id pair is not registered. A gone request erases the entry, and other requests just get
// 0.
std::intptr_t Notify(int request, std::uintptr_t p1, std::uintptr_t p2) {
  g_runtime->requests.push_back({static_cast<std::uintptr_t>(request), p1, p2});
  const auto key = std::make_pair(static_cast<std::uint32_t>(p1), static_cast<std::uint32_t>(p2));
  if (request == runtime::kRequestFindInstance) {
    auto it = g_runtime->instances.find(key);
    return it == g_runtime->instances.end() ? 0 : reinterpret_cast<std::intptr_t>(it->second);
  }
  if (request == runtime::kRequestInstanceGone) g_runtime->instances.erase(key);
  return 0;
}

// Finds nothing, ever. If the library took this function in place of Notify, the next command
// would fail to locate its unit and give 0.
std::intptr_t OtherNotify(int, std::uintptr_t, std::uintptr_t) { return 0; }

const runtime::UnitKind& Kind() { return recorder::WaveRecordLibrary().kinds[0]; }

// Looks the command up by exact name in the kind's table and gives null when there is none, so a
// caller that skips the null check must pass a name the table holds.
runtime::CommandFunction Command(const char* name) {
  const runtime::UnitKind& kind = Kind();
  for (std::size_t i = 0; i < kind.commandCount; ++i)
    if (std::strcmp(kind.commands[i].name, name) == 0) return kind.commands[i].function;
  return nullptr;
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_runtime = &runtime_;
    ASSERT_EQ(recorder::WaveRecordLibrary().setup(runtime::kSetupCode, &Notify), 0);
  }
  void TearDown() override {
    // Walks a copy of the map, because each DestroyWindow comes back through Notify, which erases
    // from runtime_.instances and would invalidate an iterator into it. The global is cleared only
    // afterwards, since those requests still need it.
    for (auto& [key, wnd] : std::map(runtime_.instances)) wnd->DestroyWindow();
    g_runtime = nullptr;
  }

  // Creates a unit through the library's own entry and registers it, as commands find their unit
  // only by asking Notify for the id pair. A failed creation is returned as null and not
  // registered.
  runtime::CWnd* CreateUnit(std::uint32_t windowId, std::uint32_t unitId) {
    auto create = reinterpret_cast<runtime::CreateFunction>(Kind().query(runtime::kInterfaceCreate));
    runtime::CWnd* wnd = create(0, 0, 10, 20, 32, 32, windowId, unitId);
    if (wnd) runtime_.instances[{windowId, unitId}] = wnd;
    return wnd;
  }

  // Runs a command the way the form runtime does: a zeroed result, record 0 naming the unit.
  ArgRecord Call(const char* name, std::vector<ArgRecord> args, std::uint32_t windowId = 7,
                 std::uint32_t unitId = 3) {
    // The caller lists only the command's own arguments. With the unit's record in front, the
    // three of SetFormat arrive as a count of 4.
    args.insert(args.begin(), ArgRecord::Instance(windowId, unitId));
    ArgRecord result{};
    runtime::CommandFunction f = Command(name);
    EXPECT_NE(f, nullptr) << "no command named " << name;
    // The check above does not end the function, as gtest's fatal assertions cannot be used where
    // a value is returned, so a missing command must be skipped here.
    if (f) f(&result, static_cast<int>(args.size()), args.data());
    return result;
  }

  FakeRuntime runtime_;
  TempDir dir_;
};

TEST_F(LibraryTest, SetupTakesOnlyCodeOneAndKeepsTheFirstFunction) {
  EXPECT_EQ(recorder::WaveRecordLibrary().setup(0, &OtherNotify), -1);
  EXPECT_EQ(recorder::WaveRecordLibrary().setup(2, &OtherNotify), -1);
  ASSERT_NE(CreateUnit(7, 3), nullptr);
  // Still the runtime's function: the command finds its instance through it.
  EXPECT_EQ(Call("StopRecording", {}).value, 1u);
  // The last request being a find for 7 and 3 shows that the refused set-up calls left Notify in
  // use.
  EXPECT_EQ(runtime_.requests.back(),
            (std::vector<std::uintptr_t>{runtime::kRequestFindInstance, 7, 3}));
}

// The six commands of the controller's walk, then those that ask after the take's device and
// what it lost.
TEST_F(LibraryTest, TheKindIsWaveRecordWithItsCommandsAndCreationAsItemOne) {
  ASSERT_EQ(recorder::WaveRecordLibrary().kindCount, 1u);
  EXPECT_STREQ(Kind().chineseName, "录音");
  EXPECT_STREQ(Kind().englishName, "WaveRecord");
  const char* names[] = {"SetFormat",     "StartRecording", "PauseRecording", "ResumeRecording",
                         "StopRecording", "SaveRecording",  "CheckDevice",    "LostMilliseconds"};
  // Fatal on a mismatch, because the loop below indexes the command table by the length of this
  // list.
  ASSERT_EQ(Kind().commandCount, std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) EXPECT_STREQ(Kind().commands[i].name, names[i]);
  EXPECT_NE(Kind().query(runtime::kInterfaceCreate), nullptr);
  for (int item : {0, 2, 3, -1, 1000}) EXPECT_EQ(Kind().query(item), nullptr) << "item " << item;
}

TEST_F(LibraryTest, CreationGivesAnInstanceThatReportsItselfGone) {
  // The two ids differ and use their upper 16 bits, so swapped or truncated ids would show.
  runtime::CWnd* wnd = CreateUnit(0x11223344u, 0x55667788u);
  ASSERT_NE(wnd, nullptr);
  auto* unit = dynamic_cast<recorder::CWaveRecordWnd*>(wnd);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->WindowId(), 0x11223344u);
  EXPECT_EQ(unit->UnitId(), 0x55667788u);
  wnd->DestroyWindow();  // deletes the instance
  // From here wnd and unit dangle; only what the runtime recorded may be looked at.
  EXPECT_EQ(runtime_.requests.back(), (std::vector<std::uintptr_t>{runtime::kRequestInstanceGone,
                                                                    0x11223344u, 0x55667788u}));
  EXPECT_TRUE(runtime_.instances.empty());
}

// Records what the component asks of the window host; hands out `handle` (0: creation fails).
struct RecordingHost : runtime::WindowHost {
  // Installs itself as the window host for its own lifetime, and the destructor puts back none.
  // Declare it before creating the window it is to serve.
  explicit RecordingHost(runtime::WindowHandle h) : handle(h) { runtime::SetWindowHost(this); }
  ~RecordingHost() override { runtime::SetWindowHost(nullptr); }
  runtime::WindowHandle CreateChild(runtime::CWnd*, runtime::WindowHandle parent, std::uint32_t s,
                                    int x, int y, int w, int h) override {
    created.push_back({parent, s, static_cast<std::uintptr_t>(x), static_cast<std::uintptr_t>(y),
                       static_cast<std::uintptr_t>(w), static_cast<std::uintptr_t>(h)});
    return handle;
  }
  void Destroy(runtime::WindowHandle h) override { destroyed.push_back(h); }
  runtime::WindowHandle handle;
  std::vector<std::vector<std::uintptr_t>> created;
  std::vector<runtime::WindowHandle> destroyed;
};

TEST_F(LibraryTest, TheWindowIsABorderedChildOfTheGivenParent) {
  RecordingHost host(0x99);
  auto create = reinterpret_cast<runtime::CreateFunction>(Kind().query(runtime::kInterfaceCreate));
  // Created directly rather than through CreateUnit, so the map never holds it and TearDown will
  // not destroy it; the test has to do so itself.
  runtime::CWnd* wnd = create(runtime::WS_VISIBLE, 0x42, 1, 2, 30, 40, 5, 6);
  ASSERT_NE(wnd, nullptr);
  // The caller passes only WS_VISIBLE; the other three bits are added by the component.
  const std::uintptr_t style =
      runtime::WS_VISIBLE | runtime::WS_CHILD | runtime::WS_CLIPSIBLINGS | runtime::WS_BORDER;
  EXPECT_EQ(host.created, (std::vector<std::vector<std::uintptr_t>>{{0x42, style, 1, 2, 30, 40}}));
  EXPECT_EQ(wnd->GetSafeHwnd(), 0x99u);
  wnd->DestroyWindow();
  EXPECT_EQ(host.destroyed, (std::vector<runtime::WindowHandle>{0x99}));
  EXPECT_EQ(runtime_.requests.back(),
            (std::vector<std::uintptr_t>{runtime::kRequestInstanceGone, 5, 6}));
}

TEST_F(LibraryTest, AWindowThatCannotBeCreatedGivesNoInstance) {
  RecordingHost host(0);
  auto create = reinterpret_cast<runtime::CreateFunction>(Kind().query(runtime::kInterfaceCreate));
  EXPECT_EQ(create(0, 0x42, 0, 0, 32, 32, 5, 6), nullptr);
  // The host was asked once, so the null comes from its 0 handle and not from an earlier refusal.
  EXPECT_EQ(host.created.size(), 1u);
}

// The words of each record as the commands read them.
TEST_F(LibraryTest, ArgumentRecordsCarryTheirTypeCodesAndWords) {
  const ArgRecord instance = ArgRecord::Instance(0xAABBCCDDu, 0x01020304u);
  EXPECT_EQ(instance.Low(), 0xAABBCCDDu);
  EXPECT_EQ(instance.High(), 0x01020304u);
  EXPECT_EQ(ArgRecord::OfInteger(-1).type, 0x80000301u);
  EXPECT_EQ(ArgRecord::OfInteger(-1).Integer(), -1);
  EXPECT_EQ(ArgRecord::OfBoolean(true).type, 0x80000002u);
  EXPECT_EQ(ArgRecord::OfBoolean(true).Low(), 1u);
  const char* text = "录音.mp3";
  EXPECT_EQ(ArgRecord::OfText(text).type, 0x80000004u);
  EXPECT_EQ(ArgRecord::OfText(text).Text(), text) << "a pointer fills the whole 64-bit value";
}

TEST_F(LibraryTest, CommandsSetOnlyTheLowWordOfTheResult) {
  ASSERT_NE(CreateUnit(7, 3), nullptr);
  std::vector<ArgRecord> args = {ArgRecord::Instance(7, 3), ArgRecord::OfInteger(2),
                                 ArgRecord::OfInteger(44100), ArgRecord::OfInteger(16)};
  // The upper half holds a marker that must survive both calls. Call would hide this, as it starts
  // from a zeroed result.
  ArgRecord result{0xDEADBEEF00000000u, 0};
  Command("SetFormat")(&result, 4, args.data());
  EXPECT_EQ(result.value, 0xDEADBEEF00000001u);
  // Record 0 names the unit, so index 1 is the channel count. The same result record is reused:
  // its low word is 1 from the accepted call, so the refusal has to write 0 rather than leave it
  // alone.
  args[1] = ArgRecord::OfInteger(3);
  Command("SetFormat")(&result, 4, args.data());
  EXPECT_EQ(result.value, 0xDEADBEEF00000000u);
}

TEST_F(LibraryTest, SetFormatAcceptsOnlyWholeValuesOfTheAcceptedSets) {
  ASSERT_NE(CreateUnit(7, 3), nullptr);
  struct Case {
    std::int32_t channels, rate, bits;
    bool accepted;
  };
  // Refused rows include values that look valid when cut to 16 bits: 8000 + 0x10000 is 73536,
  // whose low word is 8000, and 0x10008 would read as 8.
  const Case cases[] = {
      {2, 44100, 16, true},  {3, 44100, 16, false}, {1, 48000, 16, false},
      {1, 8000, 24, false},  {0, 8000, 8, false},   {-1, 8000, 8, false},
      {1, 11025, 8, true},   {2, 22050, 8, true},   {1, 8000 + 0x10000, 16, false},
      {0x10001, 8000, 16, false},  // a 16-bit truncation would read 1
      {1, 8000, 0x10008, false},
  };
  for (const Case& c : cases) {
    const ArgRecord r = Call("SetFormat", {ArgRecord::OfInteger(c.channels),
                                           ArgRecord::OfInteger(c.rate), ArgRecord::OfInteger(c.bits)});
    EXPECT_EQ(r.value, c.accepted ? 1u : 0u) << c.channels << " ch, " << c.rate << " Hz, " << c.bits
                                             << " bits";
  }
}

TEST_F(LibraryTest, UnknownInstanceGivesFalse) {
  ASSERT_NE(CreateUnit(7, 3), nullptr);
  // Each call gets one id right and the other wrong, so a lookup by only one of them would fail
  // here.
  EXPECT_EQ(Call("StopRecording", {}, 7, 4).value, 0u);
  EXPECT_EQ(Call("StopRecording", {}, 8, 3).value, 0u);
}

TEST_F(LibraryTest, FreshInstanceDoesNothingAndSavesAnEmptyRecording) {
  ASSERT_NE(CreateUnit(7, 3), nullptr);
  for (const char* name : {"StopRecording", "PauseRecording", "ResumeRecording", "StopRecording"})
    EXPECT_EQ(Call(name, {}).value, 1u) << name << " on a fresh instance";
  const std::string file = dir_.File("录音.mp3");
  EXPECT_EQ(Call("SaveRecording", {ArgRecord::OfText(file.c_str()), ArgRecord::OfBoolean(true)}).value,
            1u);
  const std::vector<std::uint8_t> b = ReadFile(file);
  // Just the 44-byte WAVE header. The RIFF size at offset 4 leaves out its first 8 bytes, hence
  // 36, and the data length at 40 is 0.
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(Le32At(b, 4), 36u);
  EXPECT_EQ(Le32At(b, 40), 0u);
  EXPECT_EQ(Le16At(b, 20), 1u) << "format tag";
  // No SetFormat was called, so channels, sample rate, byte rate, block align and bits per sample
  // start with a zero byte; only the PCM tag is filled in.
  for (std::size_t at : {22u, 24u, 28u, 32u, 34u}) EXPECT_EQ(b[at], 0u) << "format byte " << at;
}

TEST_F(LibraryTest, SaveWithOverwriteFalseLeavesAnExistingFile) {
  ASSERT_NE(CreateUnit(7, 3), nullptr);
  const std::string file = dir_.File("录音.mp3");
  WriteFile(file, {1, 2, 3});
  EXPECT_EQ(Call("SaveRecording", {ArgRecord::OfText(file.c_str()), ArgRecord::OfBoolean(false)}).value,
            0u);
  EXPECT_EQ(ReadFile(file), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(LibraryTest, SaveWithAnAbsentOrEmptyNameRaisesTheFileError) {
  ASSERT_NE(CreateUnit(7, 3), nullptr);
  // The cast gives both list elements the same type; a bare nullptr would keep the list's type
  // from being deduced.
  for (const char* name : {"", static_cast<const char*>(nullptr)}) {
    try {
      Call("SaveRecording", {ArgRecord::OfText(name), ArgRecord::OfBoolean(false)});
      // Reached only when the command returns normally. The exception is expected to pass out of
      // the command function to its caller.
      ADD_FAILURE() << "saving to an empty name succeeded";
    } catch (const runtime::CFileException& e) {
      EXPECT_EQ(e.m_strFileName, "");
      EXPECT_EQ(e.m_cause, runtime::CFileException::fileNotFound);
    }
  }
}

// Paints the component's fill into a recording surface.
TEST(WaveRecordWindow, PaintFillsTheClientAreaWithTheComponentGrey) {
  // Width and height differ, so a fill that swapped them would not match.
  struct Surface : runtime::PaintSurface {
    int Width() const override { return 40; }
    int Height() const override { return 30; }
    void FillSolidRect(int x, int y, int w, int h, runtime::Rgb c) override {
      fills.push_back({x, y, w, h, static_cast<int>(c)});
    }
    std::vector<std::vector<int>> fills;
  } surface;
  recorder::CWaveRecordWnd unit(1, 1);
  unit.OnPaint(surface);
  // Exactly one fill, from the origin over the full 40 by 30.
  EXPECT_EQ(surface.fills,
            (std::vector<std::vector<int>>{{0, 0, 40, 30, static_cast<int>(runtime::RGB(212, 208, 200))}}));
}

}  // namespace
