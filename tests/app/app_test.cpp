// The recorder application in-process on offscreen Qt and the virtual sound driver: the window as
// first seen, the walk record -> pause -> continue -> stop -> play back, and a failed save.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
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
#include "runtime/qt_convert.h"
#include "tests/app/app_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime::Setting;

namespace {

// Drives the application through its buttons and compares the window, the saved file and the
// driver's output logs with what the steps should have left. The expected audio of a recording
// comes from the driver's own account of the frames it delivered, read after the clicks and waits,
// while play back is judged by the first block sent out. The window's description, the choice of a
// save name and the recovery message need no running program and are checked by direct calls.
class RecorderAppTest : public AppFixture {};

// What OnWindowCreated makes of the window before it is first shown.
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
  EXPECT_TRUE(w->isVisible());
}

// The window as loaded shows what its description says, read from the description itself; how
// each setting reaches a widget is the runtime's, tested on a form of its own (qt_host_test).
TEST_F(RecorderAppTest, TheWindowShowsItsDescription) {
  const runtime::FormDescription form = app::RecorderWindowDescription();
  Start();
  QWidget* w = Window();
  ASSERT_NE(w, nullptr);
  const runtime::WindowDescription& d = form.window;
  // The description gives the outer size, while QWidget::size() leaves the frame out, so two frame
  // widths come off the width, and the title bar with two frame widths off the height.
  EXPECT_EQ(w->size(), QSize(d.width - 2 * runtime::kFrameWidth,
                             d.height - runtime::kTitleBarHeight - 2 * runtime::kFrameWidth));
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  EXPECT_EQ(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint), d.alwaysOnTop);
  EXPECT_EQ(w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint), d.maximiseButton);
  EXPECT_EQ(w->palette().color(QPalette::Window), runtime::ToQColor(d.background));

  std::vector<QString> expected;  // bottom first: the first created lies on top
  for (const runtime::ComponentDescription& c : form.components) {
    SCOPED_TRACE(c.name);
    QWidget* widget = Child<QWidget>(c.name.c_str());
    // These kinds have an entry in the description but no widget, so they are left out of the
    // expected stacking too.
    if (c.kind == runtime::Kind::Timer || c.kind == runtime::Kind::CommonDlg) {
      EXPECT_EQ(widget, nullptr) << "a kind without a window";
      continue;
    }
    ASSERT_NE(widget, nullptr);
    // Inserting at the front reverses the order of the description: components A, B, C give C, B,
    // A.
    expected.insert(expected.begin(), QString::fromStdString(c.name));
    EXPECT_EQ(widget->geometry(), QRect(c.left, c.top, c.width, c.height));
    EXPECT_EQ(widget->isVisible(), c.visible && !runtime::IsNeverShown(c.kind));
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      EXPECT_EQ(button->isDefault(), c.defaultButton);
    }
    if (auto* selector = qobject_cast<QComboBox*>(widget)) {
      QStringList items;
      for (const std::string& item : c.items) items << QString::fromStdString(item);
      EXPECT_EQ(selector->count(), items.size());
      for (int i = 0; i < selector->count(); ++i) EXPECT_EQ(selector->itemText(i), items[i]);
    }
    if (auto* link = qobject_cast<runtime::HyperLinker*>(widget)) {
      EXPECT_EQ(link->Caption(), QString::fromStdString(c.text));
      // The description holds the height as a negative number, in the manner of a Windows font's
      // character height: -16 there is 16 pixels here.
      EXPECT_EQ(link->font().pixelSize(), -c.font.height);
      EXPECT_EQ(link->TextColour(), runtime::ToQColor(c.textColour.value_or(0)));
    }
  }
  // Qt keeps a widget's children in stacking order, the topmost last. Widgets without a name have
  // no component to compare with and are skipped.
  std::vector<QString> stacking;
  for (QObject* o : w->children())
    if (o->isWidgetType() && !o->objectName().isEmpty()) stacking.push_back(o->objectName());
  EXPECT_EQ(stacking, expected) << "widgets from the bottom";
}

TEST(RecorderWindowDescription, TheLinkOpensTheHelpPageBesideTheProgram) {
  const runtime::FormDescription form = app::RecorderWindowDescription();
  const auto link = std::find_if(form.components.begin(), form.components.end(),
                                 [](const auto& c) { return c.name == app::kLink; });
  ASSERT_NE(link, form.components.end());
  EXPECT_EQ(link->address, app::LinkAddress(LINGYIN_HOMEPAGE_FOR_TESTS, fs::current_path()));
}

TEST_F(RecorderAppTest, RecordPauseContinueStopPlayBack) {
  // Recording and continuing after a pause must look the same, so one state serves both steps.
  const UiState recording{"暂停", "停止", "翎音【正在录音】", true, true, false, false};
  const struct {
    const char* button;
    UiState after;
    bool captures;  // wait for a tenth of a second of input before the next click
  } steps[] = {
      {"录音按钮", recording, true},
      {"录音按钮", {"继续", "停止", "翎音【暂停录音】", true, true, false, false}, false},
      {"录音按钮", recording, true},
      {"优化配置按钮", {"录音", "优化配置", "翎音【停止录音】", true, true, true, true}, false},
  };
  Start();
  for (const auto& step : steps) {
    Click(step.button);
    EXPECT_EQ(State(), step.after) << "after " << step.button << ": " << Describe(State());
    if (step.captures)
      WaitForCapturedFrames(4410);
    else
      std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(app::RecordedFileName, std::optional<std::string>("录音.mp3"));
  // A successful save leaves the dialog's name empty, while a failed one leaves it set, as the
  // failed-save test below expects.
  EXPECT_EQ(runtime::ReadText("对话框", Setting::FileName), "");

  const SavedWave saved = ReadSaved();
  EXPECT_EQ(saved.channels, 2);
  EXPECT_EQ(saved.rate, 44100u);
  EXPECT_EQ(saved.bits, 16);
  const std::vector<audio::virt::FrameRun> runs = audio::virt::InputRuns();
  ASSERT_GE(runs.size(), 2u) << "one run before the pause and one after";
  // A frame is 4 bytes, two channels of 16 bits. Equality over the whole data means that no
  // delivered frame was lost, doubled or put out of order.
  EXPECT_EQ(saved.data, RampBytes(runs, 4)) << Describe(runs) << " against "
                                            << saved.data.size() / 4 << " saved frames";

  Click("回放按钮");
  EXPECT_EQ(runtime::ReadText("RecorderWindow", Setting::Caption), "翎音【正在播放】");
  // Waiting for the first stream before the second click keeps the order of the logs known: index
  // 0 is the first click, index 1 the second.
  WaitForOutputStreams(1);
  Click("回放按钮");
  WaitForOutputStreams(2);
  const auto streams = audio::virt::OutputLogs();
  ASSERT_EQ(streams.size(), 2u);
  for (const auto& s : streams) {
    EXPECT_EQ(s.format.nChannels, 2);
    EXPECT_EQ(s.format.nSamplesPerSec, 44100u);
  }
  // A stream may be logged before it has received a block, and front() on an empty list is
  // undefined, so the wait asks for both.
  WaitUntil([] {
    auto s = audio::virt::OutputLogs();
    return s.size() == 2 && !s[1].blocks.empty();
  });
  const std::vector<std::uint8_t> first = audio::virt::OutputLogs()[1].blocks.front().bytes;
  // std::equal with three iterators reads as many bytes from the recording as the block has, so
  // the block must not be longer.
  ASSERT_LE(first.size(), saved.data.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), saved.data.begin()))
      << "the second click plays the recording again from its start";
  // The second click replaces the first stream instead of playing over it, so stream 0 must close.
  WaitUntil([] { return audio::virt::OutputLogs()[0].closed; });

  Click("优化配置按钮");
  WaitUntil([] { return audio::virt::OutputLogs()[1].closed; });
  EXPECT_EQ(State(), (UiState{"录音", "优化配置", "翎音【正在播放】", true, true, true, true}))
      << "optimising during play back only stops it: " << Describe(State());
  EXPECT_EQ(Selections(), (std::vector<int>{1, 3, 1}));
}

// The music folder is used only when the program's own cannot be written and a music folder is
// known; in the other cases the bare file name stays.
TEST(ChosenSaveFileName, NextToTheProgramUnlessItsFolderCannotBeWritten) {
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
    EXPECT_EQ(app::ChooseSaveFileName(c.programFolderWritable, c.musicFolder), c.expected)
        << c.what;
}

// An installed program saves in the music folder, and plays the take back from there.
// A thousand recovered takes once made a box 15 058 px tall: the box lists a few names and
// counts the rest.
TEST(RecoveredTakesMessage, ListsAFewNamesAndCountsTheRest) {
  // The line count includes the heading. Up to five takes are named, so 5 give 6 lines. With 6
  // there are the heading, five names and a last line for the 1 left over; 1000 also give 7 lines,
  // with 995 counted in the last.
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
  app::ChosenSaveFileName = music.File("录音.mp3");
  Click("录音按钮");
  WaitForCapturedFrames(4410);
  Click("优化配置按钮");
  EXPECT_FALSE(fs::exists(RecordingPath())) << "nothing is saved next to the program";
  const lingyin_test::Bytes saved = lingyin_test::ReadFile(music.File("录音.mp3"));
  // More than the 44-byte header, which also keeps the subtraction before the comparison from
  // wrapping round.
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
    // The second case has 5 << 29, or 2,684,354,560, bytes of data, past the 2,147,483,647 that a
    // signed 32-bit count can hold. The RF64 header is made for 5 << 30 bytes, though its file is
    // cut to about 9 MiB.
    std::uint64_t length;  // sparse past the samples
  } cases[] = {
      {"RF64, 9 MB", formats::MakeWaveHeader(stereo16, std::uint64_t{5} << 30), 80 + (9u << 20)},
      {"an open-ended RIFF header, 2.5 GiB", formats::MakeOpenEndedWaveHeader(stereo16),
       44 + (std::uint64_t{5} << 29)},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the logs of the case before, as the wait below asks for exactly one stream.
    audio::virt::Reset();
    const std::string take = folder.File("录音.mp3");
    {
      std::ofstream out(lingyin_test::PathFromUtf8(take), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(c.header.data()), static_cast<std::streamsize>(c.header.size()));
      out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
    }
    // The block above has closed the stream, so the written bytes are in the file before it grows;
    // the added part reads as zeros.
    fs::resize_file(lingyin_test::PathFromUtf8(take), c.length);
    // Takes the place of a recording: play back needs a recorded name, and its button is still
    // disabled when no take was saved.
    app::RecordedFileName = take;
    WriteBool("回放按钮", Setting::Disabled, false);
    Click("回放按钮");
    WaitUntil([] {
      auto s = audio::virt::OutputLogs();
      return s.size() == 1 && !s[0].blocks.empty();
    });
    // Stopped before the logs are read and before the next case rewrites the same file.
    player::StopMusic();
    const auto logs = audio::virt::OutputLogs();
    // Checked again because a timeout in WaitUntil does not end the test.
    ASSERT_TRUE(!logs.empty() && !logs[0].blocks.empty()) << "nothing played";
    const std::vector<std::uint8_t>& first = logs[0].blocks.front().bytes;
    EXPECT_TRUE(std::equal(first.begin(), first.end(), samples.begin())) << "the take's first samples";
  }
}

TEST_F(RecorderAppTest, PlaybackWithoutARecordingOnlyStopsMusic) {
  Start();
  // Without this the click would be ignored, and the test would pass without reaching the handler.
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
  // A folder in the file's place has to be reported with the text for badPath, so the box tells
  // the cause as well as the path.
  EXPECT_NE(boxes_.shown[0].text.find(runtime::CFileException::CauseText(runtime::CFileException::badPath)),
            std::string::npos)
      << boxes_.shown[0].text;
  EXPECT_EQ(State(), (UiState{"继续", "停止", "翎音【暂停录音】", true, true, false, false}))
      << "the steps after the save did not run, and the take is paused: " << Describe(State());
  EXPECT_EQ(runtime::ReadText("对话框", Setting::FileName), "录音.mp3");

  // fs::remove deletes a folder only if it is empty, so the failed save must have left nothing
  // inside it.
  fs::remove(RecordingPath());
  Click("优化配置按钮");
  EXPECT_EQ(State(), (UiState{"录音", "优化配置", "翎音【停止录音】", true, true, true, true}))
      << Describe(State());
  // The second save must hold exactly the frames from before the first one: the failure neither
  // drops audio nor makes it appear twice.
  EXPECT_EQ(ReadSaved().data, RampBytes(captured, 4));
}

}  // namespace
