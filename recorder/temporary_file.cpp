/*
 * Builds hidden names beside a target file and later clears out the ones left behind. Creation and
 * clean-up are tied by the name's layout: NewName writes prefix, pid, counter, random part and
 * ending, and RemoveStaleTemporaries matches the prefix and ending and has PidOf read the pid
 * back. A change to the layout must be made on both sides.
 */
#include "recorder/temporary_file.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>

#include "runtime/core/cfile.h"
#include "runtime/core/utf8_path.h"

namespace recorder {

namespace fs = std::filesystem;

namespace {

constexpr char kEnding[] = ".part";
constexpr int kAttempts = 64;

std::string NewName(const fs::path& file) {
  static std::atomic<unsigned> next{0};
  static std::mt19937 random{std::random_device{}()};
  // Guards the generator, which is shared by all callers; the counter is atomic and needs no lock.
  static std::mutex randomLock;
  unsigned r;
  {
    std::lock_guard guard(randomLock);
    r = static_cast<unsigned>(random());
  }
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", r);
  const std::string name = HiddenPrefix(file) + std::to_string(::getpid()) + "-" +
                           std::to_string(next++) + "-" + suffix + kEnding;
  return runtime::Utf8FromPath(file.parent_path() / runtime::PathFromUtf8(name));
}

// The pid at the start of "<pid>-…", or 0.
long PidOf(const std::string& rest) {
  long pid = 0;
  std::size_t i = 0;
  // Stops after ten digits, so a longer run fails the '-' test below and gives 0.
  // "4242-0-1a2b3c4d.part" gives 4242.
  for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 10; ++i) pid = pid * 10 + (rest[i] - '0');
  return i > 0 && i < rest.size() && rest[i] == '-' ? pid : 0;
}

}  // namespace

std::string HiddenPrefix(const fs::path& file) {
  // Appended rather than "." + name: GCC 12 sees a false overlap in that (-Wrestrict).
  std::string prefix(1, '.');
  prefix += runtime::Utf8FromPath(file.filename());
  prefix += '.';
  return prefix;
}

std::string MakeTemporaryBeside(const std::string& fileName,
                                const std::function<bool(const std::string&, int&)>& make,
                                int& err) {
  const fs::path file = runtime::PathFromUtf8(fileName);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string name = NewName(file);
    err = 0;
    if (make(name, err)) return name;
    // Only a taken name is worth another try; other errors end the loop with err as `make` set it.
    if (err != EEXIST) return {};
  }
  return {};
}

void RemoveStaleTemporaries(const std::string& fileName) {
  const fs::path file = runtime::PathFromUtf8(fileName);
  const std::string prefix = HiddenPrefix(file);
  const std::string ending = kEnding;
  const fs::path folder = file.parent_path();
  for (const std::string& entry : runtime::FolderEntries(runtime::Utf8FromPath(folder))) {
    if (entry.size() <= prefix.size() + ending.size() || entry.compare(0, prefix.size(), prefix) != 0 ||
        entry.compare(entry.size() - ending.size(), ending.size(), ending) != 0)
      continue;
    const long pid = PidOf(entry.substr(prefix.size()));
    // Beside "a.mp3", the temporary ".a.mp3.bak.77-…" of "a.mp3.bak" also matches the prefix, but
    // its rest starts with "bak", so the pid is 0 and it stays.
    if (pid == 0 || runtime::ProcessIsRunning(pid)) continue;
    // Held by no one: a linked journal's lock or a copy's would keep it.
    const std::string path = runtime::Utf8FromPath(folder / runtime::PathFromUtf8(entry));
    runtime::CFile held;
    if (held.Open(path, runtime::CFile::modeRead | runtime::CFile::shareExclusive))
      held.RemoveName(path);
  }
}

}  // namespace recorder
