// Playback on the `default` PCM from a PlaybackSource, on a device thread that writes one
// period at a time (100 ms for wave output, 10 ms for the MIDI stream device's rendered audio)
// and reports what has been played as the device's delay shrinks.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "audio/drivers/alsa/alsa_pcm.h"

namespace audio::alsa {

class AlsaOutput final : public OutputStream {
 public:
  // The device moves 1/periodsPerSecond of a second at a time, with four periods queued.
  static MMRESULT Open(const PcmLayout& layout, PlaybackSource& source,
                       std::unique_ptr<AlsaOutput>& stream, const char* threadName,
                       unsigned periodsPerSecond);
  AlsaOutput(const PcmLayout& layout, PlaybackSource& source, Pcm pcm, const PcmGeometry& geometry,
             const char* threadName);
  ~AlsaOutput() override;
  void Flush() override;

 private:
  void Run();
  bool WriteAll(std::size_t frames);
  bool ReportPlayed();
  void DropPending();

  const PcmLayout layout_;
  PlaybackSource& source_;
  Pcm pcm_;  // device thread only, after construction
  const PcmGeometry geometry_;
  // Device thread only:
  std::vector<std::uint8_t> buffer_;
  std::size_t carry_ = 0;        // bytes of a frame begun in buffer_
  std::uint64_t pulled_ = 0;     // bytes taken from the source
  std::uint64_t written_ = 0;    // bytes given to the device (or dropped by a flush)

  std::atomic<bool> quit_{false};
  std::atomic<bool> flush_{false};
  std::thread thread_;
};

}  // namespace audio::alsa
