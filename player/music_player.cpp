#include "player/music_player.h"

#include <cstring>
#include <new>

#include "player/wave_stream.h"

namespace player {

namespace {

bool IsWave(const std::uint8_t* p, std::int32_t length) {
  return length >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVE", 4) == 0;
}

bool IsMidi(const std::uint8_t* p, std::int32_t length) {
  return length >= 5 && std::memcmp(p, "MThd", 4) == 0;
}

}  // namespace

bool MusicPlayer::Play(const void* data, std::int32_t length, bool loop,
                       std::shared_ptr<const void> owner) {
  if (data == nullptr || length <= 0) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Data that looks like WAV is never tried as MIDI, and other playback goes on.
  if (IsWave(bytes, length))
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
      return request != nullptr &&
             Play(request->data, request->length, request->loop != 0, request->owner);
    }
    case runtime::kRequestStopMusic:
      Stop(false);
      return 0;
    default:
      return 0;
  }
}

}  // namespace player
