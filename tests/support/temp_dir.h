// A fresh directory per object, removed with it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "runtime/core/utf8_path.h"

namespace lingyin_test {

// Test file names are UTF-8, as the program's are.
using runtime::PathFromUtf8;
using runtime::Utf8FromPath;

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "lingyin_test") {
    static std::atomic<int> next{0};
    path_ = std::filesystem::temp_directory_path() /
            PathFromUtf8(prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(next++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return Utf8FromPath(path_ / PathFromUtf8(name)); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace lingyin_test
