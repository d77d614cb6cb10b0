#include "recorder/take_journal.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "formats/wave_header.h"
#include "recorder/frame_array.h"
#include "recorder/wave.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/utf8_path.h"

namespace recorder {

using runtime::CFile;
using runtime::CFileException;
using runtime::PathFromUtf8;
using runtime::Utf8FromPath;
namespace fs = std::filesystem;

namespace {

constexpr char kJournalEnding[] = ".take";
constexpr std::size_t kStampLength = 19;  // "2026-12-18 21-40-53"
// A take past 4 GiB needs an RF64 header, 36 bytes longer than the one its journal began with.
// A file system that can shift the samples by one block in place makes that room, so its save
// is still a link; the plain header then ends the block, where it began, and RF64 fills the rest.
constexpr std::uint64_t kRf64Room = 4096;
constexpr std::uint64_t kCopyChunk = 1 << 20;

std::mutex placeLock;
std::string journalBeside;  // under placeLock; empty: beside 录音.mp3 in the temporary folder

// Names are UTF-8 here; a path made from a narrow string would read it in Windows' ANSI code
// page, so they go in and out only through PathFromUtf8 and Utf8FromPath.

fs::path TakeFile() {
  std::lock_guard guard(placeLock);
  if (!journalBeside.empty()) return fs::absolute(PathFromUtf8(journalBeside));
  return fs::temp_directory_path() / PathFromUtf8("录音.mp3");
}

// ".录音.mp3." — every journal of takes that are to be saved as 录音.mp3 starts so.
std::string JournalPrefix(const fs::path& takeFile) {
  return "." + Utf8FromPath(takeFile.filename()) + ".";
}

// ".录音.mp3.2026-12-18 21-40-53.<pid>-<n>.take": the time the take began, then what makes the
// name this process's own.
fs::path NewJournalPath(const fs::path& folder, const fs::path& takeFile) {
  static std::atomic<unsigned> next{0};
  return folder / PathFromUtf8(JournalPrefix(takeFile) + runtime::LocalTimeStamp() + "." +
                               std::to_string(::getpid()) + "-" + std::to_string(next++) +
                               kJournalEnding);
}

void CopyBytes(const CFile& from, std::uint64_t offset, std::uint64_t bytes, CFile& to) {
  std::unique_ptr<std::uint8_t[]> chunk = AllocateBytes(std::min(bytes, kCopyChunk));
  while (bytes > 0) {
    const std::uint64_t n = from.ReadAt(offset, chunk.get(), std::min(bytes, kCopyChunk));
    if (n == 0) throw CFileException(CFileException::endOfFile, from.GetFilePath());
    to.Write(chunk.get(), n);
    offset += n;
    bytes -= n;
  }
}

// "录音 2026-12-18 21-40-53.mp3", then "录音 2026-12-18 21-40-53 (2).mp3" and on.
std::string RecoveredName(const fs::path& takeFile, const std::string& stamp, int attempt) {
  std::string name = Utf8FromPath(takeFile.stem()) + " " + stamp;
  if (attempt > 1) name += " (" + std::to_string(attempt) + ")";
  return Utf8FromPath(takeFile.parent_path() / PathFromUtf8(name + Utf8FromPath(takeFile.extension())));
}

// Where a journal's samples are: after the header it began with or the RF64 one of its save, or
// after the header it began with at the end of the block a save was making room with when it
// was killed (the block is zeros).
bool FindJournalHeader(CFile& journal, PcmFormat& format, WavData& data) {
  journal.Seek(0);
  if (ReadWavHeader(journal, format, data)) return true;
  journal.Seek(kRf64Room);
  if (!ReadWavHeader(journal, format, data)) return false;
  data.at += kRf64Room;
  return true;
}

// The journal's `frames` whole frames at `dataAt` in a file of their own. A journal whose
// header is already the one to keep is linked where it can be; otherwise it is copied, with
// that header in front of the samples.
bool WriteRecovered(CFile& journal, const PcmFormat& format, std::uint64_t dataAt,
                    std::uint64_t frames, bool linkable, const std::string& name, int& err) {
  if (linkable && runtime::LinkFile(journal.GetFilePath(), name, &err)) return true;
  if (linkable && err == EEXIST) return false;
  CFile copy;
  if (!copy.Open(name, CFile::modeCreateNew | CFile::modeWrite | CFile::shareExclusive, &err))
    return false;
  try {
    WriteWavHeader(copy, format, frames);
    CopyBytes(journal, dataAt, frames * format.nBlockAlign, copy);
    copy.Flush();
    copy.Close();
    return true;
  } catch (const CFileException&) {
    copy.Abort();
    runtime::RemoveFile(name);
    err = 0;
    return false;
  }
}

// Gives the complete journal a name of its own beside the take's file, never over a file.
// Empty when none could be made.
std::string NameRecovered(CFile& journal, const PcmFormat& format, std::uint64_t dataAt,
                          std::uint64_t frames, bool linkable, const fs::path& takeFile,
                          const std::string& stamp) {
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const std::string name = RecoveredName(takeFile, stamp, attempt);
    int err = 0;
    if (WriteRecovered(journal, format, dataAt, frames, linkable, name, err)) return name;
    if (err != EEXIST) return {};
  }
  return {};
}

// The journal at `path`, if no running program holds it and it was not saved already: its
// header completed from its length, under a name of its own. Empty when nothing was recovered.
std::string Recover(const std::string& path, const fs::path& takeFile, const std::string& stamp) {
  CFile journal;
  if (!journal.Open(path, CFile::modeReadWrite | CFile::shareExclusive)) return {};
  // A save names the journal before the journal loses its own name; a crash between the two
  // leaves the take saved.
  if (runtime::SameFile(path, Utf8FromPath(takeFile))) {
    runtime::RemoveFile(path);
    return {};
  }
  PcmFormat format;
  WavData data;
  const std::uint64_t length = journal.GetLength();
  if (!FindJournalHeader(journal, format, data) || format.nBlockAlign == 0 ||
      length < data.at + format.nBlockAlign) {
    runtime::RemoveFile(path);  // killed before a whole frame was written: nothing to keep
    return {};
  }
  try {
    const std::uint64_t frames = (length - data.at) / format.nBlockAlign;
    const std::uint64_t dataBytes = frames * format.nBlockAlign;
    // Rebuilt as the save would have made it: past 4 GiB RF64, in place where the samples can
    // be moved one block on, or where they already were.
    if (formats::NeedsRf64(dataBytes) && data.at == kWavHeaderSize &&
        journal.InsertRange(0, kRf64Room))
      data.at += kRf64Room;
    const bool inPlace = formats::NeedsRf64(dataBytes) ? data.at > kWavHeaderSize
                                                       : data.at == kWavHeaderSize;
    journal.SetLength(data.at + dataBytes);
    if (inPlace) {
      journal.Seek(0);
      WriteWavHeader(journal, format, frames, data.at);
      journal.Flush();
    }
    const std::string name =
        NameRecovered(journal, format, data.at, frames, inPlace, takeFile, stamp);
    if (name.empty()) return {};
    runtime::RemoveFile(path);
    runtime::SyncFolder(Utf8FromPath(takeFile.parent_path()));
    return Utf8FromPath(fs::absolute(PathFromUtf8(name)));
  } catch (const CFileException&) {
    return {};  // stays where it is for another start
  }
}

}  // namespace

void SetJournalBeside(const std::string& takeFile) {
  std::lock_guard guard(placeLock);
  journalBeside = takeFile;
}

CTakeJournal::CTakeJournal(std::string path, std::uint32_t byteRate)
    : path_(std::move(path)), dataAt_(kWavHeaderSize), syncEvery_(std::max<std::uint32_t>(byteRate, 1)) {}

std::shared_ptr<CTakeJournal> CTakeJournal::Create(const PcmFormat& format) {
  const fs::path takeFile = TakeFile();
  fs::path folders[] = {takeFile.parent_path(), fs::temp_directory_path()};
  for (int i = 0;; ++i) {
    const std::string path = Utf8FromPath(NewJournalPath(folders[i], takeFile));
    std::shared_ptr<CTakeJournal> journal(new CTakeJournal({}, format.nAvgBytesPerSec));
    try {
      int err = 0;
      if (!journal->file_.Open(path, CFile::modeCreateNew | CFile::modeReadWrite | CFile::shareExclusive,
                               &err))
        throw CFileException(CFileException::CauseFromErrno(err), path, err);
      journal->path_ = path;  // ours from here on: removed if it goes unused
      WriteOpenEndedWavHeader(journal->file_, format);
      journal->file_.Flush();
      runtime::SyncFolder(Utf8FromPath(folders[i]));  // a power loss keeps the journal's name too
      return journal;
    } catch (const CFileException&) {
      if (i == 1 || folders[0] == folders[1]) throw;
    }
  }
}

CTakeJournal::~CTakeJournal() {
  file_.Abort();
  if (!path_.empty()) runtime::RemoveFile(path_);
}

void CTakeJournal::Append(const std::uint8_t* data, std::uint64_t bytes) {
  std::lock_guard guard(lock_);
  if (sealed_ || bytes == 0) return;
  pending_.insert(pending_.end(), data, data + bytes);
  try {
    WritePending_l();
  } catch (const CFileException&) {
    return;  // kept in memory until the disk takes it
  }
  if (unsynced_ >= syncEvery_) {
    unsynced_ = 0;
    try {
      file_.Flush();
    } catch (const CFileException&) {
      // The bytes are with the system; the next flush tries again.
    }
  }
}

void CTakeJournal::WritePending_l() {
  if (pending_.empty()) return;
  file_.WriteAt(dataAt_ + written_, pending_.data(), pending_.size());
  written_ += pending_.size();
  unsynced_ += pending_.size();
  pending_.clear();
  if (pending_.capacity() > kCopyChunk) pending_.shrink_to_fit();
}

void CTakeJournal::WritePending() {
  std::lock_guard guard(lock_);
  WritePending_l();
}

void CTakeJournal::Seal() {
  std::lock_guard guard(lock_);
  sealed_ = true;
}

std::uint64_t CTakeJournal::DataBytes() const {
  std::lock_guard guard(lock_);
  return written_ + pending_.size();
}

std::uint64_t CTakeJournal::ReadData(std::uint64_t offset, std::uint8_t* out,
                                     std::uint64_t count) const {
  std::lock_guard guard(lock_);
  std::uint64_t done = 0;
  if (offset < written_) {
    done = file_.ReadAt(dataAt_ + offset, out, std::min(count, written_ - offset));
    if (done < std::min(count, written_ - offset)) return done;
  }
  const std::uint64_t at = offset + done - written_;
  if (done < count && at < pending_.size()) {
    const std::uint64_t n = std::min<std::uint64_t>(count - done, pending_.size() - at);
    std::memcpy(out + done, pending_.data() + at, n);
    done += n;
  }
  return done;
}

bool CTakeJournal::LinkAs(const std::string& name, const PcmFormat& format,
                          std::uint64_t dataBytes) {
  std::lock_guard guard(lock_);
  if (!sealed_ || path_.empty() || !pending_.empty() || written_ != dataBytes ||
      format.nBlockAlign == 0 || dataBytes % format.nBlockAlign != 0)
    return false;
  if (formats::NeedsRf64(dataBytes) && !MakeRoomForRf64_l()) return false;
  file_.Seek(0);
  WriteWavHeader(file_, format, dataBytes / format.nBlockAlign, dataAt_);
  file_.Flush();
  return runtime::LinkFile(path_, name);
}

bool CTakeJournal::MakeRoomForRf64_l() {
  if (dataAt_ != kWavHeaderSize) return true;
  if (!file_.InsertRange(0, kRf64Room)) return false;
  dataAt_ += kRf64Room;
  return true;
}

void CTakeJournal::Saved() {
  std::lock_guard guard(lock_);
  if (path_.empty()) return;
  runtime::RemoveFile(path_);
  runtime::SyncFolder(Utf8FromPath(PathFromUtf8(path_).parent_path()));
  path_.clear();
  file_.Unlock();
}

std::vector<std::string> RecoverTakes(const std::string& takeFileName) {
  const fs::path takeFile = fs::absolute(PathFromUtf8(takeFileName));
  const std::string prefix = JournalPrefix(takeFile);
  const std::string ending = kJournalEnding;
  std::vector<std::string> recovered;
  std::vector<std::string> entries = runtime::FolderEntries(Utf8FromPath(takeFile.parent_path()));
  std::sort(entries.begin(), entries.end());  // oldest take first
  for (const std::string& entry : entries) {
    if (entry.size() < prefix.size() + kStampLength + ending.size() ||
        entry.compare(0, prefix.size(), prefix) != 0 ||
        entry.compare(entry.size() - ending.size(), ending.size(), ending) != 0)
      continue;
    const std::string stamp = entry.substr(prefix.size(), kStampLength);
    const std::string name = Recover(Utf8FromPath(takeFile.parent_path() / PathFromUtf8(entry)), takeFile, stamp);
    if (!name.empty()) recovered.push_back(name);
  }
  return recovered;
}

}  // namespace recorder
