// A fresh directory per test, removed with the fixture, and small file utilities.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace recorder_test {

class TempDir {
 public:
  TempDir() {
    // The counter separates fixtures within one process and the pid separates test programs
    // running side by side.
    static std::atomic<int> next{0};
    path_ = std::filesystem::temp_directory_path() /
            ("recorder_test_" + std::to_string(::getpid()) + "_" + std::to_string(next++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy's destructor would remove the directory while the original still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty vector.
inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian: 44 AC 00 00 gives 44100. The top byte is made unsigned before its shift, since
// 0x80 or more would reach the sign bit of an int. An offset past the end throws out_of_range.
inline std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}
inline std::uint16_t U16At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
// Too short a buffer yields an empty string, so a tag comparison fails instead of reading past the
// end.
inline std::string TagAt(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
  return b.size() < at + n ? std::string() : std::string(b.begin() + at, b.begin() + at + n);
}

}  // namespace recorder_test
