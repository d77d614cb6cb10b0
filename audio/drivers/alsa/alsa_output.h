// Playback on the `default` PCM, as a PlaybackDevice for the playback loop: a period of the
// opener's length (kWavePeriodsPerSecond for wave output, which the synthesizer shares), with
// `periods` of them queued.
//
// Waiting for room, the loop sleeps in one poll on the PCM and a wake-up descriptor of its own,
// so a reset or a close reaches it at once however long the period. At rest the PCM is closed,
// so that the sound server's client thread does not wake for silence; the next thing to play
// opens it again.
//
// Thread safety: Interrupt from any thread; everything else from the loop's thread.
#pragma once

#include <vector>

#include "audio/drivers/alsa/alsa_pcm.h"

namespace audio::alsa {

class AlsaOutput final : public PlaybackDevice {
 public:
  // The device moves 1/periodsPerSecond of a second at a time, with `periods` queued.
  static MMRESULT Open(const PcmLayout& layout, std::unique_ptr<PlaybackDevice>& device,
                       unsigned periodsPerSecond, unsigned periods);
  AlsaOutput(const PcmConfig& config, Pcm pcm, const PcmGeometry& geometry);
  ~AlsaOutput() override;

  const Shape& GetShape() const override { return shape_; }
  bool Write(const std::uint8_t* src, std::size_t frames, std::size_t& written) override;
  bool WaitForRoom() override;
  void Interrupt() override;
  void Drop() override;
  std::uint64_t Held() override;
  bool PlayOut() override;
  void Rest() override;
  bool Resume() override;

 private:
  snd_pcm_sframes_t ReportedDelay();
  void NoteWrite(std::uint64_t frames);
  void Prepare();
  void Preroll();
  void PadEnd();
  snd_pcm_uframes_t WriteSilence(snd_pcm_uframes_t frames);
  void WatchPcm();
  void PlayOutBeforeClose();

  const PcmConfig config_;
  const PcmLayout layout_;
  const Shape shape_;
  // The loop's thread only, after construction:
  Pcm pcm_;  // null while resting
  PcmGeometry geometry_;
  std::vector<pollfd> fds_;         // the PCM's descriptors, then wakeFd_
  std::uint64_t sincePrepare_ = 0;  // frames given to the device since it was last prepared
  std::uint64_t heldAtWrite_ = 0;   // frames it held after the last write
  std::uint64_t lastWriteAt_ = 0;   // MonotonicFrames then
  std::uint64_t padFrames_ = 0;     // frames of silence after the last sound written
  bool soundSinceDrop_ = false;     // written to since the last drop or rest

  const int wakeFd_;  // an eventfd: written by Interrupt, read in WaitForRoom
};

}  // namespace audio::alsa
