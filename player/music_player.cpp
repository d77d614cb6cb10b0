#include "player/music_player.h"

#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "runtime/core/whole_file.h"
#include "formats/wave.h"
#include "player/wave_stream.h"
#include "runtime/core/cfile.h"
#include "runtime/core/exceptions.h"

namespace player {

namespace {

// Whether the file starts as a WAV file; read under the same shared lock the stream takes.
bool IsWaveFile(const char* name) {
  runtime::CFile file;
  std::uint8_t head[12] = {};
  try {
    return file.Open(name, runtime::CFile::modeRead | runtime::CFile::shareDenyWrite) &&
           formats::IsWaveForm({head, static_cast<std::size_t>(file.Read(head, sizeof head))});
  } catch (const runtime::CFileException&) {
    return false;
  }
}

// Music is handed over with a 32-bit length: a longer file other than WAV is not read at all.
constexpr std::uint64_t kLongestMusic = std::numeric_limits<std::int32_t>::max();

bool IsMidi(const std::uint8_t* p, std::int32_t length) {
  return length >= 5 && std::memcmp(p, "MThd", 4) == 0;
}

}  // namespace

bool MusicPlayer::Play(const void* data, std::int32_t length, bool loop,
                       std::shared_ptr<const void> owner) {
  if (data == nullptr || length <= 0) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Data that looks like WAV is never tried as MIDI, and other playback goes on.
  if (formats::IsWaveForm({bytes, static_cast<std::size_t>(length)}))
    return StartWaveStream(data, static_cast<std::size_t>(length), loop, std::move(owner));
  if (!IsMidi(bytes, length)) return false;

  ReleaseMidi();
  try {
    midiCopy_.assign(bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    midiCopy_.clear();
  }
  if (midi_.Load(midiCopy_.empty() ? nullptr : midiCopy_.data(),
                 static_cast<std::uint32_t>(midiCopy_.size())))
    midi_.Play(loop);
  return true;  // recognised as MIDI, whether or not it plays
}

bool MusicPlayer::PlayFile(const char* name, bool loop) {
  if (name == nullptr || *name == '\0') return false;
  if (IsWaveFile(name)) return StartWaveFileStream(name, loop);
  std::optional<std::vector<std::uint8_t>> bytes;
  try {
    bytes = runtime::ReadFileBytes(name, kLongestMusic);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return bytes && !bytes->empty() &&
         Play(bytes->data(), static_cast<std::int32_t>(bytes->size()), loop);
}

void MusicPlayer::Stop(bool wait) {
  ReleaseMidi();
  StopWaveStreams(wait);
}

void MusicPlayer::ReleaseMidi() {
  if (!midiCopy_.empty()) midi_.Unload();
  midiCopy_ = {};
}

std::intptr_t MusicPlayer::OnRequest(int code, void* data) {
  switch (code) {
    case runtime::kRequestPlayMusic: {
      const auto* request = static_cast<const runtime::PlayRequest*>(data);
      if (request == nullptr) return 0;
      if (request->file != nullptr) return PlayFile(request->file, request->loop != 0);
      return Play(request->data, request->length, request->loop != 0, request->owner);
    }
    case runtime::kRequestStopMusic:
      Stop(false);
      return 0;
    default:
      return 0;
  }
}

}  // namespace player
