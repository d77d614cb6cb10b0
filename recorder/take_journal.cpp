#include "recorder/take_journal.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "formats/wave.h"
#include "recorder/frame_array.h"
#include "recorder/temporary_file.h"
#include "recorder/wave_file.h"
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

// ".录音.mp3.2026-12-18 21-40-53.<pid>-<n>.take": the time the take began, then what makes the
// name this process's own.
fs::path NewJournalPath(const fs::path& folder, const fs::path& takeFile) {
  static std::atomic<unsigned> next{0};
  return folder / PathFromUtf8(HiddenPrefix(takeFile) + runtime::LocalTimeStamp() + "." +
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
std::string RecoveredName(const fs::path& takeFile, const std::string& stamp, std::uint64_t attempt) {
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

bool NameIsFree(const std::string& name) {
  std::error_code ec;
  return fs::symlink_status(PathFromUtf8(name), ec).type() == fs::file_type::not_found;
}

// Whether the journal already has one of the recovered names its stamp gives, as a start
// killed between that link and the journal's removal left it; `firstFree` is where the names
// that are taken end.
bool AlreadyRecovered(const CFile& journal, const fs::path& takeFile, const std::string& stamp,
                      std::uint64_t& firstFree) {
  for (firstFree = 1;; ++firstFree) {
    const std::string name = RecoveredName(takeFile, stamp, firstFree);
    if (NameIsFree(name)) return false;
    if (journal.IsAt(name)) return true;
  }
}

// The journal's `frames` whole frames at `dataAt`, with the header to keep in front of them, in
// a copy under a temporary name beside `takeFile`, or none.
bool CopyBeside(CFile& journal, const PcmFormat& format, std::uint64_t dataAt,
                std::uint64_t frames, const fs::path& takeFile, CFile& copy) {
  int err = 0;
  const std::string temporary = MakeTemporaryBeside(Utf8FromPath(takeFile), [&](const std::string& name, int& e) {
    return copy.Open(name, CFile::modeCreateNew | CFile::modeWrite | CFile::shareExclusive, &e);
  }, err);
  if (temporary.empty()) return false;
  try {
    WriteWavHeader(copy, format, frames);
    CopyBytes(journal, dataAt, frames * format.nBlockAlign, copy);
    copy.Flush();
    return true;
  } catch (const CFileException&) {
    copy.RemoveName(temporary);
    copy.Abort();
    return false;
  }
}

// Gives the complete journal a name of its own beside `takeFile`, never over a file, the first
// free one from `attempt` on: a link where its header is already the one to keep (`linkable`),
// else a whole copy, which takes the name only once it is complete. Empty when neither could
// be made.
std::string NameRecovered(CFile& journal, const PcmFormat& format, std::uint64_t dataAt,
                          std::uint64_t frames, bool linkable, const fs::path& takeFile,
                          const std::string& stamp, std::uint64_t attempt) {
  CFile copy;
  for (;; ++attempt) {
    const std::string name = RecoveredName(takeFile, stamp, attempt);
    int err = 0;
    if (!copy.IsOpen()) {
      if (linkable && journal.LinkAs(name, &err)) return name;
      if (linkable && err == EEXIST) continue;
      if (!CopyBeside(journal, format, dataAt, frames, takeFile, copy)) return {};
    }
    if (copy.RenameTo(name, &err)) return name;
    if (err != EEXIST) {
      copy.RemoveName(copy.GetFilePath());
      return {};
    }
  }
}

// The journal at `path`, if no running program holds it and it was not saved already: its
// header completed from its length, under a name of its own beside the first of `takeFiles`
// that can take it. Empty when nothing was recovered.
std::string Recover(const std::string& path, const std::vector<fs::path>& takeFiles,
                    const std::string& stamp) {
  CFile journal;
  if (!journal.Open(path, CFile::modeReadWrite | CFile::shareExclusive)) return {};
  // A save names the journal before the journal loses its own name, and so does a recovery: a
  // crash between the two leaves the take saved.
  std::vector<std::uint64_t> firstFree(takeFiles.size());
  for (std::size_t i = 0; i < takeFiles.size(); ++i) {
    if (journal.IsAt(Utf8FromPath(takeFiles[i])) ||
        AlreadyRecovered(journal, takeFiles[i], stamp, firstFree[i])) {
      journal.RemoveName(path);
      return {};
    }
  }
  PcmFormat format;
  WavData data;
  const std::uint64_t length = journal.GetLength();
  if (!FindJournalHeader(journal, format, data) || format.nBlockAlign == 0 ||
      length < data.at + format.nBlockAlign) {
    journal.RemoveName(path);  // killed before a whole frame was written: nothing to keep
    return {};
  }
  try {
    const std::uint64_t frames = (length - data.at) / format.nBlockAlign;
    const std::uint64_t dataBytes = frames * format.nBlockAlign;
    // Rebuilt as the save would have made it: past 4 GiB RF64, in place where the samples can
    // be moved one block on, or where they already were.
    if (formats::NeedsRf64(dataBytes) && data.at == formats::kPlainWaveHeaderBytes &&
        journal.InsertRange(0, kRf64Room))
      data.at += kRf64Room;
    const bool inPlace = formats::NeedsRf64(dataBytes) ? data.at > formats::kPlainWaveHeaderBytes
                                                       : data.at == formats::kPlainWaveHeaderBytes;
    journal.SetLength(data.at + dataBytes);
    if (inPlace) {
      journal.Seek(0);
      WriteWavHeader(journal, format, frames, data.at);
      journal.Flush();
    }
    for (std::size_t i = 0; i < takeFiles.size(); ++i) {
      const std::string name = NameRecovered(journal, format, data.at, frames, inPlace,
                                             takeFiles[i], stamp, firstFree[i]);
      if (name.empty()) continue;
      runtime::SyncFolder(Utf8FromPath(takeFiles[i].parent_path()));
      journal.RemoveName(path);
      runtime::SyncFolder(Utf8FromPath(PathFromUtf8(path).parent_path()));
      return Utf8FromPath(fs::absolute(PathFromUtf8(name)));
    }
    return {};  // no folder could take it: it stays for another start
  } catch (const CFileException&) {
    return {};  // stays where it is for another start
  }
}

}  // namespace

void SetJournalBeside(const std::string& takeFile) {
  std::lock_guard guard(placeLock);
  journalBeside = takeFile;
}

CTakeJournal::CTakeJournal(std::string path, std::uint32_t byteRate, std::uint16_t blockAlign)
    : path_(std::move(path)),
      dataAt_(formats::kPlainWaveHeaderBytes),
      syncEvery_(std::max<std::uint32_t>(byteRate, 1)),
      byteRate_(byteRate),
      blockAlign_(std::max<std::uint16_t>(blockAlign, 1)) {}

// The new file is made, locked and given its header under a temporary name that recovery never
// looks at, and only then given its journal name: another copy's start-up recovery, which takes
// any journal it can lock, could otherwise lock, judge empty and delete it between its creation
// and its lock, and this take would go into a file without a name.
std::shared_ptr<CTakeJournal> CTakeJournal::Create(const PcmFormat& format) {
  const fs::path takeFile = TakeFile();
  fs::path folders[] = {takeFile.parent_path(), fs::temp_directory_path()};
  for (int i = 0;; ++i) {
    std::shared_ptr<CTakeJournal> journal(new CTakeJournal({}, format.nAvgBytesPerSec, format.nBlockAlign));
    const std::string beside = Utf8FromPath(folders[i] / takeFile.filename());
    int err = 0;
    std::string temporary;
    try {
      temporary = MakeTemporaryBeside(beside, [&](const std::string& name, int& e) {
        return journal->file_.Open(name, CFile::modeCreateNew | CFile::modeReadWrite | CFile::shareExclusive,
                                   &e);
      }, err);
      if (temporary.empty()) throw CFileException(CFileException::CauseFromErrno(err), beside, err);
      WriteOpenEndedWavHeader(journal->file_, format);
      journal->file_.Flush();
      journal->path_ = journal->NameJournal(NewJournalPath(folders[i], takeFile));
      runtime::SyncFolder(Utf8FromPath(folders[i]));  // a power loss keeps the journal's name too
      return journal;
    } catch (const CFileException&) {
      if (!temporary.empty()) journal->file_.RemoveName(temporary);
      if (i == 1 || folders[0] == folders[1]) throw;
    }
  }
}

// A rename that never replaces a name, of the temporary while it still leads to this file: a
// name that lingers while the file is open (Windows without POSIX deletes) is not left beside
// the journal for as long as the take runs.
std::string CTakeJournal::NameJournal(const fs::path& path) {
  const std::string name = Utf8FromPath(path);
  int err = 0;
  if (!file_.RenameTo(name, &err)) throw CFileException(CFileException::CauseFromErrno(err), name, err);
  return name;
}

CTakeJournal::~CTakeJournal() {
  if (!path_.empty() && !kept_) file_.RemoveName(path_);
  file_.Abort();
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

void CTakeJournal::NoticeCut_l() {
  const std::uint64_t length = file_.GetLength();
  if (length >= dataAt_ + written_) return;
  const std::uint64_t left = length > dataAt_ ? length - dataAt_ : 0;
  const std::uint64_t kept = left - left % blockAlign_;
  cut_ += written_ - kept;
  written_ = kept;
}

void CTakeJournal::WritePending_l() {
  if (pending_.empty()) return;
  // A file cut under the take would otherwise get a hole of zeros where the cut bytes were.
  NoticeCut_l();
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
  try {
    NoticeCut_l();  // the take's length is counted from here on
  } catch (const CFileException&) {
    // A file that cannot be looked at is looked at again by the save.
  }
}

bool CTakeJournal::Unseal() {
  std::lock_guard guard(lock_);
  if (path_.empty()) return false;
  sealed_ = false;
  return true;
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
                          std::uint64_t dataBytes, int* osError) {
  std::lock_guard guard(lock_);
  if (osError) *osError = 0;
  NoticeCut_l();
  if (!sealed_ || path_.empty() || !pending_.empty() || written_ != dataBytes ||
      format.nBlockAlign == 0 || dataBytes % format.nBlockAlign != 0)
    return false;
  if (formats::NeedsRf64(dataBytes) && !MakeRoomForRf64_l()) return false;
  file_.Seek(0);
  WriteWavHeader(file_, format, dataBytes / format.nBlockAlign, dataAt_);
  file_.Flush();
  // The file this journal holds, not whatever another program may have put at its name.
  return file_.LinkAs(name, osError);
}

bool CTakeJournal::MakeRoomForRf64_l() {
  if (dataAt_ != formats::kPlainWaveHeaderBytes) return true;
  if (!file_.InsertRange(0, kRf64Room)) return false;
  dataAt_ += kRf64Room;
  return true;
}

void CTakeJournal::Saved() {
  std::lock_guard guard(lock_);
  if (path_.empty()) return;
  file_.RemoveName(path_);
  runtime::SyncFolder(Utf8FromPath(PathFromUtf8(path_).parent_path()));
  path_.clear();
  file_.Unlock();
}

void CTakeJournal::ReportCut(const std::string& savedAs) {
  std::uint64_t cut;
  {
    std::lock_guard guard(lock_);
    cut = std::exchange(cut_, 0);
  }
  if (cut == 0) return;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(cut) / std::max<std::uint32_t>(byteRate_, 1));
  throw CFileException(CFileException::endOfFile, savedAs, 0,
                       "录音时其他程序截短了录音文件，缺少 " + std::string(seconds) + " 秒（" +
                           std::to_string(cut) + " 字节）；其余部分已保存。");
}

void CTakeJournal::KeepForRecovery() {
  std::lock_guard guard(lock_);
  kept_ = true;
}

std::vector<std::string> RecoverTakes(const std::string& takeFileName,
                                      const std::string& elsewhere) {
  const fs::path takeFile = fs::absolute(PathFromUtf8(takeFileName));
  std::vector<fs::path> takeFiles = {takeFile};
  if (!elsewhere.empty()) takeFiles.push_back(fs::absolute(PathFromUtf8(elsewhere)) / takeFile.filename());
  // A journal goes to the temporary folder where the take's folder could not take it.
  std::vector<fs::path> folders = {takeFile.parent_path()};
  std::error_code ec;
  const fs::path temporary = fs::temp_directory_path(ec);
  if (!ec && !fs::equivalent(temporary, folders[0], ec)) folders.push_back(temporary);

  const std::string prefix = HiddenPrefix(takeFile);
  const std::string ending = kJournalEnding;
  std::vector<std::pair<std::string, fs::path>> journals;  // (its name, its path)
  for (const fs::path& folder : folders) {
    RemoveStaleTemporaries(Utf8FromPath(folder / takeFile.filename()));
    for (const std::string& entry : runtime::FolderEntries(Utf8FromPath(folder))) {
      if (entry.size() >= prefix.size() + kStampLength + ending.size() &&
          entry.compare(0, prefix.size(), prefix) == 0 &&
          entry.compare(entry.size() - ending.size(), ending.size(), ending) == 0)
        journals.emplace_back(entry, folder / PathFromUtf8(entry));
    }
  }
  std::sort(journals.begin(), journals.end());  // oldest take first, wherever it is
  std::vector<std::string> recovered;
  for (const auto& [entry, path] : journals) {
    const std::string stamp = entry.substr(prefix.size(), kStampLength);
    const std::string name = Recover(Utf8FromPath(path), takeFiles, stamp);
    if (!name.empty()) recovered.push_back(name);
  }
  return recovered;
}

}  // namespace recorder
