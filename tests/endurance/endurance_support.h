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

namespace endurance {

namespace virt = audio::virt;
using Bytes = std::vector<std::uint8_t>;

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

inline void PutLe16(Bytes& b, std::uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
inline void PutLe32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
inline std::uint32_t Le32At(const Bytes& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 |
         static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

// A 44100 Hz stereo 16-bit WAV image of `bytes` recognisable sample bytes.
inline Bytes WaveImage(std::uint32_t bytes) {
  Bytes b{'R', 'I', 'F', 'F'};
  PutLe32(b, 36 + bytes);  // 36 = 4 ("WAVE") + 24 (fmt chunk) + 8 (data header)
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLe32(b, 16);
  PutLe16(b, 1);
  PutLe16(b, 2);
  PutLe32(b, 44100);
  PutLe32(b, 44100 * 4);
  PutLe16(b, 4);
  PutLe16(b, 16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  PutLe32(b, bytes);
  for (std::uint32_t i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(i * 7 + i / 251));
  return b;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes MidiFixture(const std::string& name) {
  return ReadFile(std::string(LINGYIN_FIXTURES_DIR) + "/midi/" + name);
}

inline std::size_t PlayedBytes(const virt::OutputLog& stream) {
  std::size_t n = 0;
  for (const virt::OutputBlock& block : stream.blocks) n += block.bytes.size();
  return n;
}

// A fresh directory for saved recordings, removed with the object.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Every test owns the virtual driver from a clean state, and leaves it clean.
class VirtualDriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { virt::Install(); }
  void SetUp() override { virt::Reset(); }
  void TearDown() override { virt::Reset(); }
};

}  // namespace endurance
