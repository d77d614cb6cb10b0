// An unbuffered file object: each Write is one write to the file. Failures raise CFileException
// with the cause and the file's name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace runtime {

class CFile {
 public:
  enum OpenFlags : unsigned {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareExclusive = 0x0010,  // an exclusive lock for as long as the file is open
    shareDenyWrite = 0x0020,  // a shared lock: others may read, not write
    modeCreate = 0x1000,      // create, or truncate an existing file
    modeCreateNew = 0x2000,   // create a file that is not there yet (never opens a link)
    // Without it an open refuses a link at the name and anything but a regular file, and never
    // waits (a FIFO with no writer): the folders the program writes in can be anyone's.
    modeAnyKind = 0x4000,
    typeBinary = 0x8000,
  };

  CFile() = default;
  // Opens or raises CFileException.
  CFile(const std::string& fileName, unsigned flags);
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  virtual ~CFile();  // closes, raising nothing

  // False with `error` filled instead of raising.
  bool Open(const std::string& fileName, unsigned flags, int* osError = nullptr);
  // Writes all `count` bytes or raises (a full disk raises diskFull).
  void Write(const void* data, std::uint64_t count);
  // Reads up to `count` bytes; fewer at the end of the file. Raises on a read error.
  std::uint64_t Read(void* data, std::uint64_t count);
  // As Write and Read, at `offset`, leaving the file's position where it was.
  void WriteAt(std::uint64_t offset, const void* data, std::uint64_t count);
  std::uint64_t ReadAt(std::uint64_t offset, void* data, std::uint64_t count) const;
  // Cuts the file, or lengthens it with zero bytes, to `length`.
  void SetLength(std::uint64_t length);
  std::uint64_t GetLength() const;
  // Shifts the bytes from `offset` on by `length` zero bytes without moving them through memory;
  // `length` a multiple of the file system's block. False where the file system cannot (most
  // but ext4 and XFS, and Windows): the file is then as it was.
  bool InsertRange(std::uint64_t offset, std::uint64_t length);
  // The offset the next Read or Write starts at.
  std::uint64_t GetPosition() const;
  void Seek(std::uint64_t offset);
  // Waits until what was written is on the disk; raises when it cannot be.
  void Flush();
  // Closes; raises when the close reports an error (a delayed write failure).
  void Close();
  void Abort();  // closes, raising nothing
  // Gives up the share lock taken at the open; the file stays open.
  void Unlock();

  // Whether `name` is, right now, a name of this very file (not a link to it).
  bool IsAt(const std::string& name) const;
  // Gives the open file itself the further name `name`, whatever its own name leads to by now,
  // never replacing what is there; false with `osError` set where that cannot be (a name that
  // exists, another file system, no links there).
  bool LinkAs(const std::string& name, int* osError = nullptr) const;
  // Gives the open file the name `name` instead of the one it was opened under, never replacing
  // what is at `name`; false with `osError` set where that cannot be (EEXIST: a name that
  // exists; ESTALE: its own name no longer leads to it).
  bool RenameTo(const std::string& name, int* osError = nullptr);
  // Removes `name` only while it is a name of this file: a file put in its place stays.
  bool RemoveName(const std::string& name) const;

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& GetFilePath() const { return name_; }

 private:
  [[noreturn]] void Raise(int err) const;

  std::intptr_t fd_ = -1;  // a descriptor, or on Windows a HANDLE (INVALID_HANDLE_VALUE is -1)
  std::string name_;
};

// A file exists for the program when it can be opened for reading.
bool FileCanBeRead(const std::string& fileName);
// Puts `from` in the place of `to` in one step, whatever `to` was (a file, a link, nothing),
// and waits until the folder records it. Raises CFileException naming `to`.
void ReplaceFile(const std::string& from, const std::string& to);
// Gives the file `existing` the further name `name`, never replacing what is there; false with
// `osError` set where that cannot be (a name that exists, another file system, no links there).
bool LinkFile(const std::string& existing, const std::string& name, int* osError = nullptr);
// Removes the name; false when there is none or it cannot be removed.
bool RemoveFile(const std::string& fileName);
// Whether both names lead to one and the same file.
bool SameFile(const std::string& a, const std::string& b);
// The names in a folder (not "." and ".."), or none when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);
// Waits until the folder's entries (a file created, renamed or removed in it) are on the disk.
void SyncFolder(const std::string& folder);
// Whether the process `pid` still runs (a process of another user counts as running).
bool ProcessIsRunning(long pid);
// Local time as "2026-12-18 21-40-53": sortable, and allowed in a file name everywhere.
std::string LocalTimeStamp();
// True when new files can be made in that folder by this process (its rights and the file
// system's: a read-only mount counts as not writable).
bool FolderCanBeWritten(const std::string& folder);

}  // namespace runtime
