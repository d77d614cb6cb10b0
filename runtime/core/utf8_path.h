// File names are UTF-8 inside the program on every platform. std::filesystem reads a narrow
// string in the platform's narrow encoding, which on Windows is the ANSI code page, not UTF-8:
// names cross into and out of paths only through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace runtime {

inline std::filesystem::path PathFromUtf8(std::string_view name) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// The whole path of a UTF-8 name, for a message: a bare "录音.mp3" does not say which folder it
// was meant for. The name as it is where it has no whole path.
inline std::string FullUtf8Path(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(PathFromUtf8(name), ec);
  return ec || name.empty() ? name : Utf8FromPath(full.lexically_normal());
}

}  // namespace runtime
