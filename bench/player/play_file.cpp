// Plays one WAV or MIDI file through the player on the real drivers to its end and exits, so
// that the bench can measure the whole process the way it measures aplay and fluidsynth.
// Usage: bench_play_file FILE. Exit status 0 when the file played to its end.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "player/midi_player.h"
#include "player/wave_stream.h"
#include <vector>

namespace {

// The whole file, as the program reads it before it plays; empty when it cannot be read.
std::vector<std::uint8_t> ReadWhole(const char* path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return bytes;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    std::rewind(f);
    if (size > 0) {
      bytes.resize(static_cast<std::size_t>(size));
      bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    }
  }
  std::fclose(f);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const std::vector<std::uint8_t> bytes = ReadWhole(argv[1]);
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "MThd", 4) == 0) {
    player::MidiPlayer midi;
    if (!midi.Load(bytes.data(), static_cast<std::uint32_t>(bytes.size())) || !midi.Play(false))
      return 1;
    // The player has no end notice of its own; a few looks a second cost nothing beside the
    // synthesis.
    while (midi.Playing()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
  }
  if (!player::StartWaveStream(bytes.data(), bytes.size(), false)) return 1;
  player::WaitForWaveStreams();
  return 0;
}
