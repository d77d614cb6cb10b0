#include "runtime/core/cfile.h"

#ifndef _WIN32
#include <fcntl.h>
#ifdef __linux__
#include <linux/falloc.h>
#endif
#include <sys/file.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "runtime/core/exceptions.h"
#include "runtime/core/utf8_path.h"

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

namespace {

// 0 when the descriptor is a regular file, which from here on may block as files do; else why
// not.
int RegularFileOnly(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return ENXIO;
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

}  // namespace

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
  if (!(flags & modeAnyKind)) oflags |= O_NOFOLLOW | O_NONBLOCK;
  // Truncation waits until the lock is held, so a file another writer holds is left intact.
  int fd = ::open(fileName.c_str(), oflags, 0666);
  int err = fd < 0 ? errno : 0;
  if (err == 0 && !(flags & modeAnyKind)) err = RegularFileOnly(fd);
  if (err == 0 && (flags & (shareExclusive | shareDenyWrite))) {
    int op = (flags & shareExclusive) ? LOCK_EX : LOCK_SH;
    if (::flock(fd, op | LOCK_NB) != 0) err = errno;
  }
  if (err == 0 && (flags & modeCreate) && ::ftruncate(fd, 0) != 0) err = errno;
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

bool CFile::IsAt(const std::string& name) const {
  struct stat own{}, named{};
  return fd_ >= 0 && ::fstat(static_cast<int>(fd_), &own) == 0 &&
         ::lstat(name.c_str(), &named) == 0 && own.st_dev == named.st_dev &&
         own.st_ino == named.st_ino;
}

// The descriptor's entry in /proc names the open file whatever has become of its names; where
// /proc is not mounted, the file's own name is linked once it is checked to still be this file,
// and the new name is checked again after.
bool CFile::LinkAs(const std::string& name, int* osError) const {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  int err = 0;
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  err = errno;
  if (err == ENOENT && ::access("/proc/self/fd", X_OK) != 0) {
    err = ESTALE;
    if (IsAt(name_) && ::link(name_.c_str(), name.c_str()) == 0) {
      if (IsAt(name)) return true;
      ::unlink(name.c_str());
    } else if (errno == EEXIST) {
      err = EEXIST;
    }
  }
  if (osError) *osError = err;
  return false;
}

// A file system that cannot rename without replacing gets a link and the old name's removal,
// which never replaces either.
bool CFile::RenameTo(const std::string& name, int* osError) {
  int err = ESTALE;
  if (IsAt(name_)) {
    if (::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
      name_ = name;
      return true;
    }
    err = errno;
    if ((err == EINVAL || err == ENOSYS) && ::link(name_.c_str(), name.c_str()) == 0) {
      ::unlink(name_.c_str());
      name_ = name;
      return true;
    }
    if (err == EINVAL || err == ENOSYS) err = errno;
  }
  if (osError) *osError = err;
  return false;
}

bool CFile::RemoveName(const std::string& name) const {
  return IsAt(name) && ::unlink(name.c_str()) == 0;
}

bool ProcessIsRunning(long pid) {
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

void ReplaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    throw CFileException(CFileException::CauseFromErrno(err), to, err);
  }
  // The rename is done; a folder that cannot be synced loses nothing more.
  SyncFolder(Utf8FromPath(PathFromUtf8(to).parent_path()));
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

// A file or a folder under the name itself, as open(O_RDONLY) takes both; not a FIFO, which
// would block the open, nor a link, which leads elsewhere.
bool FileCanBeRead(const std::string& fileName) {
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const int why = RegularFileOnly(fd);
  ::close(fd);
  return why == 0 || why == EISDIR;
}

#endif  // !_WIN32

}  // namespace runtime
