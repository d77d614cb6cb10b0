/*
 * Sorts the music argument into a file name or a block of bytes, packs it with the loop flag into
 * a request, and hands that to the application object, whose non-zero answer becomes true.
 */
#include "player/music_commands.h"

#include <cstdint>
#include <limits>
#include <memory>

#include "runtime/core/application.h"
#include "runtime/core/byte_set.h"

namespace player {

namespace {

bool RequestPlay(const void* data, std::uint64_t length, bool loop,
                 std::shared_ptr<const void> owner = nullptr) {
  // The request holds a signed 32-bit length: 2147483647 bytes pass, while one more would turn
  // negative in the cast below.
  if (data == nullptr || length == 0 ||
      length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return false;
  runtime::PlayRequest request{data, static_cast<std::int32_t>(length), loop ? 1 : 0,
                               std::move(owner)};
  return runtime::ApplicationRequest(runtime::kRequestPlayMusic, &request) != 0;
}

// The player opens and reads the file itself, as it plays.
bool RequestPlayFile(const char* name, bool loop) {
  // MusicPlayer::OnRequest tests the file name first, so the null data and zero length are not
  // looked at.
  runtime::PlayRequest request{nullptr, 0, loop ? 1 : 0, nullptr, name};
  return runtime::ApplicationRequest(runtime::kRequestPlayMusic, &request) != 0;
}

bool Repeats(const runtime::ArgRecord* loop) { return loop != nullptr && loop->Low() != 0; }

}  // namespace

bool PlayMusic(const runtime::ArgRecord& music, const runtime::ArgRecord* loop) {
  const bool repeat = Repeats(loop);
  if (music.type == runtime::kTypeText) {
    const char* name = music.Text();
    if (name == nullptr || *name == '\0') return false;
    return RequestPlayFile(name, repeat);
  }
  if (music.type == runtime::kTypeByteSet) {
    if (music.Pointer() == nullptr) return false;
    const auto bytes = runtime::ByteSet::View(music.Pointer());
    // No owner goes along here, unlike in the overload below, so the request itself does not keep
    // these bytes alive.
    return RequestPlay(bytes.data(), bytes.size(), repeat);
  }
  // Any other type sends no request, so music already playing goes on.
  return false;
}

bool PlayMusic(const runtime::ByteSet& music, const runtime::ArgRecord* loop) {
  return RequestPlay(music.Data(), music.Count(), Repeats(loop), music.Share());
}

// MusicPlayer answers a stop with 0 in every case, so the result tells nothing.
void StopMusic() { runtime::ApplicationRequest(runtime::kRequestStopMusic, nullptr); }

}  // namespace player
