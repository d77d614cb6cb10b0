/*
 * Plays WAV and MIDI input, given as byte sets or as file names, on the virtual audio device and
 * checks what reaches it. The fixture registers its own MusicPlayer as the application's request
 * target, so the free functions PlayMusic and StopMusic act on that player and the tests can look
 * at its MIDI side directly. WAV streams are counted process-wide instead and run beside the test,
 * so their results are polled with Eventually before the device logs are compared. Each test must
 * leave no stream and no device behind, which the teardown checks after a waiting stop.
 */
#include "player/music_player.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "device_support.h"
#include "formats/wave.h"
#include "player/music_commands.h"
#include "player/wave_stream.h"
#include "runtime/core/application.h"
#include "runtime/core/arg_record.h"
#include "runtime/core/byte_set.h"
#include "runtime/core/utf8_path.h"

namespace player {
namespace {

namespace fs = std::filesystem;
namespace virt = audio::virt;
using runtime::ArgRecord;
using runtime::ByteSet;
using testing::Bytes;
using testing::AllWaveStreamsEnd;
using testing::Eventually;
using testing::Pattern;
using testing::ReadFixture;
using testing::WaveFile;

// The player is a member, so it outlives TearDown. That is why TearDown has to stop it and
// unregister it itself, before the base class takes the virtual device down.
class MusicPlayerTest : public testing::VirtualDeviceTest {
 protected:
  void SetUp() override {
    VirtualDeviceTest::SetUp();
    runtime::SetApplicationRequestTarget(&music_);
    // The process id keeps test processes that run at the same time out of each other's directory,
    // which TearDown deletes whole.
    dir_ = fs::temp_directory_path() / ("music_player_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // This comes first because the stop waits: the two counts below are read once, without
    // polling, and files that streams read as they play are removed only afterwards.
    music_.Stop(true);  // as at the end of the program
    runtime::SetApplicationRequestTarget(nullptr);
    EXPECT_EQ(ActiveWaveStreamCount(), 0u);
    EXPECT_EQ(virt::OpenDeviceCount(), 0) << "a device was left open";
    fs::remove_all(dir_);
    VirtualDeviceTest::TearDown();
  }
  // The temporary ofstream closes at the end of its statement, so the file is complete on disk
  // before its path is returned. The result is UTF-8 again, the form in which the tests hand names
  // to PlayMusic.
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const fs::path file = dir_ / runtime::PathFromUtf8(name);  // names are UTF-8
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return runtime::Utf8FromPath(file);
  }

  MusicPlayer music_;
  fs::path dir_;
};

// Both counts are needed because a stream leaves the active list before it is deleted, so its
// device may still be open when the first count reaches 0. An open MIDI stream also counts as a
// device, so this suits tests that play WAV alone.
bool StreamsClosed() { return ActiveWaveStreamCount() == 0 && virt::OpenDeviceCount() == 0; }

// Copies up to the first NUL and leaves the NUL out, so zero bytes have to be added afterwards, as
// riff20 does.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

struct ResultCase {
  std::string name;
  Bytes bytes;
  bool result;
};

TEST_F(MusicPlayerTest, PlayMusicWithBytesGivesTheResultOfTheTable) {
  Bytes riff11 = Text("RIFF1234WAV");
  Bytes riff20 = Text("RIFF1234WAVEfmt ");
  // The text is 16 bytes long and ends right after the "fmt " id. Four zeros make it 20, enough to
  // be taken for a WAV but with no format to start from.
  riff20.resize(20, 0);
  Bytes mthdGarbage = Text("MThd");
  mthdGarbage.insert(mthdGarbage.end(), {9, 9, 9, 9, 9, 9, 9});
  const ResultCase cases[] = {
      {"a byte set of length 0", {}, false},
      {"11 bytes RIFF....WAV: not WAV, not MIDI", riff11, false},
      {"20 bytes RIFF....WAVE: WAV that the start rejects", riff20, false},
      {"WAV of 35 bytes", [] { Bytes b = WaveFile(Pattern(40)); b.resize(35); return b; }(), false},
      {"4 bytes MThd: shorter than 5", Text("MThd"), false},
      {"neither WAV nor MIDI", Text("ID3\x03 an mp3 perhaps"), false},
      {"MThd and garbage: MIDI, though nothing plays", mthdGarbage, true},
      {"a valid MIDI file", ReadFixture("midi/format0.mid"), true},
      {"a valid WAV", WaveFile(Pattern(2000)), true},
  };
  // Nothing is stopped between the cases, so the ones that start add to each other until TearDown.
  // Each case goes in twice, once wrapped in an argument record and once as the byte set, and both
  // ways must agree.
  for (const ResultCase& c : cases) {
    const ByteSet set(c.bytes);
    EXPECT_EQ(PlayMusic(ArgRecord::OfByteSet(set.Block())), c.result) << c.name;
    EXPECT_EQ(PlayMusic(set), c.result) << c.name << ", given as the byte set itself";
  }
}

// The stream shares the byte set's block instead of copying it: it must keep the block alive
// after the caller's byte set is gone, and let go of it when it ends.
TEST_F(MusicPlayerTest, AWavStreamKeepsTheByteSetItWasGivenUntilItEnds) {
  // Three full buffers and a short fourth of 100 bytes, so the comparison at the end also covers a
  // buffer that is not filled.
  const Bytes samples = Pattern(3 * kWaveBufferBytes + 100);
  // A weak pointer watches the block without keeping it alive, so once the scope below has
  // destroyed the byte set, an unexpired pointer means that the stream is an owner.
  std::weak_ptr<const void> block;
  {
    const ByteSet set(WaveFile(samples));
    block = set.Share();
    ASSERT_TRUE(PlayMusic(set));
  }
  EXPECT_FALSE(block.expired()) << "the playing stream holds the block";
  // The stream leaves the list before it is deleted, and lets go of the block only then.
  EXPECT_TRUE(Eventually([&] { return block.expired(); })) << "the ended stream let go of it";
  const auto streams = virt::OutputLogs();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(testing::Played(streams[0]), samples);
}

TEST_F(MusicPlayerTest, PlayMusicWithAFileNameGivesTheResultOfTheTable) {
  // The WAV case has a name ending in .mp3 and must still play, so the contents decide and not the
  // extension. Its Chinese characters also take the name through the UTF-8 conversion both ways.
  const struct {
    std::string name;
    std::string path;
    bool result;
  } cases[] = {
      {"an empty text", "", false},
      {"a missing file", runtime::Utf8FromPath(dir_ / "missing.wav"), false},
      {"an empty file", Write("empty.wav", {}), false},
      {"a directory", runtime::Utf8FromPath(dir_), false},
      {"a WAV file", Write("录音.mp3", WaveFile(Pattern(3000))), true},
      {"a MIDI file", Write("song.mid", ReadFixture("midi/format1.mid")), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PlayMusic(ArgRecord::OfText(c.path.c_str())), c.result) << c.name;
}

// A take past 4 GiB is RF64; a file by name is read as it plays, a byte set from memory: every
// sample plays either way, whatever the header declares beyond what the file holds.
TEST_F(MusicPlayerTest, RiffAndRf64PlayEverySampleByNameAndAsAByteSet) {
  virt::SetClockScale(50.0);
  const Bytes samples = Pattern(5 * kWaveBufferBytes + 1000);
  // The fields have to agree with each other: 2 channels of 16 bits make a frame of 4 bytes, and
  // 44100 frames of 4 bytes make 176400 bytes a second.
  const formats::WaveFormat stereo16{1, 2, 44100, 176400, 4, 16};
  // The header comes in by value, so the samples are appended to a copy. The RF64 headers declare
  // 5 GiB, more than a 32-bit size can hold, while only five buffers and 1000 bytes follow.
  const auto withHeader = [&](std::vector<std::uint8_t> header) {
    header.insert(header.end(), samples.begin(), samples.end());
    return header;
  };
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"plain RIFF", WaveFile(samples)},
      {"RF64", withHeader(formats::MakeWaveHeader(stereo16, std::uint64_t{5} << 30))},
      {"RF64 with JUNK before fmt", withHeader(formats::MakeWaveHeader(stereo16, std::uint64_t{5} << 30, 4140))},
      {"RIFF saying to the end of the file", withHeader(formats::MakeOpenEndedWaveHeader(stereo16))},
  };
  for (const auto& c : cases) {
    for (const bool byName : {true, false}) {
      // Starts each pass with empty logs, so that exactly one stream is expected below; the clock
      // scale is set again after the reset.
      virt::Reset();
      virt::SetClockScale(50.0);
      const std::string what = std::string(c.what) + (byName ? ", by name" : ", as a byte set");
      if (byName) {
        ASSERT_TRUE(PlayMusic(ArgRecord::OfText(Write("录音.mp3", c.file).c_str()))) << what;
      } else {
        // The temporary byte set is gone when this statement ends, so the stream plays on from the
        // block it shares.
        ASSERT_TRUE(PlayMusic(ByteSet(c.file))) << what;
      }
      ASSERT_TRUE(AllWaveStreamsEnd()) << what;
      const auto streams = virt::OutputLogs();
      ASSERT_EQ(streams.size(), 1u) << what;
      // Compared inside EXPECT_TRUE so that a failure reports the two sizes rather than the
      // contents of both buffers.
      EXPECT_TRUE(testing::Played(streams[0]) == samples)
          << what << ": " << testing::Played(streams[0]).size() << " bytes played of " << samples.size();
    }
  }
}

// Another program cuts the file while it plays: the stream ends with what it could read, a
// beginning of the samples.
TEST_F(MusicPlayerTest, AFileCutShortWhilePlayingEndsItsStream) {
  virt::SetClockScale(20.0);
  const Bytes samples = Pattern(200 * kWaveBufferBytes);
  const std::string name = Write("录音.mp3", WaveFile(samples));
  ASSERT_TRUE(PlayMusic(ArgRecord::OfText(name.c_str())));
  // Leaves the 44-byte header, three whole buffers and one byte of a fourth. How much was read
  // before the cut depends on timing, so the checks below ask for a shorter beginning and not for
  // an exact length.
  fs::resize_file(runtime::PathFromUtf8(name), 44 + 3 * kWaveBufferBytes + 1);
  ASSERT_TRUE(AllWaveStreamsEnd());
  const auto streams = virt::OutputLogs();
  ASSERT_EQ(streams.size(), 1u);
  const Bytes played = testing::Played(streams[0]);
  EXPECT_LT(played.size(), samples.size());
  EXPECT_TRUE(std::equal(played.begin(), played.end(), samples.begin()))
      << played.size() << " bytes played are not the samples' beginning";
}

TEST_F(MusicPlayerTest, AnArgumentOfAnotherTypeGivesFalse) {
  EXPECT_FALSE(PlayMusic(ArgRecord::OfInteger(42)));
  EXPECT_FALSE(PlayMusic(ArgRecord{}));
  EXPECT_FALSE(PlayMusic(ArgRecord::OfByteSet(nullptr)));
}

TEST_F(MusicPlayerTest, WithoutTheLoopArgumentAWavPlaysOnce) {
  virt::SetClockScale(50.0);
  const ByteSet set(WaveFile(Pattern(2 * kWaveBufferBytes)));
  ASSERT_TRUE(PlayMusic(ArgRecord::OfByteSet(set.Block())));
  EXPECT_TRUE(Eventually(StreamsClosed))
      << "a stream without loop ends by itself";
}

TEST_F(MusicPlayerTest, WithLoopAWavPlaysUntilStopped) {
  virt::SetClockScale(50.0);
  const ByteSet set(WaveFile(Pattern(kWaveBufferBytes)));
  const ArgRecord loop = ArgRecord::OfBoolean(true);
  ASSERT_TRUE(PlayMusic(ArgRecord::OfByteSet(set.Block()), &loop));
  // The data is one buffer long, so waiting for three blocks means waiting until the loop has come
  // round. The log may still be empty at first, hence the check before s[0].
  ASSERT_TRUE(Eventually([] {
    const auto s = virt::OutputLogs();
    return !s.empty() && s[0].blocks.size() >= 3;
  }));
  EXPECT_EQ(ActiveWaveStreamCount(), 1u);
  StopMusic();
  // StopMusic may return before the stream has closed its device, so the end is polled here,
  // unlike after Stop(true).
  EXPECT_TRUE(Eventually(StreamsClosed));
}

TEST_F(MusicPlayerTest, AWavWhileAWavPlaysPlaysBoth) {
  const ByteSet set(WaveFile(Pattern(4 * kWaveBufferBytes)));
  // Looping keeps the first stream from ending by itself before the two are counted.
  const ArgRecord loop = ArgRecord::OfBoolean(true);
  ASSERT_TRUE(PlayMusic(ArgRecord::OfByteSet(set.Block()), &loop));
  ASSERT_TRUE(PlayMusic(ArgRecord::OfByteSet(set.Block()), &loop));
  EXPECT_EQ(ActiveWaveStreamCount(), 2u);
}

TEST_F(MusicPlayerTest, MidiAndWavPlayTogether) {
  const ByteSet wav(WaveFile(Pattern(4 * kWaveBufferBytes)));
  const ByteSet mid(ReadFixture("midi/piece_60s.mid"));
  ASSERT_TRUE(PlayMusic(ArgRecord::OfByteSet(mid.Block())));
  ASSERT_TRUE(PlayMusic(ArgRecord::OfByteSet(wav.Block())));
  EXPECT_TRUE(music_.Midi().Playing()) << "a WAV does not stop the MIDI player";
  ASSERT_TRUE(PlayMusic(ArgRecord::OfByteSet(mid.Block())));
  EXPECT_EQ(ActiveWaveStreamCount(), 1u) << "MIDI does not stop the WAV stream";
}

TEST_F(MusicPlayerTest, MidiWhileMidiPlaysReplacesIt) {
  virt::SetClockScale(20.0);
  const Bytes first = ReadFixture("midi/piece_60s.mid");
  const ByteSet a(first);
  ASSERT_TRUE(PlayMusic(ArgRecord::OfByteSet(a.Block())));
  // Waits until the first file has really sent something to the device, so that the second play
  // replaces music in progress.
  ASSERT_TRUE(Eventually([] { return !virt::MidiLog().empty(); }));
  const ByteSet b(ReadFixture("midi/format0.mid"));
  ASSERT_TRUE(PlayMusic(ArgRecord::OfByteSet(b.Block())));
  EXPECT_TRUE(music_.Midi().Playing());
  // A format 0 file holds a single track, so a count of 1 tells the new file from leftovers of the
  // first.
  EXPECT_EQ(music_.Midi().TrackCount(), 1u) << "the new file is loaded";
  EXPECT_EQ(virt::OpenDeviceCount(), 1) << "the first stream was closed";
}

TEST_F(MusicPlayerTest, StopMusicWithNothingPlayingHasNoEffect) {
  StopMusic();
  EXPECT_EQ(virt::OpenDeviceCount(), 0);
}

TEST_F(MusicPlayerTest, StopThenPlayAtOnceOpensANewDeviceBesideTheClosingOne) {
  virt::SetClockScale(50.0);
  const ByteSet set(WaveFile(Pattern(4 * kWaveBufferBytes)));
  const ArgRecord loop = ArgRecord::OfBoolean(true);
  ASSERT_TRUE(PlayMusic(ArgRecord::OfByteSet(set.Block()), &loop));
  StopMusic();
  // Played without the loop argument, unlike the first, so that StreamsClosed can come true
  // without another stop. Its log is the second one, streams[1].
  ASSERT_TRUE(PlayMusic(ArgRecord::OfByteSet(set.Block())));
  ASSERT_TRUE(Eventually(StreamsClosed));
  const auto streams = virt::OutputLogs();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(testing::Played(streams[1]), Pattern(4 * kWaveBufferBytes))
      << "the new stream plays whole";
}

TEST_F(MusicPlayerTest, TheEndOfProgramStopWaitsForEveryStream) {
  const ByteSet wav(WaveFile(Pattern(4 * kWaveBufferBytes)));
  const ByteSet mid(ReadFixture("midi/format1.mid"));
  const ArgRecord loop = ArgRecord::OfBoolean(true);
  // All four sounds loop, so none can end by itself and the counts below reach 0 only through the
  // stop. They are read at once, without Eventually, because Stop(true) must not return earlier.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(PlayMusic(ArgRecord::OfByteSet(wav.Block()), &loop));
  ASSERT_TRUE(PlayMusic(ArgRecord::OfByteSet(mid.Block()), &loop));
  music_.Stop(true);
  EXPECT_EQ(ActiveWaveStreamCount(), 0u);
  EXPECT_EQ(virt::OpenDeviceCount(), 0);
  EXPECT_FALSE(music_.Midi().Loaded());
}

TEST_F(MusicPlayerTest, RequestsReachThePlayerThroughTheApplicationEntry) {
  const Bytes file = WaveFile(Pattern(1000));
  runtime::PlayRequest request{file.data(), static_cast<std::int32_t>(file.size()), 0};
  // The entry answers with a number: 1 when the play started, and 0 both for the stop and for a
  // play request without data.
  EXPECT_EQ(runtime::ApplicationRequest(runtime::kRequestPlayMusic, &request), 1);
  EXPECT_EQ(runtime::ApplicationRequest(runtime::kRequestStopMusic, nullptr), 0);
  EXPECT_EQ(runtime::ApplicationRequest(runtime::kRequestPlayMusic, nullptr), 0);
}

}  // namespace
}  // namespace player
