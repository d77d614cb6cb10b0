// Other readers must see in our files exactly what we wrote: sox, ffmpeg and Python's wave module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "recorder/wave.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using lingyin_test::TempDir;
using lingyin_test::ReadFile;

// Runs a command through the shell, every argument single-quoted, and returns its output.
std::string RunPeer(const std::vector<std::string>& argv) {
  // Each output file is read only after this returns, and by then pclose has waited for the tool
  // to finish writing it.
  std::string cmd;
  for (const std::string& a : argv) {
    cmd += '\'';
    // A quote inside an argument closes the quoted string, adds an escaped quote and opens the
    // string again: it's becomes 'it'\''s'.
    for (char ch : a) cmd += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    cmd += "' ";
  }
  // Standard error joins the output, so a warning from a tool, or the shell's message that the
  // tool was not found, breaks the comparison with the expected text.
  cmd += "2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  std::string out;
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p.get())) out += buf;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

struct Combination {
  std::uint16_t channels, bits;
  std::uint32_t rate;
  const char* rawFormat;  // ffmpeg's name for the sample layout
};

// The four rows pair one or two channels with 8 or 16 bits, each at a different rate, so a header
// field taken from the wrong place shows. 8-bit samples are unsigned and 16-bit ones are signed
// little-endian, hence the two layout names.
const Combination kCombinations[] = {
    {1, 8, 8000, "u8"}, {2, 8, 11025, "u8"}, {1, 16, 22050, "s16le"}, {2, 16, 44100, "s16le"}};

constexpr std::uint32_t kFrames = 4099;  // odd, so 8-bit mono has an odd data size

class PeersReadOurFiles : public ::testing::TestWithParam<Combination> {
 protected:
  void SetUp() override {
    const Combination& c = GetParam();
    // The format goes in before the frames, because setting it empties the wave.
    wave_.SetPcmFormat(c.channels, c.rate, c.bits);
    const std::uint64_t bytes = std::uint64_t{kFrames} * wave_.GetPcmFormat().nBlockAlign;
    auto buffer = std::make_unique<std::uint8_t[]>(bytes);
    // The second term shifts the sequence by one every 256 bytes: byte 0 is 0 and byte 256 is 1.
    // Without it the samples would repeat every 256 bytes and a displaced block could pass.
    for (std::uint64_t i = 0; i < bytes; ++i) buffer[i] = static_cast<std::uint8_t>(i * 131 + i / 256);
    // The copy has to be taken before the buffer is moved into the wave, which leaves the local
    // pointer null.
    samples_.assign(buffer.get(), buffer.get() + bytes);
    wave_.AdoptFrames(std::move(buffer), kFrames);
    wave_.SaveToFile(Wav());
  }
  std::string Wav() const { return dir_.File("peer.wav"); }
  std::string Describe() const {
    const Combination& c = GetParam();
    return std::to_string(c.channels) + " ch, " + std::to_string(c.bits) + " bits, " +
           std::to_string(c.rate) + " Hz";
  }

  TempDir dir_;
  recorder::CWave wave_;
  std::vector<std::uint8_t> samples_;
};

TEST_P(PeersReadOurFiles, Sox) {
  const Combination& c = GetParam();
  EXPECT_EQ(RunPeer({"sox", "--i", "-r", Wav()}), std::to_string(c.rate)) << Describe();
  EXPECT_EQ(RunPeer({"sox", "--i", "-c", Wav()}), std::to_string(c.channels)) << Describe();
  EXPECT_EQ(RunPeer({"sox", "--i", "-b", Wav()}), std::to_string(c.bits)) << Describe();
  EXPECT_EQ(RunPeer({"sox", "--i", "-s", Wav()}), std::to_string(kFrames)) << Describe();
  const std::string raw = dir_.File("sox.raw");
  // An empty result means that sox read the file without a word of complaint; the samples
  // themselves go to the raw file.
  EXPECT_EQ(RunPeer({"sox", Wav(), "-t", "raw", raw}), "") << Describe();
  EXPECT_EQ(ReadFile(raw), samples_) << "sox's samples differ for " << Describe();
}

TEST_P(PeersReadOurFiles, Ffmpeg) {
  const Combination& c = GetParam();
  // The lines stand in the order in which ffprobe prints the fields. A stream's duration_ts counts
  // ticks of one sample period in a WAV file, so it equals the frame count.
  const std::string expected = "codec_name=pcm_" + std::string(c.rawFormat) +
                               "\nsample_rate=" + std::to_string(c.rate) +
                               "\nchannels=" + std::to_string(c.channels) +
                               "\nbits_per_sample=" + std::to_string(c.bits) +
                               "\nduration_ts=" + std::to_string(kFrames);
  EXPECT_EQ(RunPeer({"ffprobe", "-v", "error", "-show_entries",
                 "stream=codec_name,sample_rate,channels,bits_per_sample,duration_ts", "-of",
                 "default=nw=1", Wav()}),
            expected)
      << Describe();
  const std::string raw = dir_.File("ffmpeg.raw");
  // Copying the codec data skips decoding, so the raw file must hold the very bytes of the data
  // chunk.
  EXPECT_EQ(RunPeer({"ffmpeg", "-v", "error", "-i", Wav(), "-c", "copy", "-f", c.rawFormat, raw}), "")
      << Describe();
  EXPECT_EQ(ReadFile(raw), samples_) << "ffmpeg's samples differ for " << Describe();
}

TEST_P(PeersReadOurFiles, PythonWave) {
  const Combination& c = GetParam();
  const std::string raw = dir_.File("python.raw");
  // Python puts "-c" in sys.argv[0], so the WAV file is argument 1 and the raw file argument 2.
  // The sample width comes in bytes and is multiplied by 8, giving for example "11025 2 8 4099".
  const char* script =
      "import sys, wave\n"
      "w = wave.open(sys.argv[1], 'rb')\n"
      "open(sys.argv[2], 'wb').write(w.readframes(w.getnframes()))\n"
      "print(w.getframerate(), w.getnchannels(), w.getsampwidth() * 8, w.getnframes())\n";
  EXPECT_EQ(RunPeer({"/usr/bin/python3", "-c", script, Wav(), raw}),
            std::to_string(c.rate) + " " + std::to_string(c.channels) + " " +
                std::to_string(c.bits) + " " + std::to_string(kFrames))
      << Describe();
  EXPECT_EQ(ReadFile(raw), samples_) << "Python's samples differ for " << Describe();
}

INSTANTIATE_TEST_SUITE_P(EveryChannelAndBitCombination, PeersReadOurFiles,
                         ::testing::ValuesIn(kCombinations),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs distinct names; 1ch8bit is the first.
                           return std::to_string(info.param.channels) + "ch" +
                                  std::to_string(info.param.bits) + "bit";
                         });

}  // namespace
