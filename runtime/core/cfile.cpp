#include "runtime/core/cfile.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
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

void CFile::Write(const void* data, std::uint64_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t n = ::write(fd_, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      Raise(errno);
    }
    if (n == 0) Raise(ENOSPC);
    p += n;
    count -= static_cast<std::uint64_t>(n);
  }
}

std::uint64_t CFile::Read(void* data, std::uint64_t count) {
  char* p = static_cast<char*>(data);
  std::uint64_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd_, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Raise(errno);
    }
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  return done;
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

void ReplaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    throw CFileException(CFileException::CauseFromErrno(err), to, err);
  }
  const std::string folder = std::filesystem::path(to).parent_path().string();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);  // the rename is done; a folder that cannot be synced loses nothing more
    ::close(fd);
  }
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
