// FluidSynth, loaded at the first MIDI open instead of linked: the library and the many it
// pulls in cost every start of the program, and most runs never play MIDI.
#pragma once

#include <fluidsynth.h>

#include <memory>

namespace audio::synth {

// The library whose calls this table holds: FluidSynth 2's ABI.
static_assert(FLUIDSYNTH_VERSION_MAJOR == 2, "kFluidSynthLibrary names FluidSynth 2's soname");
inline constexpr const char* kFluidSynthLibrary = "libfluidsynth.so.3";

#define LINGYIN_FLUID_CALLS(X)                                                              \
  X(new_fluid_settings) X(delete_fluid_settings) X(fluid_settings_setnum)                  \
  X(fluid_settings_setint) X(new_fluid_synth) X(delete_fluid_synth) X(fluid_synth_sfload)  \
  X(fluid_is_soundfont) X(fluid_synth_noteoff) X(fluid_synth_noteon)                       \
  X(fluid_synth_key_pressure) X(fluid_synth_cc) X(fluid_synth_program_change)              \
  X(fluid_synth_channel_pressure) X(fluid_synth_pitch_bend) X(fluid_synth_write_float)     \
  X(fluid_synth_all_sounds_off) X(fluid_synth_get_active_voice_count)

// The FluidSynth calls the MIDI device makes, each with the type its header gives it.
struct FluidApi {
  // The calls of the named library, or null (and a line on stderr) when the library or one of
  // them is missing. The library is closed again with the table.
  static std::unique_ptr<FluidApi> Load(const char* library);
  // kFluidSynthLibrary's table, loaded at the first call and kept for the life of the
  // process; null if it cannot be loaded.
  static const FluidApi* Get();
  ~FluidApi();

#define LINGYIN_FLUID_FIELD(name) decltype(&::name) name = nullptr;
  LINGYIN_FLUID_CALLS(LINGYIN_FLUID_FIELD)
#undef LINGYIN_FLUID_FIELD

 private:
  FluidApi() = default;
  void* library_ = nullptr;
};

}  // namespace audio::synth
