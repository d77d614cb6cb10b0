// Figures of this process from the kernel (Linux; 0 where there is no /proc).
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace lingyin_test {

// The kernel's figure (kB) for a line of /proc/self/status in MB: VmRSS now, VmHWM the peak.
inline double StatusMegabytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key + ":", 0) == 0) return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1e3;
  return 0;
}

}  // namespace lingyin_test
