// Plays one WAV or MIDI file through the player on the real drivers to its end and exits, so
// that the bench can measure the whole process the way it measures aplay and fluidsynth.
// Usage: bench_play_file FILE [--whole]: --whole plays a long WAV file from memory as before. Exit status 0 when the file played to its end.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "player/midi_player.h"
#include "player/music_commands.h"
#include "player/music_player.h"
#include "player/wave_stream.h"
#include "runtime/core/application.h"
#include "runtime/core/arg_record.h"
#include "runtime/form_runtime.h"
#include "tests/support/real_driver.h"

namespace {

// The players tell nobody when they have played out: a few looks a second cost nothing beside
// the playing.
constexpr std::chrono::milliseconds kLookInterval{100};

void WaitForWaveStreams() {
  while (player::ActiveWaveStreamCount() != 0) std::this_thread::sleep_for(kLookInterval);
}

}  // namespace

int main(int argc, char** argv) {
  const bool whole = argc == 3 && std::strcmp(argv[2], "--whole") == 0;
  if (argc != 2 && !whole) {
    std::fprintf(stderr, "usage: %s FILE [--whole]\n", argv[0]);
    return 2;
  }
  lingyin_test::OfferRealDriver();
  // Played as the play-back button plays the recording: a long WAV file by its name, read as it
  // plays; anything else read whole, into a byte set.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(argv[1], error);
  if (!whole && !error && size > player::kLongestMusicInMemory) {
    player::MusicPlayer music;
    runtime::SetApplicationRequestTarget(&music);
    if (!player::PlayMusic(runtime::ArgRecord::OfText(argv[1]))) return 1;
    WaitForWaveStreams();
    runtime::SetApplicationRequestTarget(nullptr);
    return 0;
  }
  const auto bytes = runtime::ReadWholeFile(argv[1]);
  if (!bytes) return 1;
  if (bytes->Count() >= 4 && std::memcmp(bytes->Data(), "MThd", 4) == 0) {
    // MIDI straight to the MIDI player, which tells when it has played out.
    player::MidiPlayer midi;
    if (!midi.Load(bytes->Data(), bytes->Count()) || !midi.Play(false)) return 1;
    while (midi.Playing()) std::this_thread::sleep_for(kLookInterval);
    return 0;
  }
  // WAV as the button plays it: the byte set handed to PlayMusic.
  player::MusicPlayer music;
  runtime::SetApplicationRequestTarget(&music);
  if (!player::PlayMusic(*bytes)) return 1;
  WaitForWaveStreams();
  runtime::SetApplicationRequestTarget(nullptr);
  return 0;
}
