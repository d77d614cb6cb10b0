// The player on the real device: the ALSA driver into the private sound server's null sink,
// recorded from its monitor with parec.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "player/music_player.h"
#include "peer_files.h"
#include "player/wave_stream.h"
#include "test_support.h"
#include "tests/support/real_driver.h"

namespace player {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Events;
using testing::File;
using testing::Header;
using testing::PutLe16;
using testing::ReadFixture;
using testing::Track;
using testing::WaveFile;

constexpr int kRate = 44100;

// parec of the null sink's monitor into a file, as 16-bit stereo at 44100 Hz.
class MonitorCapture {
 public:
  explicit MonitorCapture(fs::path file) : file_(std::move(file)) {
    pid_ = ::fork();
    if (pid_ == 0) {
      // The recorder ends with the test, however the test ends. A moderate latency keeps the
      // sound server's work small on a loaded machine.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int out = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(127);
      ::execlp("parec", "parec", "-d", "lingyin_null.monitor", "--raw", "--format=s16le",
               "--rate=44100", "--channels=2", "--latency-msec=200", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    started_ = pid_ > 0;
    // Let it connect before anything is played.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  ~MonitorCapture() { Stop(); }

  bool Started() const { return started_; }

  std::vector<float> Stop() {
    if (started_ && pid_ > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the sink's latency
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    std::ifstream in(file_, std::ios::binary);
    const Bytes raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> left;
    for (std::size_t i = 0; i + 4 <= raw.size(); i += 4)
      left.push_back(static_cast<std::int16_t>(raw[i] | raw[i + 1] << 8) / 32768.0f);
    return left;
  }

 private:
  fs::path file_;
  pid_t pid_ = -1;
  bool started_ = false;
};

struct Heard {
  double threshold = 0;
  double peak = 0;
  double loudSeconds = 0;         // time above the threshold
  double crossingsPerSecond = 0;  // in the loud part
  double loudSpan = 0;            // from the first sample above the threshold to the last
};

Heard Analyse(const std::vector<float>& s, float threshold) {
  Heard h;
  h.threshold = threshold;
  std::size_t loud = 0, crossings = 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    h.peak = std::max<double>(h.peak, std::fabs(s[i]));
    if (std::fabs(s[i]) > threshold) ++loud;
  }
  // Zero crossings over the stretch where the signal is present.
  std::size_t first = s.size(), last = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (std::fabs(s[i]) > threshold) {
      first = std::min(first, i);
      last = i;
    }
  for (std::size_t i = first + 1; i <= last && i < s.size(); ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  h.loudSeconds = static_cast<double>(loud) / kRate;
  if (last > first) h.loudSpan = static_cast<double>(last - first) / kRate;
  if (last > first) h.crossingsPerSecond = crossings * double(kRate) / double(last - first);
  return h;
}

std::string Describe(const Heard& h) {
  return "peak " + std::to_string(h.peak) + ", " + std::to_string(h.loudSeconds) + " s above " +
         std::to_string(h.threshold) + ", " + std::to_string(h.crossingsPerSecond) + " zero crossings a second";
}

Bytes Sine(double seconds, double frequency, double amplitude) {
  Bytes samples;
  const int frames = static_cast<int>(seconds * kRate);
  for (int n = 0; n < frames; ++n) {
    const auto v = static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * M_PI * frequency * n / kRate));
    PutLe16(samples, static_cast<std::uint16_t>(v));
    PutLe16(samples, static_cast<std::uint16_t>(v));
  }
  return samples;
}

class RealDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "no private sound server";
    lingyin_test::OfferRealDriver();
    dir_ = fs::temp_directory_path() / ("player_real_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    StopWaveStreams(true);
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(RealDeviceTest, AWavPlayedIntoTheNullSinkIsHeardOnItsMonitor) {
  MonitorCapture capture(dir_ / "wav.raw");
  ASSERT_TRUE(capture.Started()) << "parec did not start";
  const Bytes file = WaveFile(Sine(1.5, 1000.0, 0.5));
  ASSERT_TRUE(StartWaveStream(file.data(), file.size(), false));
  // Well before the stream's time-out: its end is found from the device, however the sound
  // server reports its delay (pipewire-pulse's stays above 0 after the last frame).
  for (int i = 0; i < 400 && ActiveWaveStreamCount() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ActiveWaveStreamCount(), 0u) << "the stream did not end by itself within 4 s";
  const Heard heard = Analyse(capture.Stop(), 0.1f);
  EXPECT_NEAR(heard.peak, 0.5, 0.05) << Describe(heard);
  EXPECT_GT(heard.loudSeconds, 1.0) << Describe(heard);
  EXPECT_NEAR(heard.crossingsPerSecond, 2000, 100) << "a 1 kHz tone; " << Describe(heard);
}

struct TruncatedCase {
  const char* name;
  bool loop;
};

// An ffmpeg file cut at a 4 KiB boundary ends two bytes into a frame: ALSA never plays that
// partial frame, so the last buffer never came back and the stream ended only at the time-out,
// 9 s for 0.16 s of sound; a loop stopped there instead of repeating.
TEST_F(RealDeviceTest, RegressionDataEndingInsideAFrameEndsOrRepeatsByItself) {
  const TruncatedCase cases[] = {{"once", false}, {"looping", true}};
  for (const TruncatedCase& c : cases) {
    Bytes file = testing::FfmpegTone((dir_ / "tone.wav").string(), 1.0);
    file.resize(7 * 4096);
    const double seconds = (file.size() - testing::kFfmpegHeaderBytes) / 4 / double(kRate);
    MonitorCapture capture(dir_ / (std::string(c.name) + ".raw"));
    ASSERT_TRUE(capture.Started()) << "parec did not start";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(StartWaveStream(file.data(), file.size(), c.loop)) << c.name;
    const auto limit = start + std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 1500);
    while (ActiveWaveStreamCount() != 0 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ActiveWaveStreamCount(), c.loop ? 1u : 0u)
        << c.name << ": after " << took << " s, for " << seconds << " s of sound";
    StopWaveStreams(true);
    const Heard heard = Analyse(capture.Stop(), 0.03f);  // ffmpeg's tone is at 1/8 of full scale
    if (c.loop) {
      EXPECT_GT(heard.loudSeconds, 3 * seconds) << c.name << ": it repeats; " << Describe(heard);
    } else {
      EXPECT_LT(took, seconds + 1.0) << c.name;
      EXPECT_NEAR(heard.loudSeconds, seconds, 0.05) << c.name << ": " << Describe(heard);
    }
    std::printf("%s: %.3f s of sound, %.3f s until %s\n", c.name, seconds, took,
                c.loop ? "checked" : "ended");
  }
}

TEST_F(RealDeviceTest, AMidiFilePlayedIntoTheNullSinkIsHeardOnItsMonitor) {
  MonitorCapture capture(dir_ / "midi.raw");
  ASSERT_TRUE(capture.Started()) << "parec did not start";
  MusicPlayer music;
  const Bytes file = ReadFixture("midi/format1.mid");
  ASSERT_TRUE(music.Play(file.data(), static_cast<std::int32_t>(file.size()), false));
  ASSERT_TRUE(music.Midi().Playing());
  for (int i = 0; i < 1000 && music.Midi().Playing(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(music.Midi().Playing()) << "the file did not play to its end";
  // FluidSynth's default gain plays General MIDI notes well below full scale.
  const Heard heard = Analyse(capture.Stop(), 0.005f);
  EXPECT_GT(heard.peak, 0.02) << Describe(heard);
  EXPECT_GT(heard.loudSeconds, 0.2) << Describe(heard);
  music.Stop(true);
}

std::string ThreadName(const fs::path& task) {
  std::ifstream comm(task / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

bool AnotherThreadIsNamed(const std::string& name) {
  const std::string self = std::to_string(::gettid());
  for (const auto& task : fs::directory_iterator("/proc/self/task"))
    if (task.path().filename() != self && ThreadName(task.path()) == name) return true;
  return false;
}

// The first MIDI play loaded the SoundFont inside the click, on the user-interface thread:
// the window stood still for 0.3 to 0.75 s. The load has a thread of its own now.
// In a process of its own, where no synthesizer is cached yet, the play returns and a
// "soundfont" thread loads the SoundFont meanwhile.
TEST_F(RealDeviceTest, RegressionTheSoundFontLoadsOffTheCallersThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        MusicPlayer music;
        const Bytes file = ReadFixture("midi/format1.mid");
        if (!music.Play(file.data(), static_cast<std::int32_t>(file.size()), false)) std::exit(1);
        bool loader = false;
        while (!loader && music.Midi().Playing()) {
          loader = AnotherThreadIsNamed("soundfont");
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::fprintf(stderr, loader ? "a soundfont thread loads\n" : "no loader thread seen\n");
        for (int i = 0; i < 1000 && music.Midi().Playing(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::fprintf(stderr, music.Midi().Playing() ? "still playing\n" : "played to its end\n");
        music.Stop(true);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "a soundfont thread loads\nplayed to its end\n$");
}

// Context switches of every named thread of this process but the caller, by thread: how often
// each has woken up since it started. The player and the device layer name all their threads;
// one that keeps the process's own name belongs to a runtime (a sanitizer's).
std::map<std::string, long> WakeUpsOfOtherThreads() {
  std::map<std::string, long> wakeUps;
  const std::string self = std::to_string(::gettid());
  const std::string unnamed = ThreadName("/proc/self");
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    const std::string tid = task.path().filename().string();
    if (tid == self || ThreadName(task.path()) == unnamed) continue;
    std::ifstream status(task.path() / "status");
    std::string line, name;
    long count = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.find("ctxt_switches:") != std::string::npos)
        count += std::stol(line.substr(line.find(':') + 1));
    }
    wakeUps[name + " " + tid] = count;
  }
  return wakeUps;
}

// A format 0 file of one track at 480 ticks a quarter (960 ticks a second at 120 bpm).
Bytes SmfOfOneTrack(const Bytes& events) { return File(Header(0, 1, 480), {Track(Events(events))}); }

// One organ note (it sounds at full strength until let go), `seconds` long, then the file's
// end.
Bytes OrganNote(double seconds) {
  const auto ticks = static_cast<std::uint32_t>(seconds * 960);
  Bytes track = {0x00, 0xC0, 16, 0x00, 0x90, 60, 110};
  for (int shift = 21; shift > 0; shift -= 7)  // the length as a variable-length quantity
    if (ticks >> shift) track.push_back(static_cast<std::uint8_t>(0x80 | ((ticks >> shift) & 0x7F)));
  track.push_back(static_cast<std::uint8_t>(ticks & 0x7F));
  for (std::uint8_t b : {0x80, 60, 0}) track.push_back(b);
  return SmfOfOneTrack(track);
}

// Plays a MIDI file to its end while the monitor is captured: how long it was heard, or -1
// when it did not end within 10 s.
double SpanOfAWholePlay(MusicPlayer& music, const Bytes& file, const fs::path& raw) {
  MonitorCapture capture(raw);
  if (!capture.Started() || !music.Play(file.data(), static_cast<std::int32_t>(file.size()), false))
    return -1;
  for (int i = 0; i < 1000 && music.Midi().Playing(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (music.Midi().Playing()) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return Analyse(capture.Stop(), 0.01f).loudSpan;
}

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer the stream's first renders come late now and then: of a second's play
// 0.82 to 0.97 s was heard, against 0.98 s every time in the plain build, which catches a late
// start.
constexpr double kStartSlack = 0.25;
#else
constexpr double kStartSlack = 0.1;
#endif

// The device renders ahead of what is heard. At the end of a file that rendered sound is the
// last note, and it is heard whole; a stop in the music's course is heard at once, not after
// what was rendered ahead of it.
TEST_F(RealDeviceTest, MidiPlaysOutItsLastNoteAndAStopInItsCourseIsHeardAtOnce) {
  MusicPlayer music;
  {
    const double span = SpanOfAWholePlay(music, OrganNote(1.0), dir_ / "end.raw");
    EXPECT_GE(span, 0.995) << "a note of 1 s, heard until its end";
    EXPECT_LT(span, 1.2) << "and no longer than its release";
  }
  {
    MonitorCapture capture(dir_ / "stop.raw");
    const Bytes file = OrganNote(3.0);
    ASSERT_TRUE(music.Play(file.data(), static_cast<std::int32_t>(file.size()), false));
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const std::chrono::duration<double> played = std::chrono::steady_clock::now() - started;
    music.Stop(true);
    const double span = Analyse(capture.Stop(), 0.01f).loudSpan;
    // The sound starts after the start's silence and the server's latency, and ends after
    // the latency alone.
    EXPECT_GT(span, played.count() - kStartSlack);
    EXPECT_LT(span, played.count() + 0.03) << "stopped after " << played.count() << " s";
  }
}

// One organ note of 2 s under a stream of pitch bends that leave the pitch where it is, four
// every tick (3 840 messages a second): the player's two buffers of 85 events last 22 ms
// between them, less than one of the device's periods, and the synthesizer has one voice.
Bytes DenseNote() {
  Bytes track = {0x00, 0xC0, 16, 0x00, 0x90, 60, 110};
  for (int tick = 0; tick < 1920; ++tick)
    for (int n = 0; n < 4; ++n)
      for (std::uint8_t b : {n == 0 ? 1 : 0, 0xE0, 0x00, 0x40}) track.push_back(static_cast<std::uint8_t>(b));
  for (std::uint8_t b : {0x00, 0x80, 60, 0}) track.push_back(b);
  return SmfOfOneTrack(track);
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Under a sanitizer, with every suite running at once, a refill can miss its 2 ms now and then
// (2.13 s seen under ThreadSanitizer, 2.10 s under AddressSanitizer). The plain build catches
// music held back by every period it outruns (2.43 s).
constexpr double kDenseSlack = 0.4;
#else
constexpr double kDenseSlack = 0.1;
#endif

// Music denser than the device's period can hold in the player's buffers keeps its time: a
// step that ran the buffers dry waits for their refill instead of holding the music back.
TEST_F(RealDeviceTest, DenseMidiKeepsItsTimeThroughEveryRefill) {
  MusicPlayer music;
  const double span = SpanOfAWholePlay(music, DenseNote(), dir_ / "dense.raw");
  EXPECT_GT(span, 1.99);
  EXPECT_LT(span, 2.0 + kDenseSlack) << "a note of 2 s";
}

// After a file that does not loop has played out, the player re-primes a stream and waits;
// that stream used to keep the device thread and the sound server's client thread waking
// about six times a second for as long as the program ran.
TEST_F(RealDeviceTest, RegressionAPrimedMidiStreamThatIsNotPlayingRests) {
  MusicPlayer music;
  const Bytes file = ReadFixture("midi/format1.mid");
  ASSERT_TRUE(music.Play(file.data(), static_cast<std::int32_t>(file.size()), false));
  for (int i = 0; i < 1000 && music.Midi().Playing(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(music.Midi().Playing()) << "the file did not play to its end";
  ASSERT_TRUE(music.Midi().StreamOpen()) << "re-primed for the next play";
  // The synthesizer's last notes fade and the device plays out what it holds first: some
  // windows of three seconds may see that, one must then see nothing at all.
  std::string woken;
  for (int window = 0; window < 6; ++window) {
    const auto before = WakeUpsOfOtherThreads();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::ostringstream seen;
    for (const auto& [thread, count] : WakeUpsOfOtherThreads()) {
      const auto was = before.find(thread);
      const long since = count - (was == before.end() ? 0 : was->second);
      if (since > 0) seen << thread << " woke " << since << " times; ";
    }
    woken = seen.str();
    if (woken.empty()) break;
  }
  EXPECT_EQ(woken, "") << "in the last of six windows of 3 s";
  // And it still plays from the start when asked.
  ASSERT_TRUE(music.Play(file.data(), static_cast<std::int32_t>(file.size()), false));
  EXPECT_TRUE(music.Midi().Playing());
  music.Stop(true);
}

}  // namespace
}  // namespace player
