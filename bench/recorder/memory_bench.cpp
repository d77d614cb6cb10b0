// Peak memory of recording one hour of 44.1 kHz stereo and saving it, against the audio's size.
// A process of its own, since the peak resident size only ever grows.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "bench/recorder/bench_support.h"
#include "recorder/wave_record_wnd.h"

namespace {

double PeakResidentBytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

}  // namespace

int main() {
  using namespace recorder_bench;
  namespace fs = std::filesystem;
  virt::Install();
  virt::Reset();
  virt::SetClockScale(20000.0);
  virt::SetInputBacklog(0);  // the device waits for the engine: every frame of the hour is kept
  const fs::path dir = fs::temp_directory_path() / ("recorder_memory_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "录音.mp3").string();

  const double before = PeakResidentBytes();
  bool saved = false;
  {
    recorder::CWaveRecordWnd unit(1, 1);
    unit.SetFormat(2, 44100, 16);
    if (unit.StartRecording()) {
      WaitForFrames(kOneHourFrames);
      unit.StopRecording();
      saved = unit.SaveRecording(file, true);
    }
  }
  const double peak = PeakResidentBytes();
  const double audio = saved ? double(fs::file_size(file) - 44) : 0;
  fs::remove_all(dir);
  if (!saved) {
    std::fprintf(stderr, "recording or saving failed\n");
    return 1;
  }
  std::printf("audio %.1f MB, peak resident %.1f MB (%.1f MB before recording)\n", audio / 1e6,
              peak / 1e6, before / 1e6);
  std::printf("peak / audio = %.2f, (peak - before) / audio = %.2f\n", peak / audio,
              (peak - before) / audio);
  return 0;
}
