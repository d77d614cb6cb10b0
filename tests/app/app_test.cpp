// The recorder application in-process on offscreen Qt and the virtual sound driver: the window as
// first seen, the walk record -> pause -> continue -> stop -> play back, and a failed save.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app/controller.h"
#include "app/help_page.h"
#include "app/program.h"
#include "app/recorder_window.h"
#include "audio/drivers/virtual/virtual_driver.h"
#include "formats/wave.h"
#include "player/music_commands.h"
#include "runtime/core/exceptions.h"
#include "runtime/hyper_linker.h"
#include "tests/app/app_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime::Setting;

namespace {

class RecorderAppTest : public AppFixture {};

TEST_F(RecorderAppTest, TheWindowAsFirstSeen) {
  Start();
  QWidget* w = Window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(State(), (UiState{"录音", "优化配置", "翎音录音工具", true, true, false, true}))
      << Describe(State());
  EXPECT_EQ(Selections(), (std::vector<int>{1, 3, 1})) << "the optimised configuration";
  EXPECT_NEAR(w->windowOpacity(), 220.0 / 255.0, 1e-3);
  EXPECT_EQ(program_->Runtime().GetHost().ExStyle(runtime::GetWindowHandle("RecorderWindow")),
            runtime::WS_EX_LAYERED);
  EXPECT_EQ(w->size(), QSize(242, 67));
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->palette().color(QPalette::Window), QColor(255, 168, 255));
}

TEST_F(RecorderAppTest, FifteenComponentsInOrderWithTheirSettings) {
  Start();
  std::vector<QString> stacking;  // bottom first
  for (QObject* o : Window()->children())
    if (o->isWidgetType() && !o->objectName().isEmpty()) stacking.push_back(o->objectName());
  const std::vector<QString> expected = {"录音",       "线路数标签",     "线路数组合框",
                                         "采样率标签", "采样率组合框",   "采样大小标签",
                                         "采样大小组合框", "录音按钮", "优化配置按钮",
                                         "回放按钮",   "超级链接框1"};
  EXPECT_EQ(stacking, expected) << "widgets from the bottom; the first created lies on top";
  for (const char* hidden : {"线路数标签", "线路数组合框", "采样率标签", "采样率组合框",
                             "采样大小标签", "采样大小组合框", "录音"})
    EXPECT_FALSE(Child<QWidget>(hidden)->isVisible()) << hidden << " stays hidden";
  EXPECT_TRUE(Child<QPushButton>("录音按钮")->isDefault());
  EXPECT_EQ(Child<QComboBox>("采样率组合框")->count(), 4);
  auto* link = Child<runtime::HyperLinker>("超级链接框1");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Caption(), QString::fromUtf8("=翎音多媒体工作室="));
  EXPECT_EQ(link->font().pixelSize(), 14);
  EXPECT_EQ(link->TextColour(), QColor(0, 0, 0));
  EXPECT_EQ(link->geometry(), QRect(16, 41, 208, 26));
  EXPECT_EQ(Child<QPushButton>("回放按钮")->geometry(), QRect(166, 5, 75, 26));
}

TEST(RecorderWindowDescription, FifteenComponentsInCreationOrderAndFourBindings) {
  const runtime::FormDescription form = app::RecorderWindowDescription();
  std::vector<std::string> names;
  for (const auto& c : form.components) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "超级链接框1", "回放按钮", "优化配置按钮", "录音按钮", "时间时钟", "对话框1",
                       "时钟", "对话框", "采样大小组合框", "采样大小标签", "采样率组合框",
                       "采样率标签", "线路数组合框", "线路数标签", "录音"}));
  std::vector<std::string> bound;
  for (const auto& b : form.bindings) bound.push_back(b.component);
  EXPECT_EQ(bound, (std::vector<std::string>{"RecorderWindow", "录音按钮", "优化配置按钮", "回放按钮"}));
  EXPECT_EQ(form.window.caption, "翎音录音工具");
  EXPECT_EQ(form.components[7].filter, "音频文件(*.wav)");
  EXPECT_EQ(form.components[7].defaultExtension, "wav");
  EXPECT_EQ(form.components[0].address,
            app::LinkAddress(LINGYIN_HOMEPAGE_FOR_TESTS, fs::current_path()));
}

TEST_F(RecorderAppTest, TheRecordersHiddenWindowPaintsItsColourIfShown) {
  Start();
  QWidget* recorder = Child<QWidget>("录音");
  ASSERT_NE(recorder, nullptr);
  const QImage image = recorder->grab().toImage();
  EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(212, 208, 200));
}

TEST_F(RecorderAppTest, SelectionWritesClamp) {
  Start();
  runtime::WriteInteger("采样率组合框", Setting::Selection, 7);
  EXPECT_EQ(runtime::ReadInteger("采样率组合框", Setting::Selection), 3) << "7 selects the last";
  runtime::WriteInteger("采样率组合框", Setting::Selection, -5);
  EXPECT_EQ(runtime::ReadInteger("采样率组合框", Setting::Selection), -1) << "-5 selects none";
}

TEST_F(RecorderAppTest, RecordPauseContinueStopPlayBack) {
  Start();
  Click("录音按钮");
  EXPECT_EQ(State(), (UiState{"暂停", "停止", "翎音【正在录音】", true, true, false, false}))
      << Describe(State());
  WaitForCapturedFrames(4410);
  Click("录音按钮");
  EXPECT_EQ(State(), (UiState{"继续", "停止", "翎音【暂停录音】", true, true, false, false}))
      << Describe(State());
  std::this_thread::sleep_for(50ms);
  Click("录音按钮");
  EXPECT_EQ(State(), (UiState{"暂停", "停止", "翎音【正在录音】", true, true, false, false}))
      << Describe(State());
  WaitForCapturedFrames(4410);
  Click("优化配置按钮");
  EXPECT_EQ(State(), (UiState{"录音", "优化配置", "翎音【停止录音】", true, true, true, true}))
      << Describe(State());
  EXPECT_EQ(app::RecordedFileName, std::optional<std::string>("录音.mp3"));
  EXPECT_EQ(runtime::ReadText("对话框", Setting::FileName), "");

  const SavedWave saved = ReadSaved();
  EXPECT_EQ(saved.channels, 2);
  EXPECT_EQ(saved.rate, 44100u);
  EXPECT_EQ(saved.bits, 16);
  const std::vector<audio::virt::FrameRun> runs = audio::virt::InputRuns();
  ASSERT_GE(runs.size(), 2u) << "one run before the pause and one after";
  EXPECT_EQ(saved.data, RampBytes(runs, 4)) << Describe(runs) << " against "
                                            << saved.data.size() / 4 << " saved frames";

  Click("回放按钮");
  EXPECT_EQ(runtime::ReadText("RecorderWindow", Setting::Caption), "翎音【正在播放】");
  WaitForOutputStreams(1);
  Click("回放按钮");
  WaitForOutputStreams(2);
  const auto streams = audio::virt::OutputLogs();
  ASSERT_EQ(streams.size(), 2u);
  for (const auto& s : streams) {
    EXPECT_EQ(s.format.nChannels, 2);
    EXPECT_EQ(s.format.nSamplesPerSec, 44100u);
  }
  WaitUntil([] {
    auto s = audio::virt::OutputLogs();
    return s.size() == 2 && !s[1].blocks.empty();
  });
  const std::vector<std::uint8_t> first = audio::virt::OutputLogs()[1].blocks.front().bytes;
  ASSERT_LE(first.size(), saved.data.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), saved.data.begin()))
      << "the second click plays the recording again from its start";
  WaitUntil([] { return audio::virt::OutputLogs()[0].closed; });

  Click("优化配置按钮");
  WaitUntil([] { return audio::virt::OutputLogs()[1].closed; });
  EXPECT_EQ(State(), (UiState{"录音", "优化配置", "翎音【正在播放】", true, true, true, true}))
      << "optimising during play back only stops it: " << Describe(State());
  EXPECT_EQ(Selections(), (std::vector<int>{1, 3, 1}));
}

TEST(RecordingFileName, NextToTheProgramUnlessItsFolderCannotBeWritten) {
  const struct {
    const char* what;
    bool programFolderWritable;
    fs::path musicFolder;
    std::string expected;
  } cases[] = {
      {"a portable copy", true, "/home/u/Music", "录音.mp3"},
      {"an installed program", false, "/home/u/Music", "/home/u/Music/录音.mp3"},
      {"installed, no music folder known", false, {}, "录音.mp3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::ChooseRecordingFileName(c.programFolderWritable, c.musicFolder), c.expected)
        << c.what;
}

// An installed program saves in the music folder, and plays the take back from there.
// A thousand recovered takes once made a box 15 058 px tall: the box lists a few names and
// counts the rest.
TEST(RecoveredTakesMessage, ListsAFewNamesAndCountsTheRest) {
  struct Case {
    std::size_t takes;
    std::size_t lines;
    const char* last;
  };
  for (const Case c : {Case{1, 2, "/m/录音 1.mp3"}, Case{5, 6, "/m/录音 5.mp3"},
                       Case{6, 7, "……以及另外 1 个录音"}, Case{1000, 7, "……以及另外 995 个录音"}}) {
    std::vector<std::string> paths;
    for (std::size_t n = 1; n <= c.takes; ++n) paths.push_back("/m/录音 " + std::to_string(n) + ".mp3");
    const std::string message = app::RecoveredTakesMessage(paths);
    std::vector<std::string> lines;
    std::istringstream in(message);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), c.lines) << c.takes << " takes: " << message;
    EXPECT_EQ(lines.front(), "上次未保存的录音已恢复为：");
    EXPECT_EQ(lines.back(), c.last) << c.takes << " takes";
  }
}

TEST_F(RecorderAppTest, ATakeInTheMusicFolderIsSavedAndPlayedBackFromThere) {
  const lingyin_test::TempDir music("app_music");
  Start();
  app::RecordingFileName = music.File("录音.mp3");
  Click("录音按钮");
  WaitForCapturedFrames(4410);
  Click("优化配置按钮");
  EXPECT_FALSE(fs::exists(RecordingPath())) << "nothing is saved next to the program";
  const lingyin_test::Bytes saved = lingyin_test::ReadFile(music.File("录音.mp3"));
  ASSERT_GT(saved.size(), 44u);
  EXPECT_EQ(app::RecordedFileName, std::optional<std::string>(music.File("录音.mp3")));

  Click("回放按钮");
  WaitUntil([] {
    auto s = audio::virt::OutputLogs();
    return s.size() == 1 && !s[0].blocks.empty();
  });
  const std::vector<std::uint8_t> first = audio::virt::OutputLogs()[0].blocks.front().bytes;
  ASSERT_LE(first.size(), saved.size() - 44);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), saved.begin() + 44))
      << "play back reads the take from the music folder";
}

// A long take is played back from its file as it is read, RF64 as well, and a take past 2 GiB
// too, which a byte set with its 32-bit count could not hold (both played nothing before).
TEST_F(RecorderAppTest, ALongTakePlaysBackFromItsFile) {
  const lingyin_test::TempDir folder("app_long_take");
  const lingyin_test::Bytes samples = lingyin_test::Pattern(std::size_t{1} << 20);
  const formats::WaveFormat stereo16{1, 2, 44100, 176400, 4, 16};
  const struct {
    const char* what;
    std::vector<std::uint8_t> header;
    std::uint64_t length;  // sparse past the samples
  } cases[] = {
      {"RF64, 9 MB", formats::MakeWaveHeader(stereo16, std::uint64_t{5} << 30), 80 + (9u << 20)},
      {"an open-ended RIFF header, 2.5 GiB", formats::MakeOpenEndedWaveHeader(stereo16),
       44 + (std::uint64_t{5} << 29)},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    audio::virt::Reset();
    const std::string take = folder.File("录音.mp3");
    {
      std::ofstream out(lingyin_test::PathFromUtf8(take), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(c.header.data()), static_cast<std::streamsize>(c.header.size()));
      out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
    }
    fs::resize_file(lingyin_test::PathFromUtf8(take), c.length);
    app::RecordedFileName = take;
    WriteBool("回放按钮", Setting::Disabled, false);
    Click("回放按钮");
    WaitUntil([] {
      auto s = audio::virt::OutputLogs();
      return s.size() == 1 && !s[0].blocks.empty();
    });
    player::StopMusic();
    const auto logs = audio::virt::OutputLogs();
    ASSERT_TRUE(!logs.empty() && !logs[0].blocks.empty()) << "nothing played";
    const std::vector<std::uint8_t>& first = logs[0].blocks.front().bytes;
    EXPECT_TRUE(std::equal(first.begin(), first.end(), samples.begin())) << "the take's first samples";
  }
}

TEST_F(RecorderAppTest, PlaybackWithoutARecordingOnlyStopsMusic) {
  Start();
  WriteBool("回放按钮", Setting::Disabled, false);
  Click("回放按钮");
  EXPECT_EQ(runtime::ReadText("RecorderWindow", Setting::Caption), "翎音录音工具");
  EXPECT_TRUE(audio::virt::OutputLogs().empty());
}

TEST_F(RecorderAppTest, AFailedSaveIsShownAndASecondStopSavesTheSameAudio) {
  Start();
  Click("录音按钮");
  WaitForCapturedFrames(4410);
  Click("录音按钮");  // pause, so that nothing more arrives between the two saves
  // The take goes on after the failure on a device opened again: what it holds came from this one.
  const std::vector<audio::virt::FrameRun> captured = audio::virt::InputRuns();
  fs::create_directory(RecordingPath());  // a directory of that name cannot be written as a file
  Click("优化配置按钮");
  ASSERT_EQ(boxes_.shown.size(), 1u) << Describe(boxes_.shown);
  EXPECT_NE(boxes_.shown[0].text.find(RecordingPath().string()), std::string::npos)
      << "the box names the whole path: " << boxes_.shown[0].text;
  EXPECT_NE(boxes_.shown[0].text.find(runtime::CFileException::CauseText(runtime::CFileException::badPath)),
            std::string::npos)
      << boxes_.shown[0].text;
  EXPECT_EQ(State(), (UiState{"继续", "停止", "翎音【暂停录音】", true, true, false, false}))
      << "the steps after the save did not run, and the take is paused: " << Describe(State());
  EXPECT_EQ(runtime::ReadText("对话框", Setting::FileName), "录音.mp3");

  fs::remove(RecordingPath());
  Click("优化配置按钮");
  EXPECT_EQ(State(), (UiState{"录音", "优化配置", "翎音【停止录音】", true, true, true, true}))
      << Describe(State());
  EXPECT_EQ(ReadSaved().data, RampBytes(captured, 4));
}

}  // namespace
