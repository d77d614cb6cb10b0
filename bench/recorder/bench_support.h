// Shared pieces of the recorder benchmarks: the virtual driver at a fast clock, and the CPU
// time of the capture engine's worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "audio/drivers/virtual/virtual_driver.h"
#include "audio/virtual_install.h"

namespace recorder_bench {

namespace virt = audio::virt;

inline constexpr std::uint64_t kOneHourFrames = 3600ull * 44100;

inline std::uint64_t DeliveredFrames() {
  std::uint64_t n = 0;
  for (const virt::FrameRun& r : virt::InputRuns()) n += r.count;
  return n;
}

inline void WaitForFrames(std::uint64_t frames) {
  while (DeliveredFrames() < frames) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// CPU time the kernel has charged to the thread of that name, from its scheduler statistics.
inline std::uint64_t ThreadCpuNs(const std::string& threadName) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != threadName) continue;
    std::ifstream stat(task.path() / "schedstat");
    std::uint64_t ns = 0;
    stat >> ns;
    return ns;
  }
  return 0;
}

inline double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace recorder_bench
