/*
 * Plays MIDI files through MidiPlayer on the virtual driver and compares what the device logged
 * with an expected schedule. A test loads a file, which primes a paused stream, starts it, polls
 * until a state or a number of messages is reached, and then reads the log. The log is shared by
 * the whole process and reset around each test; within a test it goes on growing over several
 * runs, so tests cut out the part they compare. Most time limits run on the device clock, which
 * tests speed up to finish soon.
 */
#include "player/midi_player.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_support.h"
#include "stream_timeline.h"

namespace player {
namespace {

using testing::Bytes;
using testing::Eventually;
using testing::FirstDifference;
using testing::ReadFixture;
using testing::ReadSchedule;
using testing::Scheduled;
namespace virt = audio::virt;

// The status is the low byte and the controller number the next one; masking off the low four bits
// accepts any channel. 0x7BB5 gives 0xB0 and 0x7B, which is 123.
bool IsAllNotesOff(audio::DWORD message) {
  return (message & 0xF0) == 0xB0 && ((message >> 8) & 0xFF) == 123;
}

// What the file sent: the all-notes-off that the device itself sends at a stop is left out.
std::vector<Scheduled> Log() {
  std::vector<Scheduled> out;
  for (const auto& e : virt::MidiLog())
    if (!IsAllNotesOff(e.message)) out.push_back({e.samplePosition, e.message});
  return out;
}

// The schedule of `repetitions` passes of a looping file, computed from the fills alone.
std::vector<Scheduled> LoopedSchedule(const Bytes& file, std::size_t messages) {
  MidiSequence sequence;
  EXPECT_TRUE(sequence.Parse(file));
  testing::Timeline timeline(sequence.Division());
  MidiBuffer buffer;
  buffer.Allocate();
  sequence.ClearReaderFlags();
  // A looping fill does not report an end, so the message count ends the loop. The last buffer may
  // carry the log past that count, hence the resize.
  while (timeline.log.size() < messages) {
    buffer.Refresh();
    EXPECT_EQ(sequence.FillBuffer(buffer, true), MidiSequence::Fill::Filled);
    timeline.Play(testing::Decode(buffer));
  }
  timeline.log.resize(messages);
  return timeline.log;
}

class MidiPlayerTest : public testing::VirtualDeviceTest {
 protected:
  // Unloads here and not in the player's destructor, so that the open devices can be counted
  // before the base class resets the driver.
  void TearDown() override {
    player_.Unload();
    EXPECT_FALSE(player_.StreamOpen());
    EXPECT_EQ(virt::OpenDeviceCount(), 0) << "a device was left open";
    VirtualDeviceTest::TearDown();
  }
  // At the end of a file the player stops and holds a stream primed at the start again. An
  // explicit stop leaves no stream open, so both conditions are needed to tell the two apart.
  bool PrimedAgain() const { return !player_.Playing() && player_.StreamOpen(); }

  MidiPlayer player_;
};

class MidiScheduleOnDeviceTest : public MidiPlayerTest,
                                 public ::testing::WithParamInterface<std::string> {};

TEST_P(MidiScheduleOnDeviceTest, TheSinkHearsTheScheduleMidoReads) {
  // Messages are logged with sample positions, not wall-clock times, so a faster clock shortens
  // the test and the schedule still matches.
  virt::SetClockScale(40.0);
  const Bytes file = ReadFixture("midi/" + GetParam() + ".mid");
  ASSERT_TRUE(player_.Load(file.data(), static_cast<std::uint32_t>(file.size())));
  EXPECT_TRUE(Log().empty()) << "a primed stream stays paused";
  ASSERT_TRUE(player_.Play(false));
  ASSERT_TRUE(Eventually([&] { return PrimedAgain(); })) << "the file did not play to its end";
  EXPECT_EQ(FirstDifference(ReadSchedule(GetParam()), Log()), "") << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MidiScheduleOnDeviceTest,
                         ::testing::Values("format0", "format1", "empty_track", "sysex_marker",
                                           "burst", "tempo_changes", "smpte"),
                         [](const auto& info) { return info.param; });

TEST_F(MidiPlayerTest, ANonLoopingFileRePrimesAtTheStartAndPlaysAgainFromThere) {
  virt::SetClockScale(40.0);
  const Bytes file = ReadFixture("midi/format1.mid");
  const auto schedule = ReadSchedule("format1");
  ASSERT_TRUE(player_.Load(file.data(), static_cast<std::uint32_t>(file.size())));
  ASSERT_TRUE(player_.Play(false));
  ASSERT_TRUE(Eventually([&] { return PrimedAgain(); }));
  EXPECT_TRUE(player_.Loaded());
  // Both runs go into the same log, so the length after the first one marks where the second
  // begins.
  const std::size_t first = Log().size();
  EXPECT_EQ(first, schedule.size());

  ASSERT_TRUE(player_.Play(false));
  ASSERT_TRUE(Eventually([&] { return PrimedAgain(); }));
  const auto log = Log();
  // The second run has a stream of its own, whose positions count from its own start.
  const std::vector<Scheduled> second(log.begin() + static_cast<std::ptrdiff_t>(first), log.end());
  EXPECT_EQ(FirstDifference(schedule, second), "");
}

TEST_F(MidiPlayerTest, ALoopGoesOnSeamlesslyUntilStopped) {
  virt::SetClockScale(40.0);
  const Bytes file = ReadFixture("midi/format1.mid");
  const std::size_t once = ReadSchedule("format1").size();
  ASSERT_TRUE(player_.Load(file.data(), static_cast<std::uint32_t>(file.size())));
  ASSERT_TRUE(player_.Play(true));
  // Three passes take in two seams, from the first pass to the second and from the second to the
  // third.
  ASSERT_TRUE(Eventually([&] { return Log().size() >= 3 * once; }));
  EXPECT_TRUE(player_.Playing());
  ASSERT_TRUE(player_.Stop(false));
  EXPECT_FALSE(player_.StreamOpen());
  // Read after the stop, when the log no longer grows. More than three passes may have been logged
  // by then, so only the first three are compared.
  auto log = Log();
  log.resize(3 * once);
  EXPECT_EQ(FirstDifference(LoopedSchedule(file, 3 * once), log), "");
}

TEST_F(MidiPlayerTest, UnloadWhilePlayingStopsAndClosesTheStream) {
  const Bytes file = ReadFixture("midi/piece_60s.mid");
  ASSERT_TRUE(player_.Load(file.data(), static_cast<std::uint32_t>(file.size())));
  ASSERT_TRUE(player_.Play(false));
  // Waits for a message to go out, so that Unload meets a stream that is really playing and not
  // one about to start.
  ASSERT_TRUE(Eventually([] { return !virt::MidiLog().empty(); }));
  player_.Unload();
  EXPECT_FALSE(player_.Loaded());
  EXPECT_FALSE(player_.Playing());
  EXPECT_FALSE(player_.StreamOpen());
  EXPECT_EQ(virt::OpenDeviceCount(), 0);
}

TEST_F(MidiPlayerTest, BuffersKeptByTheDeviceAreGivenUpAfterTheHandshakeTimeOut) {
  virt::SetClockScale(40.0);  // the handshake is counted on the device clock
  const Bytes file = ReadFixture("midi/piece_60s.mid");
  ASSERT_TRUE(player_.Load(file.data(), static_cast<std::uint32_t>(file.size())));
  ASSERT_TRUE(player_.Play(false));
  // Set only after Play, so that loading and starting go through as usual and just the return of
  // the buffers at the stop is held back.
  virt::WithholdMidiBuffers(true);
  player_.Unload();
  EXPECT_FALSE(player_.StreamOpen());
  EXPECT_EQ(virt::OpenDeviceCount(), 0);
}

TEST_F(MidiPlayerTest, PlayWhilePlayingStartsAgainFromTheBeginning) {
  virt::SetClockScale(40.0);
  const Bytes file = ReadFixture("midi/format0.mid");
  ASSERT_TRUE(player_.Load(file.data(), static_cast<std::uint32_t>(file.size())));
  ASSERT_TRUE(player_.Play(false));
  // Three messages prove that the first run had begun before the second Play cuts it short.
  ASSERT_TRUE(Eventually([] { return Log().size() >= 3; }));
  ASSERT_TRUE(player_.Play(false));
  ASSERT_TRUE(Eventually([&] { return PrimedAgain(); }));
  const auto log = Log();
  const auto schedule = ReadSchedule("format0");
  ASSERT_GE(log.size(), schedule.size());
  // The log opens with the remains of the first run, whose length varies. Only the tail, as long
  // as one schedule, belongs to the second; the assertion above keeps the subtraction inside the
  // log.
  const std::vector<Scheduled> last(log.end() - static_cast<std::ptrdiff_t>(schedule.size()),
                                    log.end());
  EXPECT_EQ(FirstDifference(schedule, last), "") << "the second Play plays the whole file";
}

// All of the file fits the first buffer, so the priming's fill of the second reports the end:
// that empty buffer is queued too, or the end handshake would wait for it for ever.
TEST_F(MidiPlayerTest, AFileThatFitsTheFirstBufferStillReachesItsEnd) {
  virt::SetClockScale(40.0);
  // The track's 11 bytes are a note-on (4), a second one under running status (3) and the end of
  // track (4). The end is not a channel message, so two messages are logged.
  const Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                   'M', 'T', 'r', 'k', 0, 0, 0, 11,
                   0x00, 0x90, 60, 100, 0x00, 64, 100, 0x00, 0xFF, 0x2F, 0x00};
  ASSERT_TRUE(player_.Load(file.data(), static_cast<std::uint32_t>(file.size())));
  ASSERT_TRUE(player_.Play(false));
  ASSERT_TRUE(Eventually([&] { return PrimedAgain(); })) << "the end was never reached";
  EXPECT_EQ(Log().size(), 2u);
}

struct BrokenFile {
  std::string name;
  Bytes file;
  bool loads;
};

TEST_F(MidiPlayerTest, BrokenFilesAreRefusedOrFallSilent) {
  virt::SetClockScale(40.0);
  // The cuts and changes rest on the file's layout: the time division is in bytes 12 and 13, and
  // 40 bytes end inside the first track, whose stated length then reaches past the file.
  const Bytes good = ReadFixture("midi/format0.mid");
  Bytes midway = good;
  midway[73] = 0xF4;  // an undefined status in place of a note near the end
  Bytes division0 = good;
  division0[12] = division0[13] = 0;
  const BrokenFile cases[] = {
      {"MThd and garbage", {'M', 'T', 'h', 'd', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false},
      {"truncated in the middle", Bytes(good.begin(), good.begin() + 40), false},
      {"a time division of 0", division0, false},
      {"an undefined status midway", midway, true},
  };
  for (const BrokenFile& c : cases) {
    // A new player for each case, so that a refused file cannot influence the next one. The device
    // count after the loop shows whether any of them kept a device open.
    MidiPlayer player;
    const bool loaded = player.Load(c.file.data(), static_cast<std::uint32_t>(c.file.size()));
    EXPECT_EQ(loaded, c.loads) << c.name;
    if (loaded) {
      EXPECT_TRUE(player.Play(false)) << c.name;
      player.Unload();
    }
  }
  EXPECT_EQ(virt::OpenDeviceCount(), 0);
}

// A stop after a failure waits for buffers that never went out, until the handshake time-out on
// the device clock: a fast clock makes that wait short.
TEST_F(MidiPlayerTest, DeviceFailuresFailTheOperation) {
  const Bytes file = ReadFixture("midi/format0.mid");
  // These three calls are made while a stream is opened and primed, so their failure must come out
  // of Load.
  for (audio::DeviceCall call : {audio::DeviceCall::MidiStreamOpen, audio::DeviceCall::MidiStreamProperty,
                          audio::DeviceCall::MidiOutPrepareHeader}) {
    // Reset comes first in each round, so the clock scale and the one failing call are set again
    // after it.
    virt::Reset();
    virt::SetClockScale(40.0);
    virt::FailCall(call, audio::MMSYSERR_ERROR);
    MidiPlayer player;
    EXPECT_FALSE(player.Load(file.data(), static_cast<std::uint32_t>(file.size())))
        << "call " << static_cast<int>(call);
    // Unload must also cope with a player whose Load failed halfway, and leave no device open.
    player.Unload();
    EXPECT_EQ(virt::OpenDeviceCount(), 0) << "call " << static_cast<int>(call);
  }
  virt::Reset();
  virt::SetClockScale(40.0);
  // Restarting the stream is Play's step: Load still succeeds with this failure set, and Play must
  // report it without counting as playing.
  virt::FailCall(audio::DeviceCall::MidiStreamRestart, audio::MMSYSERR_ERROR);
  ASSERT_TRUE(player_.Load(file.data(), static_cast<std::uint32_t>(file.size())));
  EXPECT_FALSE(player_.Play(false));
  EXPECT_FALSE(player_.Playing());
}

}  // namespace
}  // namespace player
