#include "player/music_commands.h"

#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "formats/whole_file.h"
#include "runtime/core/application.h"
#include "runtime/core/byte_set.h"

namespace player {

namespace {

// Music is handed over with a 32-bit length: a longer file is not read at all.
constexpr std::uint64_t kLongestMusic = std::numeric_limits<std::int32_t>::max();

// The whole file, or as much of it as could be read; empty when it cannot be opened or read.
std::vector<std::uint8_t> ReadMusicFile(const char* name) {
  try {
    return formats::ReadWholeFile(name, kLongestMusic).value_or(std::vector<std::uint8_t>());
  } catch (const std::bad_alloc&) {
    return {};
  }
}

bool RequestPlay(const void* data, std::uint64_t length, bool loop) {
  if (data == nullptr || length == 0 ||
      length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return false;
  runtime::PlayRequest request{data, static_cast<std::int32_t>(length), loop ? 1 : 0};
  return runtime::ApplicationRequest(runtime::kRequestPlayMusic, &request) != 0;
}

}  // namespace

bool PlayMusic(const runtime::ArgRecord& music, const runtime::ArgRecord* loop) {
  const bool repeat = loop != nullptr && loop->Low() != 0;
  if (music.type == runtime::kTypeText) {
    const char* name = music.Text();
    if (name == nullptr || *name == '\0') return false;
    const std::vector<std::uint8_t> bytes = ReadMusicFile(name);
    return RequestPlay(bytes.data(), bytes.size(), repeat);
  }
  if (music.type == runtime::kTypeByteSet) {
    if (music.Pointer() == nullptr) return false;
    const auto bytes = runtime::ByteSet::View(music.Pointer());
    return RequestPlay(bytes.data(), bytes.size(), repeat);
  }
  return false;
}

void StopMusic() { runtime::ApplicationRequest(runtime::kRequestStopMusic, nullptr); }

}  // namespace player
