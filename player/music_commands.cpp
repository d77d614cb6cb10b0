#include "player/music_commands.h"

#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "runtime/core/application.h"
#include "runtime/core/byte_set.h"
#include "runtime/core/cfile.h"
#include "runtime/core/exceptions.h"

namespace player {

namespace {

// The whole file, or as much of it as could be read; empty when it cannot be opened or read.
std::vector<std::uint8_t> ReadWholeFile(const char* name) {
  std::vector<std::uint8_t> bytes;
  runtime::CFile file;
  // Others may read the file while it is read here, but not change it.
  if (!file.Open(name, runtime::CFile::modeRead | runtime::CFile::shareDenyWrite)) return bytes;
  try {
    const std::uint64_t length = file.GetLength();
    if (length == 0 || length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      return bytes;
    bytes.resize(static_cast<std::size_t>(length));
    bytes.resize(static_cast<std::size_t>(file.Read(bytes.data(), length)));
  } catch (const runtime::CFileException&) {
    bytes.clear();
  } catch (const std::bad_alloc&) {
    bytes.clear();
  }
  return bytes;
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
    const std::vector<std::uint8_t> bytes = ReadWholeFile(name);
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
