// For the tests on the virtual driver: installed once for the process, reset before each test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "audio/drivers/virtual/virtual_driver.h"
#include "audio/virtual_install.h"
#include "player/wave_stream.h"
#include "test_support.h"

namespace player::testing {

// Polls until `done` holds; false after `limit`, which only keeps a broken run from hanging.
template <class Predicate>
bool Eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Every stream started has closed its device and left the list of active streams.
inline bool AllWaveStreamsEnd() {
  return Eventually([] { return player::ActiveWaveStreamCount() == 0; });
}

inline Bytes Played(const audio::virt::OutputLog& stream) {
  Bytes out;
  for (const auto& block : stream.blocks) out.insert(out.end(), block.bytes.begin(), block.bytes.end());
  return out;
}

class VirtualDeviceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { audio::virt::Install(); }
  void SetUp() override { audio::virt::Reset(); }
  void TearDown() override { audio::virt::Reset(); }
};

// WAV streams on the virtual driver: none may outlive a test or leave its device open.
class WaveStreamDeviceTest : public VirtualDeviceTest {
 protected:
  void TearDown() override {
    StopWaveStreams(true);
    EXPECT_EQ(audio::virt::OpenDeviceCount(), 0) << "a device was left open";
    VirtualDeviceTest::TearDown();
  }
  // A stream leaves the list before it closes its device.
  static bool AllEnded() {
    return ActiveWaveStreamCount() == 0 && audio::virt::OpenDeviceCount() == 0;
  }
};

}  // namespace player::testing
