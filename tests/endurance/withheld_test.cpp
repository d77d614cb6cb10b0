// Devices that stop handing buffers back: a WAV stream whose buffers stay away ends by its own
// time-out and lets go of the device, and a stream that met the same stall for less long plays
// on; a MIDI stop gives up waiting for its buffers after the handshake, while WAV goes on.
#include <gtest/gtest.h>

#include <future>

#include "player/midi_player.h"
#include "player/wave_stream.h"
#include "tests/endurance/endurance_support.h"
#include "tests/support/device_time.h"

namespace endurance {
namespace {

using namespace std::chrono_literals;

class WithheldTest : public VirtualDriverTest {
 protected:
  void TearDown() override {
    player::StopWaveStreams(true);
    midi_.Unload();
    EXPECT_EQ(virt::OpenDeviceCount(), 0) << "a device was left open";
    VirtualDriverTest::TearDown();
  }
  static std::size_t Played(std::size_t stream) {
    return PlayedBytes(virt::OutputLogs().at(stream));
  }
  static bool Closed(std::size_t stream) { return virt::OutputLogs().at(stream).closed; }

  const Bytes midiFile_ = MidiFixture("piece_60s.mid");  // played in place: outlives midi_
  player::MidiPlayer midi_;
};

// The first stream starts into a device that keeps every buffer; the second starts half a
// time-out later into the same stall. Once the first has timed out, the device gives buffers
// back again, before the second's own time-out. The clock runs fast enough for the time-outs
// to pass in a moment, and slow enough that half a time-out outlasts this thread's polling on
// a loaded machine.
TEST_F(WithheldTest, AStalledWavStreamEndsAtItsTimeOutAndAnotherPlaysOn) {
  virt::SetClockScale(20.0);
  const Bytes first = WaveImage(40 * player::kWaveBufferBytes);
  const Bytes second = WaveImage(2 * player::kWaveBufferBytes);
  virt::WithholdOutputBuffers(true);
  const auto started = lingyin_test::DeviceNow();
  ASSERT_TRUE(player::StartWaveStream(first.data(), first.size(), false));
  lingyin_test::PassDeviceTime(player::kWaveStreamTimeout / 2);
  ASSERT_TRUE(player::StartWaveStream(second.data(), second.size(), true));

  ASSERT_TRUE(Eventually([] { return Closed(0); }, player::kWaveStreamTimeout * 2))
      << "the stalled stream never let go of its device";
  EXPECT_GE(lingyin_test::DeviceNow() - started, player::kWaveStreamTimeout)
      << "the stalled stream gave up before its time-out";
  // It closes its device first and then leaves the list of active streams.
  EXPECT_TRUE(Eventually([] { return player::ActiveWaveStreamCount() == 1; }))
      << player::ActiveWaveStreamCount() << " streams active";
  EXPECT_FALSE(Closed(1)) << "the other stream ended with it";
  EXPECT_EQ(Played(0), 0u) << "a withheld device played something";

  virt::WithholdOutputBuffers(false);
  EXPECT_TRUE(Eventually([] { return Played(1) > 4 * player::kWaveBufferBytes; }))
      << "the other stream does not play on; it played " << Played(1) << " bytes";
  EXPECT_FALSE(Closed(1));
  player::StopWaveStreams(true);
  EXPECT_TRUE(Closed(1));
}

TEST_F(WithheldTest, AMidiStopReturnsWithinItsHandshakeWhileWavPlaysOn) {
  virt::SetClockScale(20.0);
  const Bytes wav = WaveImage(2 * player::kWaveBufferBytes);
  ASSERT_TRUE(player::StartWaveStream(wav.data(), wav.size(), true));
  ASSERT_TRUE(midi_.Load(midiFile_.data(), static_cast<std::uint32_t>(midiFile_.size())));
  ASSERT_TRUE(midi_.Play(false));
  ASSERT_TRUE(Eventually([] { return !virt::MidiLog().empty(); }));

  virt::WithholdMidiBuffers(true);
  const std::size_t wavBefore = Played(0);
  const auto asked = std::chrono::steady_clock::now();
  auto stop = std::async(std::launch::async, [this] { return midi_.Stop(true); });
  // The bound only tells a stop that gave up after its handshake from one that hangs.
  ASSERT_EQ(stop.wait_for(player::kMidiStopTimeout + 3s), std::future_status::ready)
      << "the stop is still waiting for buffers the device keeps";
  EXPECT_TRUE(stop.get());
  RecordProperty("stop_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - asked)
                                               .count()));
  EXPECT_GT(Played(0), wavBefore) << "the WAV stream stalled with the MIDI device";
  EXPECT_FALSE(midi_.Playing());
  EXPECT_TRUE(midi_.StreamOpen()) << "a stop with re-priming leaves a fresh stream, primed";

  virt::WithholdMidiBuffers(false);
  const std::size_t logged = virt::MidiLog().size();
  ASSERT_TRUE(midi_.Play(false));
  EXPECT_TRUE(Eventually([&] { return virt::MidiLog().size() > logged + 16; }))
      << "after the stall the player does not play again";
  EXPECT_FALSE(Closed(0));
}

}  // namespace
}  // namespace endurance
