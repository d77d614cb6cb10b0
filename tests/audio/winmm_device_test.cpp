// The device contract on the Windows build's own driver, winmm, against whatever sound device
// the machine has (under Wine: the private sound server's null sink, through winepulse), and
// the MIDI player where winmm has no MIDI device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "audio/device_calls.h"
#include "contract.h"
#include "player/music_commands.h"
#include "player/music_player.h"
#include "runtime/core/application.h"
#include "runtime/core/arg_record.h"
#include "runtime/core/byte_set.h"
#include "tests/support/case_name.h"
#include "tests/support/real_driver.h"

namespace audio_test {
namespace {

// A sound server takes a while to start moving frames: every wait is three times as long.
constexpr double kSlack = 3.0;

class WinmmContract : public ::testing::TestWithParam<ContractCase> {
 protected:
  void SetUp() override { lingyin_test::OfferRealDriver(); }
};

TEST_P(WinmmContract, Holds) {
  const ContractCase& c = GetParam();
  const bool opens = std::any_of(c.steps.begin(), c.steps.end(), [](const Step& s) { return s.op == Op::Open; });
  if (c.kind == Kind::Midi && opens && !MidiDeviceOpens()) GTEST_SKIP() << "winmm has no MIDI device here";
  EXPECT_EQ(RunContract(c, kSlack), "") << c;
}

INSTANTIATE_TEST_SUITE_P(Table, WinmmContract, ::testing::ValuesIn(ContractCases()),
                         lingyin_test::CaseName<ContractCase>);

// Without a MIDI device a stream does not open: the call fails at once with an error code and
// gives no handle, and every later open fails the same way.
TEST(WinmmMidi, WithoutADeviceAStreamFailsToOpenCleanly) {
  lingyin_test::OfferRealDriver();
  if (MidiDeviceOpens()) GTEST_SKIP() << "this machine has a MIDI device";
  for (int round = 0; round < 2; ++round) {
    audio::HMIDISTRM stream = nullptr;
    audio::UINT id = audio::MIDI_MAPPER;
    const audio::MMRESULT r =
        audio::midiStreamOpen(&stream, &id, 1, 0, 0, audio::CALLBACK_NULL);
    EXPECT_NE(r, audio::MMSYSERR_NOERROR) << audio::ErrorText(r);
    EXPECT_EQ(stream, nullptr);
  }
}

// A MIDI file given to the player where winmm has no MIDI device: the command answers at once,
// and stopping leaves nothing running.
TEST(WinmmMidi, PlayingAMidiFileWithoutADeviceEndsAtOnce) {
  lingyin_test::OfferRealDriver();
  if (MidiDeviceOpens()) GTEST_SKIP() << "this machine has a MIDI device";
  // One track, one note of a quarter note, then the end of the track.
  const std::uint8_t song[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                               'M', 'T', 'r', 'k', 0, 0, 0, 12, 0, 0x90, 60, 100, 96, 0x80, 60,
                               0, 0, 0xFF, 0x2F, 0};
  player::MusicPlayer music;
  runtime::SetApplicationRequestTarget(&music);
  const runtime::ByteSet bytes(song);
  auto played = std::async(std::launch::async, [&] {
    return player::PlayMusic(runtime::ArgRecord::OfByteSet(bytes.Block()));
  });
  ASSERT_EQ(played.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "PlayMusic hangs without a MIDI device";
  played.get();  // what it answers is the table's; it must answer
  auto stopped = std::async(std::launch::async, [&] { music.Stop(true); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "stopping hangs without a MIDI device";
  runtime::SetApplicationRequestTarget(nullptr);
}

}  // namespace
}  // namespace audio_test
