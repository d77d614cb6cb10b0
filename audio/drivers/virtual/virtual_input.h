// The virtual driver's capture device, read by the front's capture loop. Its clock is the
// virtual one (scaled real time): the frames it has passed since the device began are readable.
// Frame n of its source is the one captured n frames after its first begin.
#pragma once

#include <cstdint>

#include "audio/driver.h"
#include "audio/drivers/virtual/signal_source.h"

namespace audio::virt {

class VirtualInput final : public CaptureDevice {
 public:
  VirtualInput(const PcmLayout& layout, const InputSource& source);
  ~VirtualInput() override;
  VirtualInput(const VirtualInput&) = delete;
  VirtualInput& operator=(const VirtualInput&) = delete;
  MMRESULT Status() const { return source_.Status(); }

  const Shape& GetShape() const override { return shape_; }
  bool Begin() override;
  Read ReadFrames(std::uint8_t* dst, std::size_t frames, std::size_t& got,
                  std::size_t& waiting) override;
  // Where its last read stood: what it held then was counted against this reading.
  std::uint64_t ClockFrames() override { return now_; }

 private:
  void Pass();
  void DropBeyondBacklog();

  const PcmLayout layout_;
  SignalSource source_;
  bool begun_ = false;
  std::int64_t originNs_ = 0;      // the virtual clock at the first begin: the source's frame 0
  const Shape shape_;
  std::uint64_t now_ = 0;          // source frames the clock had passed at the last read
  std::uint64_t produced_ = 0;     // source frames passed on or lost
  std::uint64_t delivered_ = 0;    // frames read, since open
  std::uint64_t stallUntil_ = 0;
};

}  // namespace audio::virt
