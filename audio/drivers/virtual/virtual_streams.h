// The virtual driver's MIDI device (its wave devices, which the front's loops drive:
// virtual_input.h, virtual_output.h). It runs a device thread that wakes every 10 ms of device
// time (scaled real time) and renders the frames that the clock says have passed.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/driver.h"
#include "audio/drivers/virtual/virtual_state.h"

namespace audio::virt {

// Runs `step` on a named thread every period of device time until destroyed.
class DeviceThread {
 public:
  DeviceThread(const char* name, std::function<void()> step);
  ~DeviceThread();
  DeviceThread(const DeviceThread&) = delete;
  DeviceThread& operator=(const DeviceThread&) = delete;

 private:
  void Run(const std::function<void()>& step);

  std::mutex mutex_;  // guards quit_
  std::condition_variable wake_;
  bool quit_ = false;
  std::thread thread_;
};

inline constexpr double kPeriodMs = 10.0;

class VirtualMidi final : public MidiOutput {
 public:
  explicit VirtualMidi(MidiSource& source);
  ~VirtualMidi() override;

 private:
  void Step();

  MidiSource& source_;
  const std::int64_t openNs_;
  std::mutex mutex_;  // guards the fields below
  std::uint64_t rendered_ = 0;  // device frames since open
  std::vector<MidiAction> actions_;
  std::unique_ptr<DeviceThread> thread_;
};

}  // namespace audio::virt
