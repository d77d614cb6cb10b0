// The ALSA driver against the private sound server: a tone played into the null sink from the
// server's sample cache is captured with its frequency and level, our playback and our MIDI
// synthesizer reach the sink (recorded by parec), and a stalled capture reports its loss.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <regex>
#include <sstream>

#include "audio/device_calls.h"
#include "notice_log.h"
#include "signal.h"
#include "tests/support/real_driver.h"

namespace audio_test {
namespace {

using namespace audio;

constexpr WAVEFORMATEX kCd = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
constexpr double kRate = 44100;

// A peer command started in the background whose standard output is read to the end.
class Peer {
 public:
  explicit Peer(const std::string& command) : pipe_(popen(command.c_str(), "r")) {
    reader_ = std::thread([this] {
      char chunk[65536];
      std::size_t n;
      while (pipe_ && (n = std::fread(chunk, 1, sizeof chunk, pipe_)) > 0) {
        out_.insert(out_.end(), chunk, chunk + n);
      }
    });
  }
  ~Peer() { Finish(); }
  const std::vector<char>& Finish() {
    if (reader_.joinable()) reader_.join();
    if (pipe_) pclose(std::exchange(pipe_, nullptr));
    return out_;
  }

 private:
  FILE* pipe_;
  std::vector<char> out_;
  std::thread reader_;
};

// Starts argv with stdin and stdout from the given paths and stderr to `errFd` (or
// /dev/null); the child dies with the test, so that no peer outlives a crashed test.
pid_t Spawn(std::vector<std::string> args, const char* in, const char* out, int errFd = -1) {
  std::vector<char*> argv;  // made before the fork: the child only opens, dups and execs
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  int fdIn = open(in, O_RDONLY), fdOut = open(out, O_WRONLY);
  int fdErr = errFd >= 0 ? errFd : open("/dev/null", O_WRONLY);
  dup2(fdIn, 0);
  dup2(fdOut, 1);
  dup2(fdErr, 2);
  execvp(argv[0], argv.data());
  _exit(127);
}

// An idle null sink renders in blocks of two seconds, and its monitor then delivers nothing
// for up to two seconds. A desktop's sink is busy or suspended instead; a low-latency stream
// of silence keeps this one running in small blocks while a test listens to it.
// It takes the sink up to one old block to change over.
class AlsaSound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lingyin_test::OfferRealDriver();
    keeper_ = Spawn({"pacat", "--raw", "--latency-msec=20"}, "/dev/zero", "/dev/null");
    std::this_thread::sleep_for(2100ms);
  }
  static void TearDownTestSuite() {
    if (keeper_ <= 0) return;
    kill(keeper_, SIGTERM);
    waitpid(keeper_, nullptr, 0);
  }
  void SetUp() override { ASSERT_GT(keeper_, 0) << "cannot start pacat"; }
  static inline pid_t keeper_ = -1;
};

const std::string kRecord =
    "exec timeout 3 parec --raw --rate=44100 --channels=2 --format=s16le "
    "--latency-msec=20 -d lingyin_null.monitor";

std::string Describe(const std::vector<double>& x, std::size_t onset) {
  std::ostringstream s;
  s << x.size() << " frames recorded, sound from frame " << onset;
  return s.str();
}

// The tone plays from the sound server's sample cache, so that no client has to keep up with
// it: a peer feeding it on a loaded machine would underrun, and the tone would break up.
void PlayToneInTheServer(double seconds, double frequency, double volume) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("lingyin-tone-" + std::to_string(getpid()) + ".wav"))
          .string();
  std::ostringstream command;
  command << "sox -n -r 44100 -c 2 -b 16 " << path << " synth " << seconds << " sine " << frequency
          << " vol " << volume << " && pactl upload-sample " << path
          << " lingyin_tone && pactl play-sample lingyin_tone lingyin_null";
  const int status = std::system(command.str().c_str());
  std::filesystem::remove(path);
  ASSERT_EQ(status, 0) << command.str();
}

TEST_F(AlsaSound, CaptureHearsAToneFromTheSinkAtItsFrequencyAndLevel) {
  NoticeLog log;
  HWAVEIN h = nullptr;
  ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, &kCd, log.Callback<HWAVEIN>(), log.Instance(),
                       CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  const DWORD quarter = 44100;  // bytes of a quarter second
  std::vector<std::vector<char>> data(8, std::vector<char>(quarter));
  std::vector<WAVEHDR> headers(8);
  for (int i = 0; i < 8; ++i) {
    headers[i] = WAVEHDR{data[i].data(), quarter, 0, 0, 0, 0, nullptr, 0};
    ASSERT_EQ(waveInPrepareHeader(h, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(h, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  // Shorter than the two seconds captured, so that none of it reaches the next test.
  ASSERT_NO_FATAL_FAILURE(PlayToneInTheServer(1.5, 1000, 0.5));
  EXPECT_TRUE(log.WaitFor(WIM_DATA, 8, 10000ms)) << log.Describe();
  ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);

  std::vector<char> bytes;
  for (const WAVEHDR& hdr : headers) bytes.insert(bytes.end(), hdr.lpData, hdr.lpData + hdr.dwBytesRecorded);
  for (unsigned ch = 0; ch < 2; ++ch) {
    std::vector<double> x = Channel(bytes, 2, ch);
    std::size_t onset = Onset(x, 0.1, 441);
    ASSERT_LT(onset + 26460, x.size()) << "no 0.6 s of tone: " << Describe(x, onset);
    std::size_t from = onset + 4410, to = onset + 26460;
    EXPECT_NEAR(Frequency(x, from, to, kRate), 1000.0, 2.0) << "channel " << ch;
    EXPECT_NEAR(Rms(x, from, to), 0.5 / std::numbers::sqrt2, 0.01) << "channel " << ch;
  }
}

// One second of a sine of `frequency` at `amplitude`, 16-bit stereo.
std::vector<char> Sine(double frequency, double amplitude) {
  std::vector<char> bytes(176400);
  for (std::size_t n = 0; n < 44100; ++n) {
    auto s = static_cast<std::int16_t>(
        std::lround(32767 * amplitude * std::sin(2 * std::numbers::pi * frequency * n / kRate)));
    std::memcpy(&bytes[4 * n], &s, 2);
    std::memcpy(&bytes[4 * n + 2], &s, 2);
  }
  return bytes;
}

TEST_F(AlsaSound, PlaybackReachesTheSink) {
  Peer recorder(kRecord);
  std::this_thread::sleep_for(400ms);
  NoticeLog log;
  HWAVEOUT h = nullptr;
  ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &kCd, log.Callback<HWAVEOUT>(), log.Instance(),
                        CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  std::vector<char> tone = Sine(440, 0.25);
  WAVEHDR hdr{tone.data(), static_cast<DWORD>(tone.size()), 0, 0, 0, 0, nullptr, 0};
  ASSERT_EQ(waveOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  EXPECT_TRUE(log.WaitFor(WOM_DONE, 1, 5000ms)) << log.Describe();
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);

  std::vector<double> x = Channel(recorder.Finish(), 2, 0);
  std::size_t onset = Onset(x, 0.05, 441);
  ASSERT_LT(onset + 30870, x.size()) << Describe(x, onset);
  std::size_t from = onset + 4410, to = onset + 30870;
  EXPECT_NEAR(Frequency(x, from, to, kRate), 440.0, 1.0) << Describe(x, onset);
  EXPECT_NEAR(Rms(x, from, to), 0.25 / std::numbers::sqrt2, 0.005) << Describe(x, onset);
}

std::vector<char> MidiEvents(const std::vector<MIDIEVENT>& events) {
  std::vector<char> bytes(events.size() * sizeof(MIDIEVENT));
  std::memcpy(bytes.data(), events.data(), bytes.size());
  return bytes;
}

TEST_F(AlsaSound, MidiIsAudibleUntilReset) {
  NoticeLog log;
  HMIDISTRM h = nullptr;
  UINT id = MIDI_MAPPER;
  ASSERT_EQ(midiStreamOpen(&h, &id, 1, log.Callback<HMIDIOUT>(), log.Instance(),
                           CALLBACK_FUNCTION), MMSYSERR_NOERROR)
      << "the SoundFont " LINGYIN_SOUNDFONT " must load";
  Peer recorder(kRecord);
  std::this_thread::sleep_for(400ms);
  std::vector<char> chord = MidiEvents({{0, 0, 0x0000C0},  // piano
                                        {0, 0, 0x643C90}, {0, 0, 0x644090}, {0, 0, 0x644390}});
  MIDIHDR hdr{};
  hdr.lpData = chord.data();
  hdr.dwBufferLength = hdr.dwBytesRecorded = static_cast<DWORD>(chord.size());
  ASSERT_EQ(midiOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(midiStreamOut(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(midiStreamRestart(h), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(1000ms);
  ASSERT_EQ(midiOutReset(h), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(1000ms);
  ASSERT_EQ(midiStreamClose(h), MMSYSERR_NOERROR);

  std::vector<double> x = Channel(recorder.Finish(), 2, 0);
  std::size_t onset = Onset(x, 0.005, 441);
  ASSERT_LT(onset + 2 * 44100, x.size()) << Describe(x, onset);
  EXPECT_GT(Rms(x, onset, onset + 35280), 0.01) << "the chord sounds: " << Describe(x, onset);
  EXPECT_LT(Rms(x, onset + 66150, onset + 88200), 0.0005)
      << "silence half a second after the reset: " << Describe(x, onset);
}

// A frame counter (frame n holds n + 1: low 16 bits left, high 16 bits right) of `seconds`,
// raw, in a file for pacat.
std::string WriteFrameCounter(double seconds) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("lingyin-counter-" + std::to_string(getpid()) + ".raw")).string();
  std::ofstream out(path, std::ios::binary);
  const auto frames = static_cast<std::uint32_t>(seconds * kRate);
  std::vector<std::uint16_t> words;
  for (std::uint32_t n = 1; n <= frames; ++n) {
    words.push_back(static_cast<std::uint16_t>(n & 0xFFFF));
    words.push_back(static_cast<std::uint16_t>(n >> 16));
  }
  out.write(reinterpret_cast<const char*>(words.data()),
            static_cast<std::streamsize>(words.size() * 2));
  return path;
}

// What a recording of the counter holds, from its first counted frame to its last.
struct CounterTake {
  std::vector<std::uint32_t> jumps;  // frames skipped at each break in the count
  std::size_t silent = 0;            // frames of zeros between counted frames
  std::size_t backwards = 0;         // frames that repeat or go back
  std::size_t tail = 0;              // frames after the last break
};

CounterTake ReadCounter(const std::vector<char>& bytes) {
  std::vector<std::uint32_t> c;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint16_t lo, hi;
    std::memcpy(&lo, &bytes[i], 2);
    std::memcpy(&hi, &bytes[i + 2], 2);
    c.push_back(lo | static_cast<std::uint32_t>(hi) << 16);
  }
  while (!c.empty() && c.back() == 0) c.pop_back();
  std::size_t i = 0;
  while (i < c.size() && c[i] == 0) ++i;
  CounterTake take;
  std::uint32_t last = 0;
  for (; i < c.size(); ++i) {
    if (c[i] == 0) {
      ++take.silent;
      continue;
    }
    if (last != 0 && c[i] <= last) ++take.backwards;
    if (last != 0 && c[i] > last + 1) {
      take.jumps.push_back(c[i] - last - 1);
      take.tail = 0;
    }
    ++take.tail;
    last = c[i];
  }
  return take;
}

std::string Describe(const CounterTake& t) {
  std::ostringstream s;
  s << t.silent << " silent frames, " << t.backwards << " backwards, jumps:";
  for (std::uint32_t j : t.jumps) s << ' ' << j;
  s << ", " << t.tail << " frames after the last";
  return s.str();
}

// Each pause skips exactly the frames the pause lasted: continue loses nothing of what the
// microphone hears after it, and no silence the microphone never heard is spliced in. The stop
// takes every frame up to its call: pipewire-pulse hands them over in whole 50 ms fragments.
TEST_F(AlsaSound, PauseAndContinueSkipOnlyThePause) {
  const std::string counter = WriteFrameCounter(12);
  pid_t player = Spawn({"pacat", "--raw", "--rate=44100", "--channels=2", "--format=s16le",
                        "--latency-msec=200"}, counter.c_str(), "/dev/null");
  // The counter reaches the monitor; pacat has room not to underrun on a loaded machine (at
  // 50 ms through pipewire-pulse it drops frames of its own).
  std::this_thread::sleep_for(1500ms);
  NoticeLog log;
  HWAVEIN h = nullptr;
  ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, &kCd, log.Callback<HWAVEIN>(), log.Instance(),
                       CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  const DWORD quarter = 44100;
  std::vector<std::vector<char>> data(24, std::vector<char>(quarter));
  std::vector<WAVEHDR> headers(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    headers[i] = WAVEHDR{data[i].data(), quarter, 0, 0, 0, 0, nullptr, 0};
    ASSERT_EQ(waveInPrepareHeader(h, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(h, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  std::vector<double> paused;  // seconds each pause lasted, from the stop call to the start call
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(700ms);
    const auto stop = std::chrono::steady_clock::now();
    ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    paused.push_back(std::chrono::duration<double>(start - stop).count());
  }
  const auto lastStart = std::chrono::steady_clock::now();
  // Not a whole number of a server's fragments since the first start: the stop falls inside one.
  std::this_thread::sleep_for(725ms);
  const auto stop = std::chrono::steady_clock::now();
  ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
  const double lastStretch = std::chrono::duration<double>(stop - lastStart).count();
  ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  kill(player, SIGTERM);
  waitpid(player, nullptr, 0);
  std::filesystem::remove(counter);

  std::vector<char> bytes;
  for (const WAVEHDR& hdr : headers)
    bytes.insert(bytes.end(), hdr.lpData, hdr.lpData + hdr.dwBytesRecorded);
  const CounterTake take = ReadCounter(bytes);
  EXPECT_EQ(take.silent, 0u) << Describe(take);
  EXPECT_EQ(take.backwards, 0u) << Describe(take);
  ASSERT_EQ(take.jumps.size(), paused.size()) << Describe(take);
  for (std::size_t i = 0; i < paused.size(); ++i) {
    const double lostMs = (take.jumps[i] / kRate - paused[i]) * 1000;
    std::printf("pause %zu: %.1f ms, skipped %.1f ms: %+.1f ms\n", i + 1, paused[i] * 1000,
                take.jumps[i] / kRate * 1000, lostMs);
    // The pause's edges are the calls' moments, known to a few milliseconds.
    EXPECT_NEAR(lostMs, 0, 15) << "pause " << i + 1 << ": " << Describe(take);
  }
  const double shortMs = (lastStretch - take.tail / kRate) * 1000;
  std::printf("after the last continue: %.1f ms until the stop, %.1f ms recorded\n",
              lastStretch * 1000, take.tail / kRate * 1000);
  EXPECT_NEAR(shortMs, 0, 15) << "from the last continue to the stop: " << Describe(take);
}

// The capture probe, run for `seconds` and stopped with SIGSTOP for a while from its first
// second on: what it printed (the frames it received) and its standard error.
struct ProbeRun {
  std::string out, err;
};

std::string ReadAndRemove(const char* path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  unlink(path);
  return text;
}

ProbeRun RunProbe(int seconds, int stoppedMs) {
  char out[] = "/tmp/lingyin-probe-out-XXXXXX";
  char err[] = "/tmp/lingyin-probe-err-XXXXXX";
  int outFd = mkstemp(out), errFd = mkstemp(err);
  close(outFd);
  const std::string length = std::to_string(seconds);
  pid_t pid = Spawn({LINGYIN_CAPTURE_PROBE, length.c_str()}, "/dev/null", out, errFd);
  close(errFd);
  if (pid < 0) return {"", "cannot start the probe"};
  std::this_thread::sleep_for(1000ms);
  if (stoppedMs > 0) {
    kill(pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(stoppedMs));
    kill(pid, SIGCONT);
  }
  waitpid(pid, nullptr, 0);
  return {ReadAndRemove(out), ReadAndRemove(err)};
}

struct LossCase {
  const char* name;
  int seconds;    // the probe runs
  int stoppedMs;
  int lines;          // loss lines expected
  double atLeastMs;   // the length they report together
  double receivedS;   // at least this much audio reaches the probe
};

// Through pipewire-alsa the plugin's stream thread is inside the probe and freezes with it, so
// that every freeze loses its time (scripts/lib/pipewire.sh says which path is in use).
bool CapturesInProcess() {
  const char* path = std::getenv("LINGYIN_SOUND_PATH");
  return path != nullptr && std::string(path) == "pipewire-alsa";
}

// A freeze that the sound server's buffer and the device's backlog hold loses nothing; one
// beyond them is reported, once.
TEST_F(AlsaSound, CaptureLossIsNeverSilent) {
  const bool inProcess = CapturesInProcess();
  for (const LossCase& c : {LossCase{"running freely", 3, 0, 0, 0, 2.8},
                            inProcess ? LossCase{"stopped for a second", 4, 1000, 1, 900, 2.8}
                                      : LossCase{"stopped for a second", 4, 1000, 0, 0, 3.8},
                            // How much of the freeze comes later is the server's
                            // buffer (PulseAudio most of it, pipewire-pulse 0.4 s): only
                            // the seconds around it are the probe's to receive.
                            LossCase{"stopped for 40 s", 44, 40000, 1, 5000, 3.5}}) {
    ProbeRun run = RunProbe(c.seconds, c.stoppedMs);
    std::regex line(R"(input lost \((gap|overrun)\), at least ([0-9.]+) ms long)");
    int lines = 0;
    double total = 0;
    for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), line);
         it != std::sregex_iterator(); ++it) {
      ++lines;
      total += std::stod((*it)[2]);
    }
    EXPECT_EQ(lines, c.lines) << c.name << "; standard error: " << run.err;
    EXPECT_GE(total, c.atLeastMs) << c.name << "; standard error: " << run.err;
    const double received = std::atof(run.out.c_str()) / 44100.0;
    EXPECT_GE(received, c.receivedS) << c.name << ": " << received << " s received of "
                                     << c.seconds << " s";
    if (lines == 0) continue;
    // Never less than is missing. How exactly the line tells it is the frozen-program fault
    // test's matter: on a machine as loaded as a sanitizer run, a sound server can hand over
    // what it held so slowly that part of it is taken for lost.
    EXPECT_GE(received + total / 1000.0, c.seconds - 0.5)
        << c.name << ": " << received << " s received and " << total
        << " ms reported lost fall short of the probe's " << c.seconds << " s";
  }
}

}  // namespace
}  // namespace audio_test
