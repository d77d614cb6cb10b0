// A recording from the real default input: the sound server's null-sink monitor while a 1 kHz
// tone plays into the sink.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "recorder/wave_record_wnd.h"
#include "tests/support/bytes.h"
#include "tests/support/real_driver.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

using lingyin_test::TempDir;
using lingyin_test::ReadFile;
using lingyin_test::Le32At;
using lingyin_test::Le16At;

// A player process that ends with the test.
class Player {
 public:
  explicit Player(const std::string& file) {
    std::string prog = "paplay";
    // posix_spawnp takes pointers to non-const characters, so the program name lives in a local
    // string and the file name's const is cast away. The child gets its own copy of both.
    char* argv[] = {prog.data(), const_cast<char*>(file.c_str()), nullptr};
    // A failed spawn leaves the pid unspecified, so it goes back to -1, the value that Running and
    // the destructor test for.
    if (::posix_spawnp(&pid_, "paplay", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Player() {
    // This guard matters: kill with a pid of -1 would signal every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Power of `freq` in the left channel against the whole signal's power (Goertzel).
double ToneShare(const std::vector<std::int16_t>& left, double freq, double rate) {
  // For 1000 Hz at 44100 Hz this is about 1.98.
  const double k = 2 * std::cos(2 * M_PI * freq / rate);
  double s1 = 0, s2 = 0, energy = 0;
  for (std::int16_t x : left) {
    const double s = x + k * s1 - s2;
    s2 = s1, s1 = s;
    energy += double(x) * x;
  }
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  // A sine of amplitude A over N samples has energy A²N/2 and power (AN/2)², so the factor 2 makes
  // a pure tone score 1. Silence and an empty vector have no energy and score 0 instead of
  // dividing by zero.
  return energy == 0 ? 0 : 2 * power / (energy * left.size());
}

TEST(RealDevice, ThreeSecondsOfAToneFromTheSinkMonitor) {
  lingyin_test::OfferRealDriver();
  TempDir dir;
  const std::string tone = dir.File("tone.wav");
  // Six seconds of tone outlast the half-second wait and the three seconds of recording.
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + tone + "' synth 6 sine 1000 vol 0.5").c_str()), 0);
  Player player(tone);
  ASSERT_TRUE(player.Running()) << "paplay did not start";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the stream reaches the sink

  recorder::CWaveRecordWnd unit(1, 1);
  ASSERT_TRUE(unit.SetFormat(2, 44100, 16));
  ASSERT_TRUE(unit.StartRecording()) << "no input device could record 44100 Hz stereo 16-bit";
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(unit.StopRecording());
  const std::string file = dir.File("录音.mp3");
  ASSERT_TRUE(unit.SaveRecording(file, true));

  const std::vector<std::uint8_t> b = ReadFile(file);
  ASSERT_GT(b.size(), 44u);
  EXPECT_EQ(Le32At(b, 24), 44100u);
  EXPECT_EQ(Le16At(b, 22), 2u);
  EXPECT_EQ(Le16At(b, 34), 16u);
  // Four bytes make a stereo 16-bit frame, so 529200 data bytes are exactly 3 s.
  const double seconds = double(Le32At(b, 40)) / 4 / 44100;
  EXPECT_NEAR(seconds, 3.0, 0.1) << "3 s of capture hold " << seconds
                                 << " s: input was lost between the device and the queued buffers";

  std::vector<std::int16_t> left;
  // Each step of 4 bytes is one frame, whose first two bytes are the left sample; an incomplete
  // last frame is left out.
  for (std::size_t at = 44; at + 4 <= b.size(); at += 4)
    left.push_back(static_cast<std::int16_t>(Le16At(b, at)));
  // The middle second, away from the edges of the recording.
  const std::vector<std::int16_t> middle(left.begin() + left.size() / 3,
                                         left.begin() + left.size() / 3 + 44100);
  // One second holds 1000 whole periods of the tone, and 1500 Hz also fits it a whole number of
  // times, so a clean tone scores near 1 here and near 0 at the other frequency.
  EXPECT_GT(ToneShare(middle, 1000, 44100), 0.9) << "the recording does not hold the 1 kHz tone";
  EXPECT_LT(ToneShare(middle, 1500, 44100), 0.01);
}

}  // namespace
