// Capture from the `default` PCM, read by the front's capture loop (audio/capture_loop.h). The
// PCM runs through stops: through a sound server a stream begun afresh would begin late.
#pragma once

#include "audio/drivers/alsa/alsa_pcm.h"

namespace audio::alsa {

class AlsaInput final : public CaptureDevice {
 public:
  static MMRESULT Open(const PcmLayout& layout, std::unique_ptr<CaptureDevice>& device);
  AlsaInput(const PcmLayout& layout, Pcm pcm, const PcmGeometry& geometry);

  const Shape& GetShape() const override { return shape_; }
  bool Begin() override;
  Read ReadFrames(std::uint8_t* dst, std::size_t frames, std::size_t& got,
                  std::size_t& waiting) override;
  std::uint64_t InTransit() override;
  std::uint64_t ClockFrames() override;

 private:
  const PcmLayout layout_;
  Pcm pcm_;
  const Shape shape_;
};

}  // namespace audio::alsa
