// Files that other programs write, played on the virtual driver: the device opens in the
// file's own format and plays the data chunk's bytes, whole frames only, to the end.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "device_support.h"
#include "peer_files.h"
#include "player/wave_stream.h"
#include "tests/support/temp_dir.h"

namespace player {
namespace {

using testing::Bytes;
using testing::Eventually;
using testing::Played;
using testing::Probe;
namespace virt = audio::virt;

class PeerFilesTest : public testing::WaveStreamDeviceTest {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }

  // Holds the peers' files and the .raw files that DecodedSamples writes beside them.
  lingyin_test::TempDir dir_{"peer_files"};
};

struct PeerCase {
  const char* name;
  std::string command;  // writes the file named by OUT
  bool extensible;      // its "fmt " chunk is WAVE_FORMAT_EXTENSIBLE
};

// Reads a little-endian number at offset 20, which holds the tag when "fmt " is the first chunk:
// 12 bytes of RIFF header and 8 of chunk header come before it. Bytes FE FF give 0xFFFE, the
// extensible tag. A file shorter than 22 bytes makes at() throw.
std::uint16_t FormatTag(const Bytes& file) { return file.at(20) | file.at(21) << 8; }

// The device was given only the first 16 bytes of a longer "fmt " chunk, with cbSize 0, and
// refused every extensible file.
TEST_F(PeerFilesTest, RegressionExtensibleFilesOpenInTheirOwnFormatAndPlayEveryByte) {
  virt::SetClockScale(20.0);
  // Sox takes its effects after the output file, so OUT stands in front of synth here, while the
  // other commands end with it.
  const std::string tone = " OUT synth 0.3 sine 440";
  const std::string lavfi = "ffmpeg -v error -y -f lavfi -i sine=f=440:d=0.3:r=44100 ";
  const std::string python =
      "python3 -c \"import sys, wave; w = wave.open(sys.argv[1], 'wb'); w.setnchannels(2); "
      "w.setsampwidth(2); w.setframerate(22050); w.writeframes(bytes(range(256)) * 99); "
      "w.close()\" ";
  const PeerCase cases[] = {
      {"sox 24-bit", "sox -n -r 48000 -c 2 -b 24" + tone, true},
      {"sox 32-bit", "sox -n -r 44100 -c 2 -b 32 -e signed-integer" + tone, true},
      {"sox float", "sox -n -r 44100 -c 1 -b 32 -e floating-point" + tone, false},
      {"ffmpeg 6 channels", lavfi + "-ac 6 -c:a pcm_s16le OUT", true},
      {"ffmpeg 24-bit", lavfi + "-ac 2 -c:a pcm_s24le OUT", true},
      {"ffmpeg float", lavfi + "-ac 2 -c:a pcm_f32le OUT", true},
      {"Python's wave", python + "OUT", false},
  };
  int index = 0;
  for (const PeerCase& c : cases) {
    // Clears the previous case's log, so that streams[0] below belongs to this file, and the clock
    // is then sped up again.
    virt::Reset();
    virt::SetClockScale(20.0);
    const std::string path = File(std::to_string(index++) + ".wav");
    std::string command = c.command;
    // Replaces the first OUT only, so a command must name it once and not contain those letters
    // earlier. Without any OUT, find returns npos and replace throws.
    command.replace(command.find("OUT"), 3, "'" + path + "'");
    testing::Shell(command);
    const Bytes file = lingyin_test::ReadFile(path);
    const Probe probe = testing::ProbeFile(path);
    // What the shell printed is dropped above, so a tool that is missing or fails shows up here as
    // an empty file.
    ASSERT_FALSE(file.empty()) << c.name << ": the peer wrote nothing";
    EXPECT_EQ(FormatTag(file) == audio::WAVE_FORMAT_EXTENSIBLE, c.extensible) << c.name;

    ASSERT_TRUE(StartWaveStream(file.data(), file.size(), false))
        << c.name << " (" << testing::Describe(probe) << ") was refused";
    ASSERT_TRUE(Eventually(AllEnded)) << c.name << ": the stream did not end by itself";
    const auto streams = virt::OutputLogs();
    ASSERT_EQ(streams.size(), 1u) << c.name;
    const audio::WAVEFORMATEX& opened = streams[0].format;
    EXPECT_EQ(opened.nSamplesPerSec, probe.rate) << c.name;
    EXPECT_EQ(opened.nChannels, probe.channels) << c.name;
    EXPECT_EQ(opened.wBitsPerSample, probe.bits) << c.name;
    // For an extensible file too, the device's tag is expected to be the plain one for its
    // samples: pcm_s24le must open as PCM and pcm_f32le as IEEE float.
    EXPECT_EQ(opened.wFormatTag, probe.Float() ? audio::WAVE_FORMAT_IEEE_FLOAT
                                               : audio::WAVE_FORMAT_PCM)
        << c.name << ": " << testing::Describe(probe);
    // The reference comes from ffmpeg and not from the player's own parsing of the file. The codec
    // is copied, so the bytes are compared unconverted, 24-bit samples included.
    const Bytes decoded = testing::DecodedSamples(path, probe);
    ASSERT_FALSE(decoded.empty()) << c.name;
    EXPECT_TRUE(Played(streams[0]) == decoded)
        << c.name << ": played " << Played(streams[0]).size() << " bytes, ffmpeg decodes "
        << decoded.size();
  }
}

// Data that ends inside a frame: the last buffer never came back, because its partial frame
// never plays, and the stream waited for the time-out instead of ending (or repeating).
class TruncatedMidFrame : public PeerFilesTest {
 protected:
  void SetUp() override {
    PeerFilesTest::SetUp();
    file_ = testing::FfmpegTone(File("tone.wav"), 1.0);
    // The "data" id at byte 70 and its 4-byte size put the first sample at 78, as
    // kFfmpegHeaderBytes says. A failed assertion in SetUp keeps the test body from running on
    // other offsets.
    ASSERT_EQ(std::string(file_.begin() + 70, file_.begin() + 74), "data");
    // Of the 28672 bytes left, 28594 are sample data: 7148 frames of 4 bytes and 2 bytes over. The
    // header is not touched, so it still declares the full second.
    file_.resize(7 * 4096);  // a cut at a 4 KiB boundary, two bytes into a frame
    const std::size_t data = file_.size() - testing::kFfmpegHeaderBytes;
    ASSERT_EQ(data % 4, 2u);
    wholeFrames_.assign(file_.begin() + testing::kFfmpegHeaderBytes, file_.end() - data % 4);
  }
  std::chrono::milliseconds Length() const {
    // Integer arithmetic, so the multiplication by 1000 has to come before the division by the
    // rate: 7148 frames give 7148000 / 44100 = 162 ms, where dividing first would give 0.
    return std::chrono::milliseconds(wholeFrames_.size() / 4 * 1000 / 44100);
  }

  Bytes file_;
  Bytes wholeFrames_;
};

TEST_F(TruncatedMidFrame, RegressionPlaysItsWholeFramesOnceAndEndsByItself) {
  // The clock scale is left alone here, because the time measured is compared with the real length
  // of the sound: about 162 ms, plus 250 ms of allowance.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(StartWaveStream(file_.data(), file_.size(), false));
  ASSERT_TRUE(Eventually(AllEnded, kWaveStreamTimeout));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, Length() + std::chrono::milliseconds(250))
      << "ended after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
      << " ms, for " << Length().count() << " ms of sound";
  EXPECT_TRUE(Played(virt::OutputLogs().at(0)) == wholeFrames_);
}

TEST_F(TruncatedMidFrame, RegressionALoopRepeatsItsWholeFramesUntilStopped) {
  virt::SetClockScale(10.0);
  ASSERT_TRUE(StartWaveStream(file_.data(), file_.size(), true));
  // Four passes are 4 * 28592 = 114368 bytes, about 0.65 s of sound or 65 ms at ten times the
  // speed, well within the 4 s allowed.
  const std::size_t passes = 4;
  ASSERT_TRUE(Eventually(
      [&] { return Played(virt::OutputLogs().at(0)).size() >= passes * wholeFrames_.size(); },
      std::chrono::seconds(4)))
      << "played " << Played(virt::OutputLogs().at(0)).size() << " bytes, a pass is "
      << wholeFrames_.size();
  EXPECT_EQ(ActiveWaveStreamCount(), 1u) << "it plays until stopped";
  // The waiting stop comes before the log is read, so the log no longer grows while it is
  // compared.
  StopWaveStreams(true);
  const Bytes played = Played(virt::OutputLogs().at(0));
  // The modulo lays the log over repeated passes: byte 28592 must equal byte 0 again. A leftover
  // of the partial frame would shift all that follows, and a last pass cut off by the stop still
  // compares correctly.
  for (std::size_t i = 0; i < played.size(); ++i)
    ASSERT_EQ(played[i], wholeFrames_[i % wholeFrames_.size()]) << "byte " << i;
}

}  // namespace
}  // namespace player
