// The one music player of the program: recognises WAV or MIDI data by its first bytes and
// starts a WAV stream or the MIDI player; stops everything on request. It answers the
// application object's requests 2015 (play) and 2016 (stop) that the music commands send.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "player/midi_player.h"
#include "runtime/core/application.h"

namespace player {

class MusicPlayer : public runtime::RequestTarget {
 public:
  MusicPlayer() = default;
  // The MIDI player lets go of the copy first: its re-priming thread may still be reading it.
  ~MusicPlayer() override { ReleaseMidi(); }

  // True when a WAV stream started, or whenever the data is MIDI (even if it cannot play).
  // The caller's bytes may go as soon as the call returns, unless `owner` keeps them alive: a
  // WAV stream then holds it instead of a copy.
  bool Play(const void* data, std::int32_t length, bool loop,
            std::shared_ptr<const void> owner = nullptr);
  // The file `name` (UTF-8): a WAV file is played as it is read, any length; anything else is
  // read whole and played as Play plays bytes.
  bool PlayFile(const char* name, bool loop);
  // Unloads the MIDI player and stops every WAV stream; with `wait`, returns only after every
  // stream has ended (the end of the program).
  void Stop(bool wait);

  std::intptr_t OnRequest(int code, void* data) override;

  const MidiPlayer& Midi() const { return midi_; }

 private:
  void ReleaseMidi();

  MidiPlayer midi_;
  std::vector<std::uint8_t> midiCopy_;  // the bytes loaded into midi_; empty when none
};

}  // namespace player
