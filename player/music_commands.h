// The two music commands as the program calls them, on the user-interface thread. They reach
// the MusicPlayer through the application object's request entry (runtime/core/application.h).
#pragma once

#include <cstdint>

#include "runtime/core/arg_record.h"
#include "runtime/core/byte_set.h"

namespace player {

// The longest file that is best read whole into a byte set and played from memory (47 s at the
// recorder's best format); a longer one is best played by name, read as it plays, so that an
// hour costs neither its size in memory nor the wait to read it before the first sound.
inline constexpr std::uint64_t kLongestMusicInMemory = 8u << 20;

// `music` is a text (file name) or a byte set record; `loop` is null when omitted. A file named
// by a text is read as it plays when it is WAV, whole otherwise.
bool PlayMusic(const runtime::ArgRecord& music, const runtime::ArgRecord* loop = nullptr);
// The same for the byte set itself, whose bytes a WAV stream then shares instead of copying.
bool PlayMusic(const runtime::ByteSet& music, const runtime::ArgRecord* loop = nullptr);
void StopMusic();

}  // namespace player
