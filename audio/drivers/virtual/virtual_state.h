// What the virtual driver's control surface sets and reads: settings, faults and the logs of
// what the devices did. One per process.
//
// Thread safety: every function may be called from any thread; the state lock is a leaf
// (nothing else is taken while it is held).
#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "audio/device_faults.h"
#include "audio/driver.h"
#include "audio/drivers/virtual/virtual_clock.h"
#include "audio/drivers/virtual/virtual_driver.h"

namespace audio::virt {

class VirtualState final : public DeviceFaults {
 public:
  static VirtualState& Get();

  VirtualClock& Clock() { return clock_; }
  void Reset();

  void SetInputSource(const InputSource& source);
  InputSource Source();

  void FailCall(DeviceCall call, MMRESULT code, int after, int times);
  void ClearFaults();
  MMRESULT Intercept(DeviceCall call) override;

  void WithholdOutput(bool withhold);
  void WithholdMidi(bool withhold);
  bool OutputKeepsBuffers() override;
  bool MidiKeepsBuffers() override;

  // Input devices: a new one starts a new run list; vanishing and stalls are handed out
  // to the device thread once.
  void InputOpened();
  void InputClosed();
  void VanishAfter(std::uint64_t frames, bool onlyIfOpen);
  std::optional<std::uint64_t> VanishPoint();  // frames since open, while one is set
  void VanishDone();
  void Stall(std::uint32_t ms);
  std::uint32_t TakeStall();  // ms, 0 when none
  void SetBacklog(std::uint32_t ms);
  std::uint32_t BacklogMs();  // 0: unbounded
  void AddRun(std::uint64_t first, std::uint64_t count);
  std::vector<FrameRun> Runs();

  // Output devices, by the index OutputOpened gave.
  std::size_t OutputOpened(const WAVEFORMATEX& format);
  void AddOutput(std::size_t index, std::uint64_t position, const std::uint8_t* bytes,
                 std::size_t size);
  void OutputClosed(std::size_t index);
  std::vector<OutputLog> Outputs();

  void LogMidi(std::uint64_t position, DWORD message);
  std::vector<MidiLogEntry> Midi();

  void DeviceOpened();
  void DeviceClosed();
  int OpenDevices();

 private:
  struct Fault {
    MMRESULT code;
    int after;  // calls still to pass
    int times;  // calls still to fail; < 0: for ever
  };

  VirtualClock clock_;
  std::mutex mutex_;  // guards everything below
  InputSource source_;
  std::map<DeviceCall, Fault> faults_;
  bool withholdOutput_ = false;
  bool withholdMidi_ = false;
  int inputsOpen_ = 0;
  std::optional<std::uint64_t> vanishAfter_;
  std::uint32_t stallMs_ = 0;
  std::uint32_t backlogMs_ = 250;
  std::vector<FrameRun> runs_;
  std::vector<OutputLog> outputs_;
  std::size_t outputBase_ = 0;  // index of outputs_[0]: indices stay valid across Reset
  std::vector<MidiLogEntry> midi_;
  int openDevices_ = 0;
};

}  // namespace audio::virt
