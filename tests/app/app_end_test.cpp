// How the program ends, each in a child process with its real exit status: a start that the
// device refuses, closing while recording, a missing layering call, an unloadable window.
#include <gtest/gtest.h>

#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "tests/app/app_fixture.h"
#include "tests/support/case_name.h"

namespace {

class RecorderEndTest : public AppFixture {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AppFixture::SetUp();
  }
  // The program's own exit routine still runs; the parent reads how often it did.
  void ReportExitRoutine() {
    runtime::Routine programs = program_->Runtime().SetExitRoutine(nullptr);
    program_->Runtime().SetExitRoutine([programs] {
      programs();
      std::fprintf(stderr, "exit routine ran, file name %s\n",
                   app::RecordedFileName ? "kept" : "released");
    });
  }
  PrintingBoxes printing_;
};

TEST_F(RecorderEndTest, AStartTheDeviceRefusesShowsTheNoticeAndEndsWithZero) {
  EXPECT_EXIT(
      {
        audio::virt::FailCall(audio::DeviceCall::WaveInQuery, audio::WAVERR_BADFORMAT);
        Start(&printing_);
        ReportExitRoutine();
        Click("录音按钮");
        std::fprintf(stderr, "the handler returned\n");
      },
      ::testing::ExitedWithCode(0),
      "box caption=\\[提示:\\] flags=8208 ontop=0 title=\\[翎音【正在录音】\\] "
      "text=\\[启动失败,请重新运行。\\]\n"
      "exit routine ran, file name released\n$");
}

TEST_F(RecorderEndTest, ClosingWhileRecordingWritesNoFileAndEndsWithZero) {
  EXPECT_EXIT(
      {
        Start(&printing_);
        ReportExitRoutine();
        Click("录音按钮");
        WaitForCapturedFrames(4410);
        QTimer::singleShot(0, Window(), [this] { Window()->close(); });
        const int code = program_->Run();
        program_.reset();
        std::fprintf(stderr, "loop ended with %d, recording file %s\n", code,
                     std::filesystem::exists(RecordingPath()) ? "written" : "absent");
        std::exit(code);
      },
      ::testing::ExitedWithCode(0),
      "exit routine ran, file name released\nloop ended with 0, recording file absent\n$");
}

// A program put together without a piece it needs never reaches its message loop: a fatal
// report names what is missing and the program ends with status 255.
struct MissingPieceCase {
  const char* name;
  void (*remove)(runtime::ProgramSetup&);
  const char* report;  // what the child prints, as a regular expression
};
std::ostream& operator<<(std::ostream& os, const MissingPieceCase& c) { return os << c.name; }

class MissingPieceEndTest : public RecorderEndTest,
                            public ::testing::WithParamInterface<MissingPieceCase> {
 protected:
  runtime::ProgramSetup MakeSetup() override {
    runtime::ProgramSetup setup = app::StandardSetup();
    GetParam().remove(setup);
    return setup;
  }
};

TEST_P(MissingPieceEndTest, IsAFatalReport) {
  EXPECT_EXIT(
      {
        Start(&printing_);
        std::fprintf(stderr, "the message loop would start\n");
      },
      ::testing::ExitedWithCode(255), GetParam().report);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MissingPieceEndTest,
    ::testing::Values(
        MissingPieceCase{"the layering call",
                         [](runtime::ProgramSetup& setup) {
                           std::erase_if(setup.osCalls, [](const runtime::OsCallEntry& e) {
                             return e.name == "SetLayeredWindowAttributes";
                           });
                         },
                         "box caption=\\[错误\\] flags=8208 ontop=[01] title=\\[[^]]*\\] "
                         "text=\\[运行时出错!\\\\r\\\\n\\\\r\\\\n"
                         "错误信息：无法找到指定DLL库文件中的输出命令“SetLayeredWindowAttributes”"
                         "\\\\r\\\\n\\]\n$"},
        MissingPieceCase{"the recorder library, so the window cannot load",
                         [](runtime::ProgramSetup& setup) { setup.libraries.clear(); },
                         "box caption=\\[错误\\] flags=8208 ontop=0 title=\\[\\] "
                         "text=\\[运行时出错!\\\\r\\\\n\\\\r\\\\n"
                         "错误信息：载入启动窗口失败\\\\r\\\\n\\]\n$"}),
    lingyin_test::CaseName<MissingPieceCase>);

}  // namespace
