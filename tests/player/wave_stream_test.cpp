/*
 * Plays WAV images through StartWaveStream on the virtual output driver and compares the driver's
 * log of blocks with the bytes that went in. A stream runs on its own thread, so the tests wait
 * with Eventually for a state, or call StopWaveStreams(true), before they judge a log that could
 * still grow. Most of the rest concerns the end of a stream: by itself, by a stop with or without
 * waiting, after a lost buffer, or by a start that fails. Each time the device must be closed and
 * the count of active streams must fall.
 */
#include "player/wave_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "device_support.h"

namespace player {
namespace {

using testing::Bytes;
using testing::Eventually;
using testing::Pattern;
using testing::Played;
using testing::WaveFile;
namespace virt = audio::virt;

using WaveStreamTest = testing::WaveStreamDeviceTest;

std::string Describe(const virt::OutputLog& s) {
  return std::to_string(s.blocks.size()) + " blocks, " + std::to_string(Played(s).size()) +
         " bytes, " + (s.closed ? "closed" : "open");
}

struct SizeCase {
  const char* name;
  std::size_t bytes;
};

TEST_F(WaveStreamTest, EveryByteReachesTheDeviceInOrderAndWhole) {
  virt::SetClockScale(50.0);
  // The last size leaves a final buffer of only 1236 bytes, which is 309 whole frames of 4 bytes;
  // it must be played at that length and not filled up.
  const SizeCase cases[] = {
      {"1 frame", 4},
      {"100 bytes", 100},
      {"exactly 20 buffers", 20 * kWaveBufferBytes},
      {"not a multiple of a buffer", 23 * kWaveBufferBytes + 1236},
  };
  for (const SizeCase& c : cases) {
    // Each case needs an empty log, since it expects exactly one stream; the clock scale is set
    // again after the reset so that it surely holds.
    virt::Reset();
    virt::SetClockScale(50.0);
    const Bytes samples = Pattern(c.bytes, 3);
    const Bytes file = WaveFile(samples);
    ASSERT_TRUE(StartWaveStream(file.data(), file.size(), false)) << c.name;
    ASSERT_TRUE(Eventually(AllEnded)) << c.name << ": the stream did not end by itself";
    const auto streams = virt::OutputLogs();
    ASSERT_EQ(streams.size(), 1u) << c.name;
    EXPECT_TRUE(streams[0].closed) << c.name;
    EXPECT_EQ(Played(streams[0]), samples)
        << c.name << ": nothing padded, nothing lost; " << Describe(streams[0]);
  }
}

TEST_F(WaveStreamTest, TheCallersBytesMayGoAtOnce) {
  virt::SetClockScale(50.0);
  const Bytes samples = Pattern(3 * kWaveBufferBytes, 9);
  {
    // The inner scope frees the file while the stream may still be playing. It is overwritten
    // first because freed memory often keeps its old contents, which would hide a stream that
    // still reads the caller's bytes.
    Bytes file = WaveFile(samples);
    ASSERT_TRUE(StartWaveStream(file.data(), file.size(), false));
    std::fill(file.begin(), file.end(), 0xEE);
  }
  ASSERT_TRUE(Eventually(AllEnded));
  EXPECT_EQ(Played(virt::OutputLogs().at(0)), samples);
}

TEST_F(WaveStreamTest, ALoopRestartsAtByteZeroOnlyAfterEveryBufferIsBack) {
  virt::SetClockScale(50.0);
  // One pass takes three buffers, two full and one of 500 bytes, so the ten blocks awaited below
  // reach into the fourth pass.
  const Bytes samples = Pattern(2 * kWaveBufferBytes + 500, 1);
  const Bytes file = WaveFile(samples);
  ASSERT_TRUE(StartWaveStream(file.data(), file.size(), true));
  ASSERT_TRUE(Eventually([] {
    const auto s = virt::OutputLogs();
    return !s.empty() && s[0].blocks.size() >= 10;
  }));
  // The stream would loop for ever; the waiting stop ends it, so that the log read next is final.
  StopWaveStreams(true);
  const auto stream = virt::OutputLogs().at(0);
  const Bytes played = Played(stream);
  for (std::size_t i = 0; i < played.size(); ++i)
    ASSERT_EQ(played[i], samples[i % samples.size()]) << "byte " << i << " of the repetitions";
  // 4 bytes a frame: a block starts no earlier than the one before it has played out.
  for (std::size_t i = 1; i < stream.blocks.size(); ++i)
    EXPECT_GE(stream.blocks[i].samplePosition,
              stream.blocks[i - 1].samplePosition + stream.blocks[i - 1].bytes.size() / 4)
        << "block " << i << " overlaps the one before";
}

TEST_F(WaveStreamTest, StopWhileDrainingEndsAtOnce) {
  // One second at 8000 Hz mono 8-bit is one buffer: all of it queued, still playing.
  const Bytes file = WaveFile(Pattern(8000), {.channels = 1, .rate = 8000, .bits = 8});
  ASSERT_TRUE(StartWaveStream(file.data(), file.size(), false));
  ASSERT_TRUE(Eventually([] { return !virt::OutputLogs().empty(); }));
  StopWaveStreams(true);
  // Checked without Eventually, because the waiting stop may return only when the stream has
  // ended.
  EXPECT_TRUE(AllEnded());
  const auto streams = virt::OutputLogs();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_TRUE(streams[0].closed);
}

TEST_F(WaveStreamTest, TwoStreamsPlayAtOnceAndStopTogether) {
  virt::SetClockScale(10.0);
  const Bytes a = WaveFile(Pattern(5 * kWaveBufferBytes, 1));
  const Bytes b = WaveFile(Pattern(4 * kWaveBufferBytes, 2), {.channels = 1});
  // Both streams loop, so neither can run out before the count and the stop are checked.
  ASSERT_TRUE(StartWaveStream(a.data(), a.size(), true));
  ASSERT_TRUE(StartWaveStream(b.data(), b.size(), true));
  EXPECT_EQ(ActiveWaveStreamCount(), 2u);
  ASSERT_TRUE(Eventually([] {
    const auto s = virt::OutputLogs();
    return s.size() == 2 && !s[0].blocks.empty() && !s[1].blocks.empty();
  }));
  StopWaveStreams(true);
  for (const auto& s : virt::OutputLogs()) EXPECT_TRUE(s.closed) << Describe(s);
  EXPECT_TRUE(AllEnded());
}

TEST_F(WaveStreamTest, StopAndWaitReturnsOnlyAfterEveryStreamHasClosed) {
  const Bytes file = WaveFile(Pattern(3 * kWaveBufferBytes));
  // The stop follows with no wait for playback, so it may meet streams that have hardly begun;
  // they too must be closed when it returns.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(StartWaveStream(file.data(), file.size(), true));
  StopWaveStreams(true);
  EXPECT_EQ(ActiveWaveStreamCount(), 0u);
  EXPECT_EQ(virt::OpenDeviceCount(), 0);
  for (const auto& s : virt::OutputLogs()) EXPECT_TRUE(s.closed) << Describe(s);
}

// Found by wav_fuzz: a stream that had left the list was still closing its device, so a
// stop-and-wait at that moment returned with the device open.
TEST_F(WaveStreamTest, RegressionAStreamOutOfTheListHasClosedItsDevice) {
  virt::SetClockScale(1000.0);
  const Bytes file = WaveFile(Pattern(100));
  // Whether the stop falls between leaving the list and closing the device is a matter of timing,
  // hence many short runs and a yield instead of a sleep.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(StartWaveStream(file.data(), file.size(), false));
    while (ActiveWaveStreamCount() != 0) std::this_thread::yield();
    // With the list already empty this stop has no stream to wait for, so the device must have
    // been closed before the count reached zero.
    StopWaveStreams(true);
    ASSERT_EQ(virt::OpenDeviceCount(), 0) << "run " << i;
  }
}

TEST_F(WaveStreamTest, StopWithoutWaitOnlySignals) {
  const Bytes file = WaveFile(Pattern(3 * kWaveBufferBytes));
  // Looping, so that only the signal can end it. Nothing is checked right after the stop, as the
  // stream may or may not have ended by then.
  ASSERT_TRUE(StartWaveStream(file.data(), file.size(), true));
  StopWaveStreams(false);
  EXPECT_TRUE(Eventually(AllEnded)) << "the stream ends on its own thread";
}

TEST_F(WaveStreamTest, StopWithNothingPlayingDoesNothing) {
  StopWaveStreams(false);
  StopWaveStreams(true);
  EXPECT_TRUE(AllEnded());
}

TEST_F(WaveStreamTest, ABufferThatNeverComesBackEndsItsStreamAfterTheTimeOutOnly) {
  virt::SetClockScale(40.0);  // the time-out is counted on the device clock
  // The first write of the stream fails, so that buffer never comes back.
  virt::FailCall(audio::DeviceCall::WaveOutWrite, audio::MMSYSERR_ERROR, 0, 1);
  const Bytes stuck = WaveFile(Pattern(3 * kWaveBufferBytes, 5));
  ASSERT_TRUE(StartWaveStream(stuck.data(), stuck.size(), false));
  // Of three buffers the first is lost, so two buffers' worth is all that can play. Waiting for it
  // also ensures that the failing write is used up before the second stream starts, and that the
  // stuck stream is entry 0 of the log.
  ASSERT_TRUE(Eventually([] {
    const auto s = virt::OutputLogs();
    return !s.empty() && Played(s[0]).size() == 2 * kWaveBufferBytes;
  }));
  const Bytes other = WaveFile(Pattern(2 * kWaveBufferBytes, 6));
  ASSERT_TRUE(StartWaveStream(other.data(), other.size(), true));

  ASSERT_TRUE(Eventually([] { return virt::OutputLogs()[0].closed; }));
  const auto streams = virt::OutputLogs();
  EXPECT_FALSE(streams[1].closed) << "the other stream goes on";
  // A stream closes its device before it leaves the list.
  EXPECT_TRUE(Eventually([] { return ActiveWaveStreamCount() == 1u; }))
      << ActiveWaveStreamCount() << " streams active";
  // An open device alone does not prove playback, so the byte count must grow beyond this
  // snapshot.
  const std::size_t played = Played(streams[1]).size();
  EXPECT_TRUE(Eventually([&] { return Played(virt::OutputLogs()[1]).size() > played; }));
}

struct StartFailure {
  const char* name;
  audio::DeviceCall call;
  Bytes file;
};

// A failed start must return false and leave no active stream and no open device, whichever step
// failed.
TEST_F(WaveStreamTest, AFailedStartLeavesNothingBehind) {
  const Bytes good = WaveFile(Pattern(1000));
  const StartFailure cases[] = {
      {"no output device", audio::DeviceCall::WaveOutGetNumDevs, good},
      {"the open refused", audio::DeviceCall::WaveOutOpen, good},
  };
  for (const StartFailure& c : cases) {
    virt::Reset();
    virt::FailCall(c.call, audio::MMSYSERR_NODRIVER);
    EXPECT_FALSE(StartWaveStream(c.file.data(), c.file.size(), false)) << c.name;
    EXPECT_EQ(ActiveWaveStreamCount(), 0u) << c.name;
    EXPECT_EQ(virt::OpenDeviceCount(), 0) << c.name;
  }
  // Clears the fault of the last case, so that the refusal below is due to the format with zero
  // channels.
  virt::Reset();
  const Bytes zeroChannels = WaveFile(Pattern(1000), {.channels = 0});
  EXPECT_FALSE(StartWaveStream(zeroChannels.data(), zeroChannels.size(), false))
      << "a format the device refuses";
  EXPECT_EQ(virt::OpenDeviceCount(), 0);
  const Bytes rejected = Pattern(20);
  EXPECT_FALSE(StartWaveStream(rejected.data(), rejected.size(), false));
  // Counted since the last reset: neither the refused format nor the 20 bytes that are no WAV
  // image left an entry in the log.
  EXPECT_EQ(virt::OutputLogs().size(), 0u);
}

}  // namespace
}  // namespace player
