// Five hundred start/stop cycles of recording and of playback on the virtual driver: every
// thread and descriptor a cycle takes is given back (leaks of memory are LeakSanitizer's, under
// the asan preset).
#include <gtest/gtest.h>

#include <cstring>

#include "player/music_player.h"
#include "player/wave_stream.h"
#include "recorder/wave_record_wnd.h"
#include "tests/endurance/endurance_support.h"

namespace endurance {
namespace {

constexpr int kCycles = 500;

class CyclesTest : public VirtualDriverTest {
 protected:
  void SetUp() override {
    VirtualDriverTest::SetUp();
    virt::SetClockScale(20.0);
  }
};

// One recording as the controller makes it: start, (pause and continue,) stop, save, stop.
// Empty when the saved recording holds exactly what the device delivered.
std::string RecordOnce(recorder::CWaveRecordWnd& unit, const std::string& path, int cycle) {
  const std::string at = "cycle " + std::to_string(cycle) + ": ";
  if (!unit.StartRecording()) return at + "StartRecording failed";
  if (!Eventually([] { return DeliveredFrames() >= 1024; })) return at + "nothing was delivered";
  if (cycle % 3 == 1 && !(unit.PauseRecording() && unit.ResumeRecording()))
    return at + "pause or continue failed";
  if (!unit.StopRecording()) return at + "StopRecording failed";
  if (!unit.SaveRecording(path, true)) return at + "SaveRecording failed";
  if (!unit.StopRecording()) return at + "the second StopRecording failed";

  // The ramp frame n of a 4-byte format is n as a little-endian uint32.
  const std::vector<virt::FrameRun> runs = virt::InputRuns();
  std::vector<std::uint32_t> expected;
  for (const virt::FrameRun& r : runs)
    for (std::uint64_t n = r.first; n < r.first + r.count; ++n)
      expected.push_back(static_cast<std::uint32_t>(n));
  const recorder::CWave& saved = unit.SavedRecording();
  std::vector<std::uint32_t> frames(saved.FrameCount());
  if (saved.FrameCount() != expected.size() ||
      saved.CopyBytes(0, reinterpret_cast<std::uint8_t*>(frames.data()), frames.size() * 4) !=
          frames.size() * 4 ||
      frames != expected)
    return at + "saved " + std::to_string(saved.FrameCount()) + " frames that are not the " +
           std::to_string(expected.size()) + " delivered, " + Describe(runs);
  if (std::filesystem::file_size(path) != 44 + expected.size() * 4) return at + "file size";
  return {};
}

TEST_F(CyclesTest, FiveHundredRecordingsGiveBackEveryThreadAndDescriptor) {
  TempDir dir("endurance_cycles");
  const std::string path = dir.File("录音.mp3");
  recorder::CWaveRecordWnd unit(1, 1);
  ASSERT_TRUE(unit.SetFormat(2, 44100, 16));
  ASSERT_EQ(RecordOnce(unit, path, 0), "");
  const Holdings baseline = Now();
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    const std::string fault = RecordOnce(unit, path, cycle);
    ASSERT_EQ(fault, "");
  }
  EXPECT_TRUE(SettlesBackTo(baseline)) << "before: " << Describe(baseline) << "; after " << kCycles
                                       << " recordings: " << Describe(Now());
  EXPECT_EQ(virt::OpenDeviceCount(), 0);
}

struct PlaybackCase {
  const char* name;
  bool midi;
  bool loop;
};
void PrintTo(const PlaybackCase& c, std::ostream* os) { *os << c.name; }

class PlaybackCyclesTest : public CyclesTest, public ::testing::WithParamInterface<PlaybackCase> {
 protected:
  void TearDown() override {
    music_.Stop(true);
    CyclesTest::TearDown();
  }
  player::MusicPlayer music_;
};

// Every click of the program stops the music first; half of the cycles let it play a little,
// the others stop it at once, and every fourth waits for the streams to end, as the end of the
// program does.
TEST_P(PlaybackCyclesTest, FiveHundredPlaysGiveBackEveryThreadAndDescriptor) {
  const PlaybackCase& c = GetParam();
  const Bytes data = c.midi ? MidiFixture("format1.mid") : WaveImage(3 * player::kWaveBufferBytes);
  const auto cycle = [&](int i) {
    EXPECT_TRUE(music_.Play(data.data(), static_cast<std::int32_t>(data.size()), c.loop))
        << c.name << ", cycle " << i;
    if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    music_.Stop(i % 4 == 3);
  };
  cycle(0);
  music_.Stop(true);
  const Holdings baseline = Now();
  for (int i = 1; i <= kCycles && !HasFailure(); ++i) cycle(i);
  music_.Stop(true);

  EXPECT_EQ(player::ActiveWaveStreamCount(), 0u) << c.name;
  EXPECT_TRUE(Eventually([] { return virt::OpenDeviceCount() == 0; }))
      << c.name << ": a device stayed open";
  EXPECT_TRUE(SettlesBackTo(baseline)) << c.name << ": before: " << Describe(baseline) << "; after "
                                       << kCycles << " plays: " << Describe(Now());
  if (c.midi) {
    EXPECT_FALSE(virt::MidiLog().empty()) << c.name << ": no cycle played a note";
  } else {
    const std::vector<virt::OutputLog> streams = virt::OutputLogs();
    EXPECT_EQ(streams.size(), static_cast<std::size_t>(kCycles + 1))
        << c.name << ": one device per play";
    std::size_t played = 0;
    for (const virt::OutputLog& s : streams) played += PlayedBytes(s) > 0;
    EXPECT_GT(played, 0u) << c.name << ": no cycle played a sample";
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, PlaybackCyclesTest,
                         ::testing::Values(PlaybackCase{"WAV once", false, false},
                                           PlaybackCase{"WAV looping", false, true},
                                           PlaybackCase{"MIDI once", true, false},
                                           PlaybackCase{"MIDI looping", true, true}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           std::erase(n, ' ');
                           return n;
                         });

}  // namespace
}  // namespace endurance
