// One take of the given length (seconds of 44.1 kHz stereo) on the virtual driver at a fast
// clock, as the program makes it: peak resident memory above the idle component while it
// records and while it saves, and the time from the stop to the file complete (StopRecording,
// SaveRecording, StopRecording) against dd copying the same bytes, run directly.
// A process per length, since the peak resident size only ever grows.
// Usage: bench_recorder_take <seconds>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/recorder/bench_support.h"
#include "recorder/take_journal.h"
#include "recorder/wave_record_wnd.h"
#include "tests/support/process_status.h"

extern char** environ;

namespace {

using namespace recorder_bench;
using Clock = std::chrono::steady_clock;

using lingyin_test::StatusMegabytes;

// Resets the peak to the present size, so that each phase shows its own peak.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

bool RunDd(const std::string& from, const std::string& to) {
  const std::string in = "if=" + from, out = "of=" + to;
  char* argv[] = {const_cast<char*>("dd"), const_cast<char*>(in.c_str()),
                  const_cast<char*>(out.c_str()), const_cast<char*>("bs=1M"),
                  const_cast<char*>("status=none"), nullptr};
  pid_t pid;
  if (::posix_spawnp(&pid, "dd", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::uint64_t seconds = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 600;
  virt::Install();
  virt::Reset();
  virt::SetClockScale(20000.0);
  virt::SetInputBacklog(0);  // the device waits for the engine: every frame is kept
  const fs::path dir = fs::temp_directory_path() / ("recorder_take_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "录音.mp3").string();
  recorder::SetJournalBeside(file);  // as the program does: the take's journal in its folder

  recorder::CWaveRecordWnd unit(1, 1);
  unit.SetFormat(2, 44100, 16);
  const double idle = StatusMegabytes("VmRSS");
  ResetPeak();
  if (!unit.StartRecording()) {
    std::fprintf(stderr, "recording failed\n");
    return 1;
  }
  WaitForFrames(seconds * 44100);
  // The take's last moments at the real rate, as before a click: the system has caught up with
  // writing what came in at the fast clock.
  virt::SetClockScale(1.0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double recordPeak = StatusMegabytes("VmHWM");
  ResetPeak();
  const auto t0 = Clock::now();
  unit.StopRecording();
  const bool saved = unit.SaveRecording(file, true);
  unit.StopRecording();
  const auto t1 = Clock::now();
  const double savePeak = StatusMegabytes("VmHWM");
  const bool copied = saved && RunDd(file, (dir / "dd.wav").string());
  const auto t2 = Clock::now();
  const double audio = saved ? double(fs::file_size(file) - 44) / 1e6 : 0;
  fs::remove_all(dir);
  if (!saved || !copied) {
    std::fprintf(stderr, "saving or dd failed\n");
    return 1;
  }
  const double stopMs = 1e3 * Seconds(t1 - t0), ddMs = 1e3 * Seconds(t2 - t1);
  std::printf("take %llu s: audio %.1f MB, idle %.1f MB, recording peak +%.1f MB, save peak +%.1f MB, "
              "stop to file %.1f ms, dd %.1f ms, stop/dd %.3f\n",
              static_cast<unsigned long long>(seconds), audio, idle, recordPeak - idle,
              savePeak - idle, stopMs, ddMs, stopMs / ddMs);
  return 0;
}
