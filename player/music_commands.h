// The two music commands as the program calls them, on the user-interface thread. They reach
// the MusicPlayer through the application object's request entry (runtime/core/application.h).
#pragma once

#include "runtime/core/arg_record.h"
#include "runtime/core/byte_set.h"

namespace player {

// `music` is a text (file name) or a byte set record; `loop` is null when omitted.
bool PlayMusic(const runtime::ArgRecord& music, const runtime::ArgRecord* loop = nullptr);
// The same for the byte set itself, whose bytes a WAV stream then shares instead of copying.
bool PlayMusic(const runtime::ByteSet& music, const runtime::ArgRecord* loop = nullptr);
void StopMusic();

}  // namespace player
