// CFile on Windows: CreateFileW and share modes stand where open and flock do on Linux. Names
// are UTF-8 inside and wide at the calls; Win32 error codes become the errno values that
// CFileException knows, so that a cause reads the same on both platforms.
#include <windows.h>
#undef ReplaceFile  // windows.h names its own ReplaceFileW so; ours is runtime::ReplaceFile

#include <cerrno>
#include <filesystem>

#include "runtime/core/cfile.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/utf8_path.h"

namespace runtime {

namespace {

int ErrnoFromWin32(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILE_TOO_LARGE: return EFBIG;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return EIO;
  }
}

int LastErrno() { return ErrnoFromWin32(::GetLastError()); }

HANDLE AsHandle(std::intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }

// The wide name, or false for a name that is not UTF-8 or is empty.
bool WideName(const std::string& name, std::wstring& wide) {
  if (name.empty()) return false;
  try {
    wide = PathFromUtf8(name).wstring();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

bool CFile::Open(const std::string& fileName, unsigned flags, int* osError) {
  Abort();
  DWORD access = GENERIC_READ;
  if (flags & modeReadWrite)
    access = GENERIC_READ | GENERIC_WRITE;
  else if (flags & modeWrite)
    access = GENERIC_WRITE;
  // As with flock: an exclusive holder keeps every other opener out, a shared one lets readers
  // in; either lets the file be renamed over, as a name on Linux can be.
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (flags & shareExclusive)
    share = 0;
  else if (flags & shareDenyWrite)
    share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  // CREATE_NEW refuses anything at the name, a link included. Truncation waits until the open
  // has passed the share check, so a file another writer holds is left intact.
  DWORD disposition = OPEN_EXISTING;
  if (flags & modeCreateNew)
    disposition = CREATE_NEW;
  else if (flags & modeCreate)
    disposition = OPEN_ALWAYS;

  std::wstring wide;
  int err = 0;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (!WideName(fileName, wide)) {
    err = fileName.empty() ? ENOENT : ENOTDIR;
  } else {
    h = ::CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    if (h == INVALID_HANDLE_VALUE) err = LastErrno();
  }
  if (h != INVALID_HANDLE_VALUE && (flags & modeCreate) && !(flags & modeCreateNew) &&
      !::SetEndOfFile(h))
    err = LastErrno();
  if (err != 0) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (osError) *osError = err;
    return false;
  }
  fd_ = reinterpret_cast<std::intptr_t>(h);
  name_ = fileName;
  return true;
}

void CFile::Write(const void* data, std::uint64_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    const DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    DWORD n = 0;
    if (!::WriteFile(AsHandle(fd_), p, chunk, &n, nullptr)) Raise(LastErrno());
    if (n == 0) Raise(ENOSPC);
    p += n;
    count -= n;
  }
}

std::uint64_t CFile::Read(void* data, std::uint64_t count) {
  char* p = static_cast<char*>(data);
  std::uint64_t done = 0;
  while (done < count) {
    const std::uint64_t left = count - done;
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!::ReadFile(AsHandle(fd_), p + done, chunk, &n, nullptr)) Raise(LastErrno());
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::uint64_t CFile::GetLength() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(AsHandle(fd_), &size)) Raise(LastErrno());
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::uint64_t CFile::GetPosition() const {
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(AsHandle(fd_), LARGE_INTEGER{}, &position, FILE_CURRENT))
    Raise(LastErrno());
  return static_cast<std::uint64_t>(position.QuadPart);
}

void CFile::Flush() {
  if (fd_ >= 0 && !::FlushFileBuffers(AsHandle(fd_))) Raise(LastErrno());
}

void CFile::Close() {
  if (fd_ < 0) return;
  const HANDLE h = AsHandle(fd_);
  fd_ = -1;
  if (!::CloseHandle(h)) Raise(LastErrno());
}

void CFile::Abort() {
  if (fd_ >= 0) ::CloseHandle(AsHandle(fd_));
  fd_ = -1;
}

// MoveFileExW renames the link at `to`, not what it points to; write-through returns once the
// rename is on the disk.
void ReplaceFile(const std::string& from, const std::string& to) {
  std::wstring wideFrom, wideTo;
  int err = ENOENT;
  if (WideName(from, wideFrom) && WideName(to, wideTo)) {
    if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return;
    err = LastErrno();
  }
  throw CFileException(CFileException::CauseFromErrno(err), to, err);
}

// Rights on Windows are ACLs that no attribute shows: a folder can be written when a file can
// be made in it. The probe deletes itself as it closes.
bool FolderCanBeWritten(const std::string& folder) {
  std::wstring wide;
  if (!WideName(folder, wide)) return false;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  const std::filesystem::path probe =
      std::filesystem::path(wide) /
      (L".lingyin-probe-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
       std::to_wstring(::GetTickCount64()));
  const HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY |
                                     FILE_FLAG_DELETE_ON_CLOSE,
                                 nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

// As on Linux, where open(O_RDONLY) takes folders too and a writer's lock keeps no plain open
// out: a folder counts (backup semantics open one), and so does a file a writer holds
// exclusively.
bool FileCanBeRead(const std::string& fileName) {
  std::wstring wide;
  if (!WideName(fileName, wide)) return false;
  const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
  ::CloseHandle(h);
  return true;
}

}  // namespace runtime
