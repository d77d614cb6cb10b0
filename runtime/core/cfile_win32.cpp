// CFile on Windows: CreateFileW and share modes stand where open and flock do on Linux. Names
// are UTF-8 inside and wide at the calls; Win32 error codes become the errno values that
// CFileException knows, so that a cause reads the same on both platforms.
#include <windows.h>
#undef ReplaceFile  // windows.h names its own ReplaceFileW so; ours is runtime::ReplaceFile

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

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
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_TOO_MANY_LINKS: return EMLINK;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED: return EPERM;  // a file system without hard links (FAT, exFAT)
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

// A handle for a look at, or a change of, what a name leads to, keeping no other opener out.
HANDLE OpenShared(const std::wstring& name, DWORD access, DWORD flags) {
  return ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

// Where the share lock lies: 2^62, beyond any file's end.
OVERLAPPED LockByte() {
  OVERLAPPED at{};
  at.OffsetHigh = 0x40000000u;
  return at;
}

// An OVERLAPPED that places a transfer at `offset`.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Linux hides a name that begins with a dot, Windows a file that has the hidden attribute: the
// program's hidden names (a take's journal, a save's temporary) get it, its other names do not.
bool HiddenName(const std::wstring& name) {
  const std::wstring last = std::filesystem::path(name).filename().wstring();
  return !last.empty() && last[0] == L'.';
}

// The attribute belongs to the file, not to one of its names, so a file linked or renamed gets
// the look of the name it was given: a take saved from its journal is not hidden. A file left
// with the wrong look loses nothing, so a refusal is let be.
void ShowAsNamed(const std::wstring& name) {
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  const DWORD wanted = HiddenName(name) ? attributes | FILE_ATTRIBUTE_HIDDEN
                                        : attributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN};
  if (wanted != attributes)
    ::SetFileAttributesW(name.c_str(), wanted ? wanted : FILE_ATTRIBUTE_NORMAL);
}

// 0 when the handle is a plain file on a disk; else the errno that says why not (a link or a
// junction, opened as itself, a folder, a pipe, a device).
int RegularFileOnly(HANDLE h) {
  if (::GetFileType(h) != FILE_TYPE_DISK) return ENXIO;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return ErrnoFromWin32(::GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ELOOP;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
  return 0;
}

// Wine reports volume serial 0 for a handle whose file has been renamed since it was opened;
// the file index alone then has to do.
bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& held, const BY_HANDLE_FILE_INFORMATION& named) {
  return (held.dwVolumeSerialNumber == named.dwVolumeSerialNumber || held.dwVolumeSerialNumber == 0) &&
         held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
}

constexpr std::uint64_t kMaxChunk = 0x40000000u;

DWORD Chunk(std::uint64_t left) {
  return static_cast<DWORD>(left > kMaxChunk ? kMaxChunk : left);
}

}  // namespace

bool CFile::Open(const std::string& fileName, unsigned flags, int* osError) {
  Abort();
  DWORD access = GENERIC_READ;
  if (flags & modeReadWrite)
    access = GENERIC_READ | GENERIC_WRITE;
  else if (flags & modeWrite)
    access = GENERIC_WRITE;
  // The share lock is flock's: a byte-range lock on one byte far past any end of file, so it
  // keeps out only other share locks, never a read or write, and Unlock can give it up while
  // the handle stays open (a share mode cannot be). Every handle shares delete, so that any
  // name of an open file can be removed, renamed or linked: a journal is linked at the saved
  // name and renamed there while it is held.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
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
    // A reparse point (a symbolic link, a junction) is opened as itself and then refused.
    const DWORD attributes =
        (HiddenName(wide) ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL) |
        ((flags & modeAnyKind) ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    h = ::CreateFileW(wide.c_str(), access, share, nullptr, disposition, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) err = LastErrno();
  }
  if (h != INVALID_HANDLE_VALUE && !(flags & modeAnyKind)) err = RegularFileOnly(h);
  if (h != INVALID_HANDLE_VALUE && err == 0 && (flags & (shareExclusive | shareDenyWrite))) {
    OVERLAPPED at = LockByte();
    const DWORD how =
        LOCKFILE_FAIL_IMMEDIATELY | ((flags & shareExclusive) ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (!::LockFileEx(h, how, 0, 1, 0, &at)) err = LastErrno();
  }
  if (h != INVALID_HANDLE_VALUE && err == 0 && (flags & modeCreate) && !(flags & modeCreateNew) &&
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
    DWORD n = 0;
    if (!::WriteFile(AsHandle(fd_), p, Chunk(count), &n, nullptr)) Raise(LastErrno());
    if (n == 0) Raise(ENOSPC);
    p += n;
    count -= n;
  }
}

std::uint64_t CFile::Read(void* data, std::uint64_t count) {
  char* p = static_cast<char*>(data);
  std::uint64_t done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!::ReadFile(AsHandle(fd_), p + done, Chunk(count - done), &n, nullptr)) Raise(LastErrno());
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

// A transfer placed by an OVERLAPPED on a handle opened without FILE_FLAG_OVERLAPPED still
// moves the file's position; these put it back, as pread and pwrite leave it.
void CFile::WriteAt(std::uint64_t offset, const void* data, std::uint64_t count) {
  const std::uint64_t position = GetPosition();
  const char* p = static_cast<const char*>(data);
  std::uint64_t done = 0;
  int err = 0;
  while (done < count && err == 0) {
    OVERLAPPED at = At(offset + done);
    DWORD n = 0;
    if (!::WriteFile(AsHandle(fd_), p + done, Chunk(count - done), &n, &at))
      err = LastErrno();
    else if (n == 0)
      err = ENOSPC;
    done += n;
  }
  Seek(position);
  if (err != 0) Raise(err);
}

std::uint64_t CFile::ReadAt(std::uint64_t offset, void* data, std::uint64_t count) const {
  const std::uint64_t position = GetPosition();
  char* p = static_cast<char*>(data);
  std::uint64_t done = 0;
  int err = 0;
  while (done < count) {
    OVERLAPPED at = At(offset + done);
    DWORD n = 0;
    if (!::ReadFile(AsHandle(fd_), p + done, Chunk(count - done), &n, &at)) {
      if (::GetLastError() != ERROR_HANDLE_EOF) err = LastErrno();
      break;
    }
    if (n == 0) break;
    done += n;
  }
  LARGE_INTEGER back{};
  back.QuadPart = static_cast<LONGLONG>(position);
  ::SetFilePointerEx(AsHandle(fd_), back, nullptr, FILE_BEGIN);
  if (err != 0) Raise(err);
  return done;
}

// SetEndOfFile cuts or lengthens at the position; the position is put back after, as
// ftruncate leaves it.
// No Windows file system shifts a file's bytes in place.
bool CFile::InsertRange(std::uint64_t, std::uint64_t) { return false; }

void CFile::SetLength(std::uint64_t length) {
  const std::uint64_t position = GetPosition();
  Seek(length);
  const bool cut = ::SetEndOfFile(AsHandle(fd_));
  const int err = cut ? 0 : LastErrno();
  Seek(position);
  if (!cut) Raise(err);
}

void CFile::Seek(std::uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(AsHandle(fd_), to, nullptr, FILE_BEGIN)) Raise(LastErrno());
}

void CFile::Unlock() {
  if (fd_ < 0) return;
  OVERLAPPED at = LockByte();
  ::UnlockFileEx(AsHandle(fd_), 0, 1, 0, &at);
}

namespace {

// Volume and file index of the file at the name itself, a link not followed.
bool OwnIdentity(const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
  std::wstring wide;
  if (!WideName(name, wide)) return false;
  const HANDLE h = OpenShared(wide, FILE_READ_ATTRIBUTES,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool known = ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  return known;
}

}  // namespace

bool CFile::IsAt(const std::string& name) const {
  BY_HANDLE_FILE_INFORMATION own{}, named{};
  return fd_ >= 0 && ::GetFileInformationByHandle(AsHandle(fd_), &own) && OwnIdentity(name, named) &&
         SameIdentity(own, named);
}

// Windows links names, not handles: the file's own name, while it still leads to this file, or
// else the handle's path as the system knows it (Wine's goes stale once the file is renamed),
// is linked, and the new name is checked to be this very file after.
bool CFile::LinkAs(const std::string& name, int* osError) const {
  std::wstring wideName, own;
  int err = ENOENT;
  if (fd_ < 0 || !WideName(name, wideName)) {
    if (osError) *osError = err;
    return false;
  }
  if (!IsAt(name_) || !WideName(name_, own)) {
    std::vector<wchar_t> path(32768);
    const DWORD n = ::GetFinalPathNameByHandleW(AsHandle(fd_), path.data(), 32768,
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n > 0 && n < 32768) own.assign(path.data(), n);
  }
  if (own.empty()) {
    err = LastErrno();
  } else if (::CreateHardLinkW(wideName.c_str(), own.c_str(), nullptr)) {
    if (IsAt(name)) {
      ShowAsNamed(wideName);
      return true;
    }
    RemoveFile(name);
    err = EIO;
  } else {
    err = LastErrno();
  }
  if (osError) *osError = err;
  return false;
}

// Without MOVEFILE_REPLACE_EXISTING the move refuses a name that exists.
bool CFile::RenameTo(const std::string& name, int* osError) {
  std::wstring wideFrom, wideTo;
  int err = EIO;
  if (IsAt(name_) && WideName(name_, wideFrom) && WideName(name, wideTo)) {
    if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH)) {
      ShowAsNamed(wideTo);
      name_ = name;
      return true;
    }
    err = LastErrno();
  }
  if (osError) *osError = err;
  return false;
}

bool CFile::RemoveName(const std::string& name) const { return IsAt(name) && RemoveFile(name); }

bool ProcessIsRunning(long pid) {
  if (pid <= 0) return false;
  const HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

// MoveFileExW renames the link at `to`, not what it points to; write-through returns once the
// rename is on the disk.
void ReplaceFile(const std::string& from, const std::string& to) {
  std::wstring wideFrom, wideTo;
  int err = ENOENT;
  if (WideName(from, wideFrom) && WideName(to, wideTo)) {
    if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      ShowAsNamed(wideTo);
      return;
    }
    err = LastErrno();
  }
  throw CFileException(CFileException::CauseFromErrno(err), to, err);
}

// A further name for the same file; CreateHardLinkW never replaces what is at `name`. FAT and
// exFAT have no links: the caller copies.
bool LinkFile(const std::string& existing, const std::string& name, int* osError) {
  std::wstring wideExisting, wideName;
  int err = ENOENT;
  if (WideName(existing, wideExisting) && WideName(name, wideName)) {
    if (::CreateHardLinkW(wideName.c_str(), wideExisting.c_str(), nullptr)) {
      ShowAsNamed(wideName);
      return true;
    }
    err = LastErrno();
  }
  if (osError) *osError = err;
  return false;
}

// Windows 10's class number, which mingw's header declares only for a later _WIN32_WINNT.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// The name goes at once where the file system can (NTFS on Windows 10 1709 and later: POSIX
// semantics); elsewhere a file that is still open keeps its name until its last handle
// closes, and nothing can be opened under it meanwhile.
bool RemoveFile(const std::string& fileName) {
  std::wstring wide;
  if (!WideName(fileName, wide)) return false;
  const HANDLE h = OpenShared(wide, DELETE, FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_DISPOSITION_INFO_EX posix{};
  posix.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
  FILE_DISPOSITION_INFO pending{};
  pending.DeleteFile = TRUE;
  const bool removed =
      ::SetFileInformationByHandle(h, kFileDispositionInfoEx, &posix, sizeof posix) ||
      ::SetFileInformationByHandle(h, FileDispositionInfo, &pending, sizeof pending);
  ::CloseHandle(h);
  return removed;
}

namespace {

// Volume and file index of what the name leads to (through links, as stat follows them).
bool FileIdentity(const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
  std::wstring wide;
  if (!WideName(name, wide)) return false;
  const HANDLE h = OpenShared(wide, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool known = ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  return known;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  return FileIdentity(a, ia) && FileIdentity(b, ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::wstring wide = L".";
  if (!folder.empty() && !WideName(folder, wide)) return names;
  WIN32_FIND_DATAW entry{};
  const HANDLE find = ::FindFirstFileExW((std::filesystem::path(wide) / L"*").c_str(),
                                         FindExInfoBasic, &entry, FindExSearchNameMatch,
                                         nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(Utf8FromPath(std::filesystem::path(name)));
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  return names;
}

// NTFS keeps a folder's entries in its journal and the renames ask for write-through; a flush
// of the folder's handle is asked for as well where the file system allows it, and a refusal
// loses nothing more.
void SyncFolder(const std::string& folder) {
  std::wstring wide = L".";
  if (!folder.empty() && !WideName(folder, wide)) return;
  const HANDLE h = OpenShared(wide, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return;
  ::FlushFileBuffers(h);
  ::CloseHandle(h);
}

std::string LocalTimeStamp() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u-%02u-%02u", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond);
  return text;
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
// exclusively; a reparse point or a pipe does not, as a link or a FIFO does not there.
bool FileCanBeRead(const std::string& fileName) {
  std::wstring wide;
  if (!WideName(fileName, wide)) return false;
  const HANDLE h =
      OpenShared(wide, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
  const int why = RegularFileOnly(h);
  ::CloseHandle(h);
  return why == 0 || why == EISDIR;
}

}  // namespace runtime
