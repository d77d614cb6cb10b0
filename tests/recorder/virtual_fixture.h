// Engine tests run on the virtual driver: the ramp source makes every captured frame name its
// own source index, so a recording can be checked frame by frame against what the device
// delivered.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/drivers/virtual/virtual_driver.h"
#include "audio/virtual_install.h"
#include "tests/support/bytes.h"

namespace recorder_test {

namespace virt = audio::virt;

// Device time runs this much faster than real time in engine tests.
inline constexpr double kClockScale = 50.0;

inline std::uint64_t DeliveredFrames() {
  std::uint64_t n = 0;
  for (const virt::FrameRun& r : virt::InputRuns()) n += r.count;
  return n;
}

// Polls until `done` holds; false after `limit` of real time.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Whether the device keeps delivering: at least `frames` more within a real-time window that,
// at kClockScale, spans many buffers of any accepted format.
inline bool KeepsDelivering(std::uint64_t frames = 2048) {
  const std::uint64_t before = DeliveredFrames();
  return WaitFor([&] { return DeliveredFrames() >= before + frames; }, std::chrono::milliseconds(2000));
}

// Whether not one frame arrives for a while: 300 ms of real time, 15 s of device time.
inline bool DeliversNothing() {
  const std::uint64_t before = DeliveredFrames();
  return !WaitFor([&] { return DeliveredFrames() > before; }, std::chrono::milliseconds(300));
}

// The ramp frames of the delivered runs, in order: frame n is the low `align` bytes of n.
inline std::vector<std::uint8_t> RampBytes(const std::vector<virt::FrameRun>& runs,
                                           std::uint16_t align) {
  std::vector<std::uint8_t> out;
  for (const virt::FrameRun& r : runs)
    for (std::uint64_t n = r.first; n < r.first + r.count; ++n)
      for (std::uint16_t b = 0; b < align; ++b)
        out.push_back(b < 4 ? static_cast<std::uint8_t>(n >> (8 * b)) : 0);
  return out;
}

inline std::string Describe(const std::vector<virt::FrameRun>& runs) {
  std::ostringstream s;
  s << runs.size() << " runs:";
  for (const virt::FrameRun& r : runs) s << " [" << r.first << ", +" << r.count << ")";
  return s.str();
}

// Where recorded frames first differ from the expected ones, as a sentence.
inline std::string FirstDifference(const std::vector<std::uint8_t>& got,
                                   const std::vector<std::uint8_t>& want, std::uint16_t align) {
  std::ostringstream s;
  s << "recorded " << got.size() / align << " frames, delivered " << want.size() / align;
  for (std::size_t i = 0; i < got.size() && i < want.size(); ++i)
    if (got[i] != want[i]) {
      s << "; first difference at frame " << i / align;
      break;
    }
  return s.str();
}

// A saved file holds exactly the frames the device delivered in 4-byte frames, each once, in
// order, after a 44-byte header whose data size covers the rest.
inline void ExpectTheDeliveredFrames(const std::string& file) {
  const std::vector<std::uint8_t> bytes = lingyin_test::ReadFile(file);
  ASSERT_GE(bytes.size(), 44u) << file;
  const std::vector<std::uint8_t> want = RampBytes(virt::InputRuns(), 4);
  EXPECT_EQ(lingyin_test::Le32At(bytes, 40), bytes.size() - 44) << "data size of " << file;
  EXPECT_TRUE(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()) == want)
      << file << ": " << FirstDifference({bytes.begin() + 44, bytes.end()}, want, 4);
}

class VirtualDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    virt::Install();
    virt::Reset();
    virt::SetClockScale(kClockScale);
  }
  // Before the members go: their destructors close devices that a fault may have left open.
  void TearDown() override { virt::ClearFaults(); }
};

}  // namespace recorder_test
