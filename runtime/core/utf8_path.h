// File names are UTF-8 inside the program on every platform. std::filesystem reads a narrow
// string in the platform's narrow encoding, which on Windows is the ANSI code page, not UTF-8:
// names cross into and out of paths only through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace runtime {

inline std::filesystem::path PathFromUtf8(std::string_view name) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace runtime
