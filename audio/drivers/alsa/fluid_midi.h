// The MIDI stream device on ALSA: FluidSynth with the GM SoundFont renders the stream, each
// message applied at its exact frame, and the audio goes out through an AlsaOutput.
//
// The output moves 83 ms at a time, two periods queued: each period costs a round into the
// sound server and a wake-up, which at 10 ms was a third of the CPU. A period is rendered in
// 10 ms steps, and a step that uses up the stream's buffers waits briefly for the refill, so
// that two small buffers of dense music still never run dry inside a period. A stop in the music's course
// drops what was rendered ahead; at the music's end, the close lets it play out.
//
// The SoundFont is loaded at the first open, not before, and the synthesizer is kept for the
// next stream: a program that never plays MIDI never loads it. The load (a large file, most of
// a second) runs on a thread of its own, "soundfont", so the open returns at once; the stream
// starts to render when the synthesizer is ready, and the music starts then.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audio/drivers/alsa/alsa_output.h"
#include "audio/drivers/alsa/fluid_api.h"

namespace audio::alsa {

// One synthesizer with the SoundFont loaded.
class Synth {
 public:
  static std::unique_ptr<Synth> Load(const char* soundFont);
  ~Synth();
  Synth(const Synth&) = delete;
  Synth& operator=(const Synth&) = delete;

  void Apply(const MidiAction& action);
  void Render(float* interleaved, std::uint32_t frames);
  void Silence();
  bool Sounding();

 private:
  Synth(const FluidApi& fluid, fluid_settings_t* settings, fluid_synth_t* synth);
  const FluidApi& fluid_;
  fluid_settings_t* settings_;
  fluid_synth_t* synth_;
};

struct PendingSynth;

class FluidMidi final : public MidiOutput, private PlaybackSource {
 public:
  static MMRESULT Open(MidiSource& source, std::unique_ptr<MidiOutput>& output);
  FluidMidi(MidiSource& source, std::shared_ptr<PendingSynth> pending);
  ~FluidMidi() override;
  void Flush() override;

 private:
  // PlaybackSource, called on the output's device thread: renders the next frames.
  std::size_t Pull(std::uint8_t* dst, std::size_t bytes) override;
  void Played(std::uint64_t) override {}
  void WaitForData(std::chrono::milliseconds timeout) override;
  void Wake() override;
  void DeviceLost() override;
  bool SynthReady();
  bool RenderStep(float* out, std::uint32_t frames);

  MidiSource& source_;
  const std::shared_ptr<PendingSynth> pending_;  // the synthesizer until the device thread takes it
  std::unique_ptr<Synth> synth_;   // device thread only, once running
  bool lost_ = false;              // device thread only: DeviceLost has been called
  std::vector<MidiAction> actions_;  // device thread only
  std::uint32_t restingFrames_ = 0;  // device thread only: paused and silent this long
  std::atomic<bool> closing_{false};  // the device plays out what it holds, and nothing more
  std::unique_ptr<AlsaOutput> output_;  // last: its thread stops first
};

}  // namespace audio::alsa
