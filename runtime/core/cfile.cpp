#include "runtime/core/cfile.h"

#ifndef _WIN32
#include <fcntl.h>
#ifdef __linux__
#include <linux/falloc.h>
#endif
#include <sys/file.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "runtime/core/exceptions.h"

namespace runtime {

CFile::CFile(const std::string& fileName, unsigned flags) {
  int err = 0;
  if (!Open(fileName, flags, &err))
    throw CFileException(CFileException::CauseFromErrno(err), fileName, err);
}

CFile::~CFile() { Abort(); }

void CFile::Raise(int err) const {
  throw CFileException(CFileException::CauseFromErrno(err), name_, err);
}

// The Windows calls are in cfile_win32.cpp.
#ifndef _WIN32

bool CFile::Open(const std::string& fileName, unsigned flags, int* osError) {
  Abort();
  int oflags = O_CLOEXEC;
  if (flags & modeReadWrite)
    oflags |= O_RDWR;
  else if (flags & modeWrite)
    oflags |= O_WRONLY;
  else
    oflags |= O_RDONLY;
  if (flags & modeCreate) oflags |= O_CREAT;
  if (flags & modeCreateNew) oflags |= O_CREAT | O_EXCL;
  // Truncation waits until the lock is held, so a file another writer holds is left intact.
  int fd = ::open(fileName.c_str(), oflags, 0666);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0 && (flags & (shareExclusive | shareDenyWrite))) {
    int op = (flags & shareExclusive) ? LOCK_EX : LOCK_SH;
    if (::flock(fd, op | LOCK_NB) != 0) err = errno;
  }
  if (fd >= 0 && err == 0 && (flags & modeCreate) && ::ftruncate(fd, 0) != 0) err = errno;
  if (err != 0) {
    if (fd >= 0) ::close(fd);
    if (osError) *osError = err;
    return false;
  }
  fd_ = fd;
  name_ = fileName;
  return true;
}

namespace {

// Repeats `transfer(done)` (bytes moved, 0 at the end, -1 with errno) until `count` bytes have
// moved or the end is reached; returns how many moved, or -errno on a failure.
template <class Transfer>
std::int64_t TransferAll(std::uint64_t count, Transfer transfer) {
  std::uint64_t done = 0;
  while (done < count) {
    const ssize_t n = transfer(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

}  // namespace

void CFile::Write(const void* data, std::uint64_t count) {
  const char* p = static_cast<const char*>(data);
  const std::int64_t n = TransferAll(count, [&](std::uint64_t done) {
    return ::write(fd_, p + done, count - done);
  });
  if (n < 0) Raise(static_cast<int>(-n));
  if (static_cast<std::uint64_t>(n) < count) Raise(ENOSPC);
}

std::uint64_t CFile::Read(void* data, std::uint64_t count) {
  char* p = static_cast<char*>(data);
  const std::int64_t n = TransferAll(count, [&](std::uint64_t done) {
    return ::read(fd_, p + done, count - done);
  });
  if (n < 0) Raise(static_cast<int>(-n));
  return static_cast<std::uint64_t>(n);
}

void CFile::WriteAt(std::uint64_t offset, const void* data, std::uint64_t count) {
  const char* p = static_cast<const char*>(data);
  const std::int64_t n = TransferAll(count, [&](std::uint64_t done) {
    return ::pwrite(fd_, p + done, count - done, static_cast<off_t>(offset + done));
  });
  if (n < 0) Raise(static_cast<int>(-n));
  if (static_cast<std::uint64_t>(n) < count) Raise(ENOSPC);
}

std::uint64_t CFile::ReadAt(std::uint64_t offset, void* data, std::uint64_t count) const {
  char* p = static_cast<char*>(data);
  const std::int64_t n = TransferAll(count, [&](std::uint64_t done) {
    return ::pread(fd_, p + done, count - done, static_cast<off_t>(offset + done));
  });
  if (n < 0) Raise(static_cast<int>(-n));
  return static_cast<std::uint64_t>(n);
}

bool CFile::InsertRange(std::uint64_t offset, std::uint64_t length) {
#ifdef FALLOC_FL_INSERT_RANGE
  return fd_ >= 0 && ::fallocate(static_cast<int>(fd_), FALLOC_FL_INSERT_RANGE, static_cast<off_t>(offset),
                                 static_cast<off_t>(length)) == 0;
#else
  (void)offset;
  (void)length;
  return false;
#endif
}

void CFile::SetLength(std::uint64_t length) {
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) Raise(errno);
}

std::uint64_t CFile::GetLength() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) Raise(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t CFile::GetPosition() const {
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) Raise(errno);
  return static_cast<std::uint64_t>(position);
}

void CFile::Seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) Raise(errno);
}

void CFile::Flush() {
  if (fd_ >= 0 && ::fsync(fd_) != 0) Raise(errno);
}

void CFile::Close() {
  if (fd_ < 0) return;
  const int fd = static_cast<int>(fd_);
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) Raise(errno);
}

void CFile::Abort() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
  fd_ = -1;
}

void CFile::Unlock() {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

void ReplaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    throw CFileException(CFileException::CauseFromErrno(err), to, err);
  }
  // The rename is done; a folder that cannot be synced loses nothing more.
  SyncFolder(std::filesystem::path(to).parent_path().string());
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

bool LinkFile(const std::string& existing, const std::string& name, int* osError) {
  if (::link(existing.c_str(), name.c_str()) == 0) return true;
  if (osError) *osError = errno;
  return false;
}

bool RemoveFile(const std::string& fileName) { return ::unlink(fileName.c_str()) == 0; }

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::string LocalTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
  return text;
}

bool FolderCanBeWritten(const std::string& folder) {
  return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool FileCanBeRead(const std::string& fileName) {
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

#endif  // !_WIN32

}  // namespace runtime
