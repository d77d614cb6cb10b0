/*
 * Checks ReadFileBytes against a table of files. Each row is put on disk under its own number,
 * read back with the row's byte limit, and compared with the expected bytes or with no value at
 * all.
 */
#include "runtime/core/whole_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "tests/support/exclusive_writer.h"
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
  const lingyin_test::TempDir temp("whole_files");
  const fs::path& dir = temp.Path();
  constexpr std::uint64_t kAny = std::numeric_limits<std::uint64_t>::max();
  // An empty file gives an empty value, which differs from no value. The limit is inclusive: 5
  // bytes pass a limit of 5, while a limit of 4 gives nothing rather than the first four bytes.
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
    const fs::path onDisk = dir / std::to_string(n++);
    const std::string path = lingyin_test::Utf8FromPath(onDisk);
    if (c.content && std::string(c.content) == "/") fs::create_directory(onDisk);
    else if (c.content) std::ofstream(onDisk) << c.content;
    std::optional<lingyin_test::ExclusiveWriter> writer;
    if (c.lockedByAWriter) {
      writer.emplace(path);
      // Without the lock the read would succeed, and the failure would seem to lie in
      // ReadFileBytes.
      ASSERT_TRUE(writer->Held()) << c.what;
    }
    const auto bytes = runtime::ReadFileBytes(path, c.maxBytes);
    // Lets go of the file before the checks, since a failing ASSERT leaves the test at once.
    writer.reset();
    ASSERT_EQ(bytes.has_value(), c.read.has_value()) << c.what;
    // Both sides are known to agree here, so no bytes means that none were expected.
    if (!bytes) continue;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.read) << c.what;
  }
}

}  // namespace
