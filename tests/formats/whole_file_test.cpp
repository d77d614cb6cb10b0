/*
 * Runs ReadWholeFile over a table of paths: missing, empty, a directory, at and over the size
 * limit, and locked by a writer. Each case makes its own entry in a temporary directory, reads it,
 * and compares the optional result. An empty file must give an empty value, which is not the same
 * as no value.
 */
#include "formats/whole_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct FileCase {
  std::string what;
  const char* content;  // null: no file; "/": a directory
  std::uint64_t maxBytes;
  bool lockedByAWriter;
  std::optional<std::string> read;
};

TEST(ReadWholeFile, GivesTheBytesOrNothing) {
  const lingyin_test::TempDir temp("formats_files");
  const fs::path& dir = temp.Path();
  constexpr std::uint64_t kAny = std::numeric_limits<std::uint64_t>::max();
  const FileCase cases[] = {
      {"a missing file", nullptr, kAny, false, std::nullopt},
      {"an empty file", "", kAny, false, ""},
      {"a directory", "/", kAny, false, std::nullopt},
      {"a file of 5 bytes", "RIFF!", kAny, false, "RIFF!"},
      {"a file of exactly the most bytes", "RIFF!", 5, false, "RIFF!"},
      {"a file longer than the most bytes", "RIFF!", 4, false, std::nullopt},
      {"a file a writer holds exclusively", "RIFF!", kAny, true, std::nullopt},
  };
  int n = 0;
  for (const FileCase& c : cases) {
    const std::string path = (dir / std::to_string(n++)).string();
    if (c.content && std::string(c.content) == "/") fs::create_directory(path);
    else if (c.content) std::ofstream(path) << c.content;
    // A flock belongs to the open file description, so this second descriptor conflicts with the
    // reader's own even within one process.
    const int writer = c.lockedByAWriter ? ::open(path.c_str(), O_WRONLY | O_CLOEXEC) : -1;
    if (c.lockedByAWriter) {
      ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0) << c.what;
    }
    const auto bytes = formats::ReadWholeFile(path, c.maxBytes);
    // Closed before the assertions, which return from the test on failure; closing also drops the
    // lock.
    if (writer >= 0) ::close(writer);
    ASSERT_EQ(bytes.has_value(), c.read.has_value()) << c.what;
    if (!bytes) continue;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.read) << c.what;
  }
}

}  // namespace
