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

// Runs `step` on a named thread every period of device time until destroyed. With `wait`
// and `wake` given, the thread waits through `wait` (which may return early, when there is
// something to do) and the destructor calls `wake` to end a wait in progress.
class DeviceThread {
 public:
  using Wait = std::function<void(std::chrono::microseconds)>;
  DeviceThread(const char* name, std::function<void()> step, Wait wait = nullptr,
               std::function<void()> wake = nullptr);
  ~DeviceThread();
  DeviceThread(const DeviceThread&) = delete;
  DeviceThread& operator=(const DeviceThread&) = delete;

 private:
  bool Quitting();
  void Run(const std::function<void()>& step);

  Wait wait_;
  std::function<void()> wakeSource_;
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
