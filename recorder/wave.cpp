#include "recorder/wave.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "audio/format_record.h"
#include "formats/riff.h"
#include "recorder/take_journal.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/utf8_path.h"

namespace recorder {

using runtime::CFile;
using runtime::CFileException;
using runtime::CObject;

LINGYIN_IMPLEMENT_SERIAL(CWave, CObject, 1)

namespace {

void WriteU16(CFile& file, std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  file.Write(b, sizeof b);
}

void WriteU32(CFile& file, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  file.Write(b, sizeof b);
}

void WriteTag(CFile& file, const char* tag) { file.Write(tag, std::strlen(tag)); }

// Our layout and nothing else: RIFF, WAVE, a "fmt " chunk followed by exactly 16 format bytes
// whatever size it claims, then the "data" chunk header. The RIFF size says nothing the data
// chunk does not.
bool ReadOurHeader(formats::ByteReader& reader, PcmFormat& format, std::uint32_t& dataSize) {
  std::uint32_t riffSize;
  formats::ChunkHeader fmt;
  formats::WaveFormat fields;
  formats::ChunkHeader data;
  if (!formats::ReadRiffForm(reader, "WAVE", riffSize) ||
      formats::ReadChunkHeader(reader, fmt) != formats::Read::Ok || !fmt.Is("fmt ") ||
      !formats::ReadWaveFormat(reader, fields) ||
      formats::ReadChunkHeader(reader, data) != formats::Read::Ok || !data.Is("data"))
    return false;
  format = audio::ToFormatRecord(fields);
  dataSize = data.size;
  return true;
}

// The bytes between the file's position and its end.
std::uint64_t BytesLeft(const CFile& file) {
  const std::uint64_t length = file.GetLength();
  const std::uint64_t position = file.GetPosition();
  return length > position ? length - position : 0;
}

// The samples start 44 bytes past a page boundary of the file, and the kernel copies a buffer
// into the page cache at less than half speed when the buffer does not share that offset; so
// they go out through a staging buffer placed at the same offset within its page, which also
// bounds the memory a save of frames in a journal takes.
void WriteSamples(CFile& file, const CWave& wave, std::uint64_t bytes) {
  constexpr std::uint64_t kChunk = 1 << 20;
  constexpr std::uintptr_t kPage = 4096;
  const std::uint64_t stageBytes = std::min(bytes, kChunk);
  std::unique_ptr<std::uint8_t[]> stage = AllocateBytes(stageBytes + 2 * kPage);
  const auto pageStart = (reinterpret_cast<std::uintptr_t>(stage.get()) + kPage - 1) & ~(kPage - 1);
  std::uint8_t* at = stage.get() + (pageStart - reinterpret_cast<std::uintptr_t>(stage.get())) +
                     kWavHeaderSize;
  for (std::uint64_t done = 0; done < bytes;) {
    const std::uint64_t n = wave.CopyBytes(done, at, std::min(stageBytes, bytes - done));
    if (n == 0) throw CFileException(CFileException::endOfFile, file.GetFilePath());
    file.Write(at, n);
    done += n;
  }
}

// A hidden name beside `fileName`, unique to this process and save.
std::string TemporaryBeside(const std::string& fileName) {
  static std::atomic<unsigned> next{0};
  const std::filesystem::path name = runtime::PathFromUtf8(fileName);
  const std::string hidden = "." + runtime::Utf8FromPath(name.filename()) + "." +
                             std::to_string(::getpid()) + "-" + std::to_string(next++) + ".part";
  return runtime::Utf8FromPath(name.parent_path() / runtime::PathFromUtf8(hidden));
}

void RemoveQuietly(const std::string& fileName) {
  std::error_code ec;
  std::filesystem::remove(runtime::PathFromUtf8(fileName), ec);
}

}  // namespace

WavSizes ComputeWavSizes(std::uint64_t frameCount, std::uint16_t blockAlign) {
  const std::uint64_t dataSize = frameCount * blockAlign;
  // 36 = 4 ("WAVE") + 24 (fmt chunk) + 8 (data chunk header)
  if (dataSize + 36 > 0xFFFFFFFFu) return {0xFFFFFFFFu, 0xFFFFFFFFu};
  return {static_cast<std::uint32_t>(dataSize + 36), static_cast<std::uint32_t>(dataSize)};
}

bool ReadWavHeader(CFile& file, PcmFormat& format, std::uint32_t& dataSize) {
  // Header bytes the file does not have stay zero, which no tag matches.
  std::uint8_t header[kWavHeaderSize] = {};
  file.Read(header, sizeof header);
  formats::ByteReader reader(header);
  return ReadOurHeader(reader, format, dataSize);
}

void WriteWavHeader(CFile& file, const PcmFormat& format, std::uint64_t frameCount) {
  const WavSizes sizes = ComputeWavSizes(frameCount, format.nBlockAlign);
  WriteTag(file, "RIFF");
  WriteU32(file, sizes.riffSize);
  WriteTag(file, "WAVEfmt ");
  WriteU32(file, 16);  // the fmt chunk without the in-memory extra-size field
  WriteU16(file, format.wFormatTag);
  WriteU16(file, format.nChannels);
  WriteU32(file, format.nSamplesPerSec);
  WriteU32(file, format.nAvgBytesPerSec);
  WriteU16(file, format.nBlockAlign);
  WriteU16(file, format.wBitsPerSample);
  WriteTag(file, "data");
  WriteU32(file, sizes.dataSize);
}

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

void CWave::AdoptJournal(std::shared_ptr<CTakeJournal> journal, std::uint64_t frameCount) {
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
  const std::string temporary = TemporaryBeside(fileName);
  bool created = false;
  try {
    if (journal_) journal_->WritePending();
    created = journal_ && journal_->LinkAs(temporary, format_, DataBytes());
    if (!created) {
      CFile file(temporary, CFile::modeCreateNew | CFile::modeWrite | CFile::shareExclusive);
      created = true;
      WriteWav(file);
      file.Flush();
      file.Close();
    }
    runtime::ReplaceFile(temporary, fileName);
    if (journal_) journal_->Saved();
  } catch (const CFileException& e) {
    if (created) RemoveQuietly(temporary);
    throw CFileException(e.m_cause, fileName, e.m_lOsError);  // the box names the take's file
  } catch (...) {
    if (created) RemoveQuietly(temporary);
    throw;
  }
}

void CWave::WriteWav(CFile& file) const {
  WriteWavHeader(file, format_, FrameCount());
  if (DataBytes() > 0) WriteSamples(file, *this, DataBytes());
}

void CWave::ReadWav(CFile& file) {
  // A file cut inside the data size has no sample bytes, so it reads as no frames whatever
  // that size says.
  PcmFormat format;
  std::uint32_t dataSize;
  if (!ReadWavHeader(file, format, dataSize) || format.nBlockAlign == 0)
    throw CFileException(CFileException::invalidFile, file.GetFilePath());

  // A data chunk shorter than it claims keeps the whole frames that arrived, nothing beyond;
  // the claim (0xFFFFFFFF: "to the end of the file") is never allocated past what is there.
  const std::uint64_t present = std::min<std::uint64_t>(dataSize, BytesLeft(file));
  CFrameArray read;
  read.Allocate(static_cast<std::uint32_t>(present / format.nBlockAlign), format.nBlockAlign);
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
