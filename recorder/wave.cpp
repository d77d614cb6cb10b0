#include "recorder/wave.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "formats/wave.h"
#include "recorder/temporary_file.h"
#include "recorder/wave_file.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/utf8_path.h"

namespace recorder {

using runtime::CFile;
using runtime::CFileException;
using runtime::CObject;

LINGYIN_IMPLEMENT_SERIAL(CWave, CObject, 1)

namespace {

// The bytes between the file's position and its end.
std::uint64_t BytesLeft(const CFile& file) {
  const std::uint64_t length = file.GetLength();
  const std::uint64_t position = file.GetPosition();
  return length > position ? length - position : 0;
}

// The samples start 44 (80 for RF64) bytes past a page boundary of the file, and the kernel copies a buffer
// into the page cache at less than half speed when the buffer does not share that offset; so
// they go out through a staging buffer placed at the same offset within its page, which also
// bounds the memory a save of frames in a journal takes.
void WriteSamples(CFile& file, const CWave& wave, std::uint64_t bytes) {
  const std::uint64_t headerBytes = formats::WaveHeaderBytes(bytes);
  constexpr std::uint64_t kChunk = 1 << 20;
  constexpr std::uintptr_t kPage = 4096;
  const std::uint64_t stageBytes = std::min(bytes, kChunk);
  std::unique_ptr<std::uint8_t[]> stage = AllocateBytes(stageBytes + 2 * kPage);
  const auto pageStart = (reinterpret_cast<std::uintptr_t>(stage.get()) + kPage - 1) & ~(kPage - 1);
  std::uint8_t* at = stage.get() + (pageStart - reinterpret_cast<std::uintptr_t>(stage.get())) +
                     headerBytes;
  for (std::uint64_t done = 0; done < bytes;) {
    const std::uint64_t n = wave.CopyBytes(done, at, std::min(stageBytes, bytes - done));
    if (n == 0) throw CFileException(CFileException::endOfFile, file.GetFilePath());
    file.Write(at, n);
    done += n;
  }
}

void RemoveQuietly(const std::string& fileName) {
  std::error_code ec;
  std::filesystem::remove(runtime::PathFromUtf8(fileName), ec);
}

}  // namespace

CWave::CWave() : format_(EmptyPcmFormat()) {}

// Frames in a journal are never written again, so copies share them.
CWave::CWave(const CWave& other)
    : CObject(other),
      format_(other.format_),
      journal_(other.journal_),
      journalBytes_(other.journalBytes_) {
  if (journal_) {
    frames_.Adopt(nullptr, 0, format_.nBlockAlign);
    return;
  }
  frames_.Allocate(other.frames_.FrameCount(), format_.nBlockAlign);
  if (frames_.ByteCount() > 0) std::memcpy(frames_.Data(), other.FrameData(), frames_.ByteCount());
}

CWave& CWave::operator=(const CWave& other) {
  if (this == &other) return *this;
  CFrameArray copy;
  if (!other.journal_) {
    copy.Allocate(other.frames_.FrameCount(), other.format_.nBlockAlign);
    if (copy.ByteCount() > 0) std::memcpy(copy.Data(), other.FrameData(), copy.ByteCount());
  }
  frames_ = std::move(copy);
  format_ = other.format_;
  journal_ = other.journal_;
  journalBytes_ = other.journalBytes_;
  return *this;
}

CWave::CWave(CWave&& other) noexcept
    : CObject(other),
      frames_(std::move(other.frames_)),
      format_(other.format_),
      journal_(std::move(other.journal_)),
      journalBytes_(std::exchange(other.journalBytes_, 0)) {}

CWave& CWave::operator=(CWave&& other) noexcept {
  if (this != &other) {
    frames_ = std::move(other.frames_);
    format_ = other.format_;
    journal_ = std::move(other.journal_);
    journalBytes_ = std::exchange(other.journalBytes_, 0);
  }
  return *this;
}

CWave::~CWave() = default;

void CWave::SetPcmFormat(std::uint16_t channels, std::uint32_t sampleRate,
                         std::uint16_t bitsPerSample) {
  format_ = MakePcmFormat(channels, sampleRate, bitsPerSample, format_.cbSize);
  frames_.Adopt(nullptr, 0, format_.nBlockAlign);
  journal_.reset();
  journalBytes_ = 0;
}

void CWave::AdoptFrames(std::unique_ptr<std::uint8_t[]> buffer, std::uint32_t frameCount) {
  frames_.Adopt(std::move(buffer), frameCount, format_.nBlockAlign);
  journal_.reset();
  journalBytes_ = 0;
}

void CWave::AdoptJournal(std::shared_ptr<CTakeFrames> journal, std::uint64_t frameCount) {
  frames_.Adopt(nullptr, 0, format_.nBlockAlign);
  journal_ = std::move(journal);
  journalBytes_ = journal_ ? frameCount * format_.nBlockAlign : 0;
}

std::uint64_t CWave::FrameCount() const {
  if (!journal_) return frames_.FrameCount();
  return format_.nBlockAlign == 0 ? 0 : journalBytes_ / format_.nBlockAlign;
}

std::uint64_t CWave::DataBytes() const { return journal_ ? journalBytes_ : frames_.ByteCount(); }

std::uint64_t CWave::CopyBytes(std::uint64_t offset, std::uint8_t* out, std::uint64_t count) const {
  const std::uint64_t total = DataBytes();
  if (offset >= total) return 0;
  count = std::min(count, total - offset);
  if (journal_) return journal_->ReadData(offset, out, count);
  std::memcpy(out, FrameData() + offset, count);
  return count;
}

// The take goes to a new file beside the name, which takes the name only once it is complete
// and on the disk: a failed save leaves the previous file whole and nothing else behind, and a
// link at the name is replaced, never written through. A journal that can be linked there is
// that new file, so the save takes the same time whatever the take's length.
void CWave::SaveToFile(const std::string& fileName) const {
  constexpr unsigned kNewFile = CFile::modeCreateNew | CFile::modeWrite | CFile::shareExclusive;
  std::string temporary;
  std::string tried;  // the last temporary name tried, for an error about it
  try {
    if (journal_) journal_->WritePending();
    int err = 0;
    if (journal_)
      temporary = MakeTemporaryBeside(fileName, [&](const std::string& name, int& e) {
        tried = name;
        return journal_->LinkAs(name, format_, DataBytes(), &e);
      }, err);
    if (temporary.empty()) {
      CFile file;
      temporary = MakeTemporaryBeside(fileName, [&](const std::string& name, int& e) {
        tried = name;
        return file.Open(name, kNewFile, &e);
      }, err);
      if (temporary.empty()) {
        // Every name taken: the box names the temporary that could not be made.
        if (err == EEXIST) throw CFileException(CFileException::CauseFromErrno(err), tried, err);
        throw CFileException(CFileException::CauseFromErrno(err), fileName, err);
      }
      WriteWav(file);
      file.Flush();
      file.Close();
    }
    runtime::ReplaceFile(temporary, fileName);
    if (journal_) journal_->Saved();
  } catch (const CFileException& e) {
    if (!temporary.empty()) RemoveQuietly(temporary);
    // The user asked for this take to be saved: closing the window now keeps it for the next
    // start to recover.
    if (journal_) journal_->KeepForRecovery();
    if (e.m_strFileName == tried && temporary.empty()) throw;
    throw CFileException(e.m_cause, fileName, e.m_lOsError);  // the box names the take's file
  } catch (...) {
    if (!temporary.empty()) RemoveQuietly(temporary);
    if (journal_) journal_->KeepForRecovery();
    throw;
  }
  // Saved with what is there; the box says what another program took away.
  if (journal_) journal_->ReportCut(fileName);
}

void CWave::WriteWav(CFile& file) const {
  WriteWavHeader(file, format_, FrameCount());
  if (DataBytes() > 0) WriteSamples(file, *this, DataBytes());
}

void CWave::ReadWav(CFile& file) {
  // A file cut inside the data size has no sample bytes, so it reads as no frames whatever
  // that size says.
  PcmFormat format;
  WavData data;
  if (!ReadWavHeader(file, format, data) || format.nBlockAlign == 0)
    throw CFileException(CFileException::invalidFile, file.GetFilePath());

  // A data chunk shorter than it claims keeps the whole frames that arrived, nothing beyond;
  // the claim (0xFFFFFFFF: "to the end of the file") is never allocated past what is there.
  const std::uint64_t present = std::min(data.bytes, BytesLeft(file));
  const std::uint64_t frames = present / format.nBlockAlign;
  // Frames in memory are counted in 32 bits; a longer file is played, not loaded.
  if (frames > UINT32_MAX) throw runtime::CMemoryException();
  CFrameArray read;
  read.Allocate(static_cast<std::uint32_t>(frames), format.nBlockAlign);
  const std::uint64_t got = read.ByteCount() > 0 ? file.Read(read.Data(), read.ByteCount()) : 0;
  read.Shrink(static_cast<std::uint32_t>(got / format.nBlockAlign));

  format_ = format;
  frames_ = std::move(read);
  journal_.reset();
  journalBytes_ = 0;
}

void CWave::Serialize(runtime::CArchive& ar) {
  if (ar.IsLoading())
    ReadWav(*ar.GetFile());
  else
    WriteWav(*ar.GetFile());
}

}  // namespace recorder
