// The MIDI stream device of a driver that has no synthesizer of its own: FluidSynth with the GM
// SoundFont renders the stream, each message applied at its exact frame, and the audio goes out
// through the playback loop over that driver's playback device (OpenPlayback), in the periods
// it chooses for wave output. A driver offers it from its OpenMidi. However long those periods,
// the synthesizer renders no more than 166 ms ahead of what the output reports played.
//
// It renders in 10 ms steps, and a step that uses up the stream's buffers waits briefly for the
// refill, so that two small buffers of dense music never run dry inside a run. A stop in the
// music's course drops what was rendered ahead (the output's Flush); at the music's end, the
// close lets it play out, waiting until the output reports it played.
//
// The SoundFont is loaded at the first open, not before, and the synthesizer is kept for the
// next stream: a program that never plays MIDI never loads it. The load (a large file, most of
// a second) runs on a thread of its own, "soundfont", so the open returns at once; the stream
// starts to render when the synthesizer is ready, and the music starts then.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/driver.h"
#include "audio/synth/fluid_api.h"

namespace audio::synth {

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
  // As synth::OpenMidi (audio/synth/synth.h).
  static MMRESULT Open(Driver& driver, MidiSource& source, std::unique_ptr<MidiOutput>& output);
  FluidMidi(MidiSource& source, std::shared_ptr<PendingSynth> pending);
  ~FluidMidi() override;
  void Flush() override;

 private:
  // PlaybackSource, called on the playback loop's thread: renders the next frames.
  std::size_t Pull(std::uint8_t* dst, std::size_t bytes) override;
  void Played(std::uint64_t bytes) override;
  void WaitForData(std::chrono::milliseconds timeout) override;
  void Wake() override;
  void DeviceLost() override;
  bool SynthReady();
  bool RenderStep(float* out, std::uint32_t frames);
  void PlayOut();
  std::size_t RoomAhead();
  std::chrono::milliseconds TimeUntilRoom();

  MidiSource& source_;
  const std::shared_ptr<PendingSynth> pending_;  // the synthesizer until the loop's thread takes it
  std::unique_ptr<Synth> synth_;   // device thread only, once running
  bool lost_ = false;              // device thread only: DeviceLost has been called
  std::vector<MidiAction> actions_;  // device thread only
  std::uint32_t restingFrames_ = 0;  // device thread only: paused and silent this long
  std::atomic<bool> closing_{false};  // the device plays out what it holds, and nothing more
  std::mutex playedMutex_;  // guards pulled_, played_ and outputGone_
  std::condition_variable playedChanged_;
  std::uint64_t pulled_ = 0;  // bytes given to the output; written on the device thread
  std::uint64_t played_ = 0;  // of those, played or dropped; written by Played and Flush
  bool outputGone_ = false;   // nothing more will be played: the device was lost
  std::unique_ptr<OutputStream> output_;  // last: its thread stops first
};

}  // namespace audio::synth
