// Speed of the recording engine against the plain operations it is built on.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "bench/recorder/bench_support.h"
#include "recorder/sound_capture.h"
#include "recorder/wave.h"

namespace {

using namespace recorder_bench;
using Clock = std::chrono::steady_clock;

// Fast enough that the device never waits for the engine's worker at 44.1 kHz stereo.
constexpr double kFastClock = 20000.0;

void StartFastCapture(recorder::CSoundCapture& capture) {
  virt::Install();
  virt::Reset();
  virt::SetClockScale(kFastClock);
  virt::SetInputBacklog(0);  // the device waits for the engine instead of dropping frames
  capture.SetRecordingFormat(2, 44100, 16);
  capture.OpenDevice();
  capture.StartCapture(4096);
}

// One returned buffer's handling on the worker: unprepare, copy into a new block, free, and
// queue a fresh buffer. Counted as the worker thread's CPU time per buffer.
void BM_ReturnedBufferHandling(benchmark::State& state) {
  recorder::CSoundCapture capture;
  StartFastCapture(capture);
  constexpr std::uint64_t kBuffers = 2000;
  constexpr std::uint64_t kFramesPerBuffer = 4096 / 4;
  std::uint64_t buffers = 0, cpu = 0;
  for (auto _ : state) {
    const std::uint64_t cpu0 = ThreadCpuNs("wave-capture");
    WaitForFrames(DeliveredFrames() + kBuffers * kFramesPerBuffer);
    cpu += ThreadCpuNs("wave-capture") - cpu0;
    buffers += kBuffers;
  }
  capture.StopCapture();
  state.SetItemsProcessed(static_cast<std::int64_t>(buffers));
  state.counters["worker_cpu_ns_per_buffer"] = double(cpu) / double(buffers);
}
BENCHMARK(BM_ReturnedBufferHandling)->Unit(benchmark::kMillisecond)->Iterations(20);

// Collecting an hour of 44.1 kHz stereo (the journal's frames, handed over without a copy)
// against reading the same bytes back into a fresh buffer.
void BM_CollectOneHour(benchmark::State& state) {
  recorder::CSoundCapture capture;
  StartFastCapture(capture);
  WaitForFrames(kOneHourFrames);
  capture.StopCapture();
  double collect = 0, copy = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    recorder::CWave joined = capture.CollectRecording();
    const auto t1 = Clock::now();
    bytes = joined.DataBytes();
    std::unique_ptr<std::uint8_t[]> target(new std::uint8_t[bytes]);
    joined.CopyBytes(0, target.get(), bytes);  // the frames are in the take's journal
    benchmark::DoNotOptimize(target.get());
    const auto t2 = Clock::now();
    collect += Seconds(t1 - t0);
    copy += Seconds(t2 - t1);
    state.SetIterationTime(Seconds(t1 - t0));
  }
  state.counters["audio_MB"] = double(bytes) / 1e6;
  state.counters["collect_ms"] = 1e3 * collect / double(state.iterations());
  state.counters["memcpy_ms"] = 1e3 * copy / double(state.iterations());
  state.counters["collect_per_memcpy"] = collect / copy;
}
BENCHMARK(BM_CollectOneHour)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Saving ten minutes of 44.1 kHz stereo (106 MB) against dd copying the same bytes, 1 MiB at a
// time, into the same folder, and against one plain write of the samples.
void BM_SaveTenMinutes(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("recorder_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  recorder::CWave wave;
  wave.SetPcmFormat(2, 44100, 16);
  const std::uint32_t frames = 600 * 44100;
  std::unique_ptr<std::uint8_t[]> samples(new std::uint8_t[std::uint64_t{frames} * 4]);
  for (std::uint64_t i = 0; i < std::uint64_t{frames} * 4; ++i) samples[i] = static_cast<std::uint8_t>(i);
  wave.AdoptFrames(std::move(samples), frames);
  const std::string saved = (dir / "saved.wav").string();
  const std::string dd = "dd if='" + saved + "' of='" + (dir / "dd.wav").string() +
                         "' bs=1M status=none";
  const std::string raw = (dir / "raw.wav").string();
  double save = 0, copy = 0, plain = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    wave.SaveToFile(saved);
    const auto t1 = Clock::now();
    if (std::system(dd.c_str()) != 0) state.SkipWithError("dd failed");
    const auto t2 = Clock::now();
    const int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::write(fd, wave.FrameData(), wave.DataBytes()) != static_cast<ssize_t>(wave.DataBytes()))
      state.SkipWithError("plain write failed");
    ::close(fd);
    const auto t3 = Clock::now();
    save += Seconds(t1 - t0);
    copy += Seconds(t2 - t1);
    plain += Seconds(t3 - t2);
    state.SetIterationTime(Seconds(t1 - t0));
  }
  fs::remove_all(dir);
  state.counters["file_MB"] = double(wave.DataBytes() + 44) / 1e6;
  state.counters["save_ms"] = 1e3 * save / double(state.iterations());
  state.counters["dd_ms"] = 1e3 * copy / double(state.iterations());
  state.counters["write_ms"] = 1e3 * plain / double(state.iterations());
  state.counters["save_per_dd"] = save / copy;
}
BENCHMARK(BM_SaveTenMinutes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
