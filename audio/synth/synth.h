// The synthesizer, for a driver whose platform has none of its own: what its OpenMidi returns.
#pragma once

#include <memory>

#include "audio/driver.h"

namespace audio::synth {

// A MIDI stream device that renders with FluidSynth and plays through `driver`'s wave output
// (audio/synth/fluid_midi.h). MIDIERR_NODEVICE without FluidSynth, the SoundFont, or an output
// that takes the synthesizer's format.
MMRESULT OpenMidi(Driver& driver, MidiSource& source, std::unique_ptr<MidiOutput>& output);

}  // namespace audio::synth
