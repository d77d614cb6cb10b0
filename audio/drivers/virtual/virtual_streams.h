// The virtual driver's devices. Each runs a device thread that wakes every 10 ms of device
// time (scaled real time) and moves the frames that the clock says have passed.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/capture_loss.h"
#include "audio/driver.h"
#include "audio/drivers/virtual/signal_source.h"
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

class VirtualInput final : public InputStream {
 public:
  VirtualInput(const PcmLayout& layout, CaptureSink& sink, const InputSource& source);
  ~VirtualInput() override;
  MMRESULT Status() const { return source_.Status(); }
  MMRESULT Start() override;
  MMRESULT Stop() override;

 private:
  void Step();
  bool DeliverRun_l(std::uint64_t count);

  const PcmLayout layout_;
  CaptureSink& sink_;
  SignalSource source_;
  const std::int64_t openNs_;
  const std::uint64_t periodFrames_;
  std::mutex mutex_;  // guards the fields below; held while delivering, so Stop waits for it
  bool started_ = false;
  bool vanished_ = false;
  std::uint64_t produced_ = 0;   // source frames the clock has passed, since open
  std::uint64_t delivered_ = 0;  // frames moved while started
  std::uint64_t stallUntil_ = 0;
  std::vector<std::uint8_t> scratch_;
  CaptureLossMeter meter_;
  std::unique_ptr<DeviceThread> thread_;  // last: stops before the fields go
};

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
