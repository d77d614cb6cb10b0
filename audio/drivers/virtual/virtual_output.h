// The virtual driver's playback device, driven by the playback loop (audio/playback_loop.h). Like
// a sound card it holds two periods (10 ms each, device time) ahead of its clock: what is
// written plays from the write position on, which the device state records, and counts as
// played once the clock has passed it.
//
// Thread safety: Interrupt from any thread; everything else from the loop's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "audio/driver.h"

namespace audio::virt {

class VirtualOutput final : public PlaybackDevice {
 public:
  VirtualOutput(const PcmLayout& layout, const WAVEFORMATEX& format);
  ~VirtualOutput() override;

  const Shape& GetShape() const override { return shape_; }
  bool Write(const std::uint8_t* src, std::size_t frames, std::size_t& written) override;
  bool WaitForRoom() override;
  void Interrupt() override;
  void Drop() override {}  // what it holds is at the card already, and plays
  std::uint64_t Held() override;
  bool PlayOut() override;

 private:
  std::uint64_t Now() const;

  const PcmLayout layout_;
  const Shape shape_;
  const std::int64_t openNs_;
  const std::size_t index_;
  struct InFlight {
    std::uint64_t end;     // device frame at which the chunk has played
    std::uint64_t frames;  // in the chunk
  };
  // The loop's thread only:
  std::uint64_t writePosition_ = 0;  // device frame at which the next written frame plays
  std::deque<InFlight> inFlight_;
  std::uint64_t held_ = 0;  // frames of inFlight_
  bool drained_ = true;     // it ran out of frames to play since the last write

  std::mutex mutex_;  // guards interrupted_
  std::condition_variable woken_;
  bool interrupted_ = false;
};

}  // namespace audio::virt
