// Plays one WAV or MIDI file through the player on the real drivers to its end and exits, so
// that the bench can measure the whole process the way it measures aplay and fluidsynth.
// Usage: bench_play_file FILE. Exit status 0 when the file played to its end.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "player/midi_player.h"
#include "player/music_commands.h"
#include "player/music_player.h"
#include "player/wave_stream.h"
#include "runtime/core/application.h"
#include "runtime/core/arg_record.h"
#include "runtime/form_runtime.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  // Read as the play-back button reads the recording: the whole file, into a byte set.
  const auto bytes = runtime::ReadWholeFile(argv[1]);
  if (!bytes) return 1;
  if (bytes->Count() >= 4 && std::memcmp(bytes->Data(), "MThd", 4) == 0) {
    // MIDI straight to the MIDI player, which tells when it has played out.
    player::MidiPlayer midi;
    if (!midi.Load(bytes->Data(), bytes->Count()) || !midi.Play(false)) return 1;
    // The player has no end notice of its own; a few looks a second cost nothing beside the
    // synthesis.
    while (midi.Playing()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
  }
  // WAV as the button plays it: the byte set handed to PlayMusic.
  player::MusicPlayer music;
  runtime::SetApplicationRequestTarget(&music);
  if (!player::PlayMusic(*bytes)) return 1;
  player::WaitForWaveStreams();
  runtime::SetApplicationRequestTarget(nullptr);
  return 0;
}
