// CPU seconds the player spends to play a minute of music through the real drivers, side by
// side with the command-line players of the same file: aplay for a 44.1 kHz stereo WAV,
// fluidsynth with the same SoundFont for a MIDI file. Each repetition plays ours, then the
// peer; the report gives the median of five. Needs the sound server (PULSE_SERVER).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "player/midi_player.h"
#include "player/wave_stream.h"
#include "tests/support/wave_builder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lingyin_test::Bytes;

constexpr int kRate = 44100;
// BENCH_PLAY_SECONDS shortens the WAV figure for a quick look; the figure is a minute.
const int kSeconds = [] {
  const char* s = std::getenv("BENCH_PLAY_SECONDS");
  return s && std::atoi(s) > 0 ? std::atoi(s) : 60;
}();

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// Runs a peer to its end; its user and system CPU seconds, or a negative value on failure.
double PeerCpuSeconds(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// A minute of a 440 Hz tone, 44.1 kHz stereo 16-bit, in the recorder's own layout.
Bytes MinuteOfTone() {
  Bytes samples;
  samples.reserve(kSeconds * kRate * 4);
  for (int n = 0; n < kSeconds * kRate; ++n) {
    const auto v = static_cast<std::uint16_t>(
        static_cast<std::int16_t>(0.3 * 32767 * std::sin(2 * M_PI * 440.0 * n / kRate)));
    lingyin_test::PutLe16(samples, v);
    lingyin_test::PutLe16(samples, v);
  }
  return lingyin_test::WaveFile(samples);
}

fs::path WriteTemp(const std::string& name, const Bytes& bytes) {
  const fs::path path = fs::temp_directory_path() / ("player_bench_" + std::to_string(::getpid()) + name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

template <class Predicate>
void WaitWhile(Predicate busy) {
  while (busy()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void Report(benchmark::State& state, double ours, double peer, const char* peerName) {
  state.counters["ours_cpu_s"] = ours;
  state.counters[std::string(peerName) + "_cpu_s"] = peer;
  state.counters["ours_per_" + std::string(peerName)] = peer > 0 ? ours / peer : 0;
}

bool HaveSoundServer(benchmark::State& state) {
  if (std::getenv("PULSE_SERVER") != nullptr) return true;
  state.SkipWithError("no sound server: run under scripts/lib/sound-server.sh");
  return false;
}

void BM_WavMinuteAgainstAplay(benchmark::State& state) {
  if (!HaveSoundServer(state)) return;
  const Bytes image = MinuteOfTone();
  const fs::path file = WriteTemp("tone.wav", image);
  for (auto _ : state) {
    const double cpu0 = OwnCpuSeconds();
    if (!player::StartWaveStream(image.data(), image.size(), false)) {
      state.SkipWithError("the stream did not start");
      break;
    }
    WaitWhile([] { return player::ActiveWaveStreamCount() != 0; });
    const double ours = OwnCpuSeconds() - cpu0;
    const double peer = PeerCpuSeconds({"aplay", "-q", "-D", "default", file.string()});
    Report(state, ours, peer, "aplay");
  }
  fs::remove(file);
}
BENCHMARK(BM_WavMinuteAgainstAplay)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_MidiMinuteAgainstFluidsynth(benchmark::State& state) {
  if (!HaveSoundServer(state)) return;
  const std::string file = std::string(LINGYIN_FIXTURES_DIR) + "/midi/piece_60s.mid";
  const Bytes bytes = lingyin_test::ReadFile(file);
  for (auto _ : state) {
    const double cpu0 = OwnCpuSeconds();
    {
      player::MidiPlayer midi;
      if (!midi.Load(bytes.data(), static_cast<std::uint32_t>(bytes.size())) || !midi.Play(false)) {
        state.SkipWithError("the MIDI player did not start");
        break;
      }
      WaitWhile([&] { return midi.Playing(); });
    }
    const double ours = OwnCpuSeconds() - cpu0;
    const double peer = PeerCpuSeconds(
        {"fluidsynth", "-ni", "-q", "-a", "alsa", LINGYIN_SOUNDFONT, file});
    Report(state, ours, peer, "fluidsynth");
  }
}
BENCHMARK(BM_MidiMinuteAgainstFluidsynth)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
