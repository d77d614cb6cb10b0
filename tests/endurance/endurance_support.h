// Shared pieces of the endurance tests: what the process holds (threads, open files), polling,
// small WAV images and the MIDI fixtures.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/drivers/virtual/virtual_driver.h"
#include "audio/virtual_install.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wave_builder.h"

namespace endurance {

namespace virt = audio::virt;
using lingyin_test::Bytes;
using lingyin_test::Le32At;
using lingyin_test::TempDir;

// What a leak of threads or descriptors would make grow.
struct Holdings {
  int threads = 0;
  int fds = 0;
};

inline int CountEntries(const char* dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

inline Holdings Now() { return {CountEntries("/proc/self/task"), CountEntries("/proc/self/fd")}; }

inline std::string Describe(const Holdings& h) {
  return std::to_string(h.threads) + " threads and " + std::to_string(h.fds) + " open descriptors";
}

// Polls until `done` holds; false after `limit`, which only keeps a broken run from hanging.
template <class Predicate>
bool Eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

// Threads that end on their own (a WAV stream's) leave the task list a moment after they
// report their end, so the baseline itself may still hold one that is on its way out.
inline bool SettlesBackTo(const Holdings& baseline) {
  return Eventually(
      [&] {
        const Holdings now = Now();
        return now.threads <= baseline.threads && now.fds <= baseline.fds;
      },
      std::chrono::seconds(5));
}

inline std::uint64_t DeliveredFrames() {
  std::uint64_t n = 0;
  for (const virt::FrameRun& r : virt::InputRuns()) n += r.count;
  return n;
}

inline std::string Describe(const std::vector<virt::FrameRun>& runs) {
  std::ostringstream s;
  s << runs.size() << " runs";
  for (std::size_t i = 0; i < runs.size() && i < 8; ++i)
    s << " [" << runs[i].first << ", +" << runs[i].count << ")";
  if (runs.size() > 8) s << " ...";
  return s.str();
}

// A 44100 Hz stereo 16-bit WAV image of `bytes` recognisable sample bytes.
inline Bytes WaveImage(std::uint32_t bytes) { return lingyin_test::WaveFile(lingyin_test::Pattern(bytes)); }

inline Bytes MidiFixture(const std::string& name) {
  return lingyin_test::ReadFile(std::string(LINGYIN_FIXTURES_DIR) + "/midi/" + name);
}

inline std::size_t PlayedBytes(const virt::OutputLog& stream) {
  std::size_t n = 0;
  for (const virt::OutputBlock& block : stream.blocks) n += block.bytes.size();
  return n;
}

// Every test owns the virtual driver from a clean state, and leaves it clean.
class VirtualDriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { virt::Install(); }
  void SetUp() override { virt::Reset(); }
  void TearDown() override { virt::Reset(); }
};

}  // namespace endurance
