// The recorder program in-process on offscreen Qt and the virtual sound driver, with readers
// for what the tests compare: the window's state, the saved file and the ramp source's frames.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "app/controller.h"
#include "app/program.h"
#include "audio/drivers/virtual/virtual_driver.h"
#include "audio/virtual_install.h"
#include "runtime/form_runtime.h"
#include "runtime/qt_host.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

// Runs the recorder program inside the test process and turns what it shows and saves into plain
// values that compare and print. SetUp resets the driver and the globals that outlive a program,
// Start builds a program from MakeSetup, Click drives it, and State, Selections and ReadSaved read
// the outcome. Start has to come first, because the window readers go through program_. The runs
// that the driver reports pass through RampBytes to give the bytes a saved file should hold.
struct UiState {
  std::string record, optimise, title;
  bool recordEnabled, optimiseEnabled, playbackEnabled, selectorsEnabled;
  bool operator==(const UiState&) const = default;
};

inline std::string Describe(const UiState& s) {
  std::ostringstream out;
  out << "record \"" << s.record << "\" optimise \"" << s.optimise << "\" title \"" << s.title
      << "\" enabled: record " << s.recordEnabled << " optimise " << s.optimiseEnabled
      << " playback " << s.playbackEnabled << " selectors " << s.selectorsEnabled;
  return out.str();
}

inline std::string Describe(const std::vector<audio::virt::FrameRun>& runs) {
  std::ostringstream out;
  out << runs.size() << " input run(s):";
  for (const auto& r : runs) out << " [" << r.first << ", +" << r.count << ")";
  return out.str();
}

inline std::string Describe(const std::vector<runtime::MessageBoxRequest>& boxes) {
  std::ostringstream out;
  out << boxes.size() << " box(es)";
  for (const auto& b : boxes) out << "; [" << b.caption << "] " << b.text;
  return out.str();
}

struct SavedWave {
  int channels = 0;
  std::uint32_t rate = 0;
  int bits = 0;
  std::vector<std::uint8_t> data;
};

// The bytes the ramp source gives for these runs: frame n is the low bytes of n, little-endian.
inline std::vector<std::uint8_t> RampBytes(const std::vector<audio::virt::FrameRun>& runs,
                                           int blockAlign) {
  // Frame 258 with blockAlign 4 gives 02 01 00 00. The frame number has 64 bits, so blockAlign may
  // be at most 8, or the shift would pass the type's width.
  std::vector<std::uint8_t> bytes;
  for (const auto& r : runs)
    for (std::uint64_t n = r.first; n < r.first + r.count; ++n)
      for (int b = 0; b < blockAlign; ++b) bytes.push_back(static_cast<std::uint8_t>(n >> (8 * b)));
  return bytes;
}

class RecordingBoxes : public runtime::MessageBoxService {
 public:
  int Show(const runtime::MessageBoxRequest& request) override {
    shown.push_back(request);
    return runtime::IDOK;
  }
  std::vector<runtime::MessageBoxRequest> shown;
};

// For child processes: each box goes to stderr with the window's topmost state while it is open.
class PrintingBoxes : public runtime::MessageBoxService {
 public:
  int Show(const runtime::MessageBoxRequest& r) override {
    // Carriage returns and line feeds are spelled out, so that a box stays on one line of the
    // child's stderr, where a death test's pattern matches it.
    std::string text;
    for (char c : r.text) text += c == '\r' ? std::string("\\r") : c == '\n' ? "\\n" : std::string(1, c);
    runtime::FormRuntime* rt = runtime::FormRuntime::Instance();
    // A box can come up when there is no window, as when loading it fails; the handle is then 0
    // and the line says ontop=0 with an empty title.
    const bool window = rt->GetWindowHandle("RecorderWindow") != 0;
    const bool onTop = window && rt->ReadBool("RecorderWindow", runtime::Setting::AlwaysOnTop);
    const std::string title = window ? rt->ReadText("RecorderWindow", runtime::Setting::Caption) : "";
    std::fprintf(stderr, "box caption=[%s] flags=%u ontop=%d title=[%s] text=[%s]\n",
                 r.caption.c_str(), r.flags, onTop ? 1 : 0, title.c_str(), text.c_str());
    return runtime::IDOK;
  }
};

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool installed = (audio::virt::Install(), true);
    (void)installed;
    audio::virt::Reset();
    // These globals outlive a program, so a value from an earlier test would carry over into the
    // next.
    app::ChosenChannels = app::ChosenSampleRate = app::ChosenBitsPerSample = 0;
    app::RecordedFileName.reset();
    app::ChosenSaveFileName = "录音.mp3";
    RemoveTakes();
  }
  void TearDown() override {
    // The program goes first, so that files it leaves while ending are removed as well.
    program_.reset();
    RemoveTakes();
  }

  // The recording, and what a take whose save failed leaves for the next start (its journal and
  // the file a recovery made of it), so that no test starts by recovering another's take.
  static void RemoveTakes() {
    const std::filesystem::path folder = RecordingPath().parent_path();
    // For 录音.mp3 the prefixes are ".录音.mp3." and "录音 "; the space at the end keeps the recording
    // itself out of the match.
    const std::string journals = "." + RecordingPath().filename().string() + ".";
    const std::string recovered = RecordingPath().stem().string() + " ";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(journals, 0) == 0 || name.rfind(recovered, 0) == 0)
        std::filesystem::remove_all(entry.path());
    }
    // remove_all also takes a folder, which some tests put in the recording's place.
    std::filesystem::remove_all(RecordingPath());
  }

  virtual runtime::ProgramSetup MakeSetup() { return app::StandardSetup(); }
  void Start(runtime::MessageBoxService* boxes = nullptr) {
    // The assignment destroys an older program only after the new one is built, so a test that
    // starts several resets program_ in between.
    program_ = std::make_unique<app::Program>(argc_, argv_, MakeSetup());
    // Set before the start, so that a box shown while starting reaches the test too.
    program_->Runtime().SetMessageBoxService(boxes ? boxes : &boxes_);
    program_->Start();
  }

  static std::filesystem::path RecordingPath() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "录音.mp3";
  }
  QWidget* Window() {
    auto& host = static_cast<runtime::QtHost&>(program_->Runtime().GetHost());
    return host.Widget(runtime::GetWindowHandle("RecorderWindow"));
  }
  // Null when the window has no child of that name and type; Click and State use the result
  // unchecked.
  template <class W>
  W* Child(const char* name) {
    return Window()->findChild<W*>(QString::fromUtf8(name));
  }
  // Qt ignores click() on a disabled button, so a test has to enable the button first if the
  // program has not.
  void Click(const char* button) { Child<QPushButton>(button)->click(); }
  void WriteBool(const char* c, runtime::Setting s, bool v) { runtime::WriteBool(c, s, v); }

  UiState State() {
    auto enabled = [this](const char* name) { return Child<QWidget>(name)->isEnabled(); };
    const bool selectors = enabled("线路数组合框");
    EXPECT_EQ(enabled("采样率组合框"), selectors);
    EXPECT_EQ(enabled("采样大小组合框"), selectors);
    return {runtime::ReadText("录音按钮", runtime::Setting::Caption),
            runtime::ReadText("优化配置按钮", runtime::Setting::Caption),
            Window()->windowTitle().toStdString(),
            enabled("录音按钮"),
            enabled("优化配置按钮"),
            enabled("回放按钮"),
            selectors};
  }
  std::vector<int> Selections() {
    std::vector<int> s;
    for (const char* name : {"线路数组合框", "采样率组合框", "采样大小组合框"})
      s.push_back(runtime::ReadInteger(name, runtime::Setting::Selection));
    return s;
  }

  // Polls every 5 ms for up to 10 s. A timeout fails the test but returns only from here, so the
  // caller runs on. Qt events are not processed meanwhile, so the condition has to come true on
  // another thread.
  static void WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  static std::uint64_t DeliveredFrames() {
    std::uint64_t n = 0;
    for (const auto& r : audio::virt::InputRuns()) n += r.count;
    return n;
  }
  void WaitForCapturedFrames(std::uint64_t more) {
    // Counts from what has arrived so far: with 4410 frames delivered, asking for 4410 more waits
    // for 8820.
    const std::uint64_t target = DeliveredFrames() + more;
    WaitUntil([target] { return DeliveredFrames() >= target; });
  }
  void WaitForOutputStreams(std::size_t n) {
    WaitUntil([n] { return audio::virt::OutputLogs().size() >= n; });
  }

  SavedWave ReadSaved() {
    std::ifstream in(RecordingPath(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    SavedWave w;
    // A missing file reads as empty and ends here too, with a failure and a zeroed result.
    if (bytes.size() < 44) {
      ADD_FAILURE() << "the saved file has " << bytes.size() << " bytes, less than its header";
      return w;
    }
    auto u16 = [&](int at) { return bytes[at] | bytes[at + 1] << 8; };
    // Little-endian: the bytes 44 AC 00 00 at offset 24 give 0xAC44, a rate of 44100.
    auto u32 = [&](int at) { return static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16); };
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "WAVE");
    w.channels = u16(22);
    w.rate = u32(24);
    w.bits = u16(34);
    EXPECT_EQ(u32(40), bytes.size() - 44) << "data chunk size";
    w.data.assign(bytes.begin() + 44, bytes.end());
    return w;
  }

  // Declared before program_, as is boxes_, so that what the program was handed is destroyed after
  // it.
  int argc_ = 1;
  char arg0_[16] = "test_app";
  char* argv_[2] = {arg0_, nullptr};
  RecordingBoxes boxes_;
  std::unique_ptr<app::Program> program_;
};
