// The recording record: a PCM format and the frames recorded in it, written as a RIFF/WAVE file
// with a 44-byte header, or as RF64 past 4 GiB.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "recorder/frame_array.h"
#include "recorder/pcm_format.h"
#include "recorder/take_frames.h"
#include "runtime/core/carchive.h"
#include "runtime/core/cfile.h"
#include "runtime/core/cobject.h"

namespace recorder {

class CWave : public runtime::CObject {
  LINGYIN_DECLARE_SERIAL(CWave)

 public:
  CWave();
  CWave(const CWave& other);
  CWave& operator=(const CWave& other);
  // Hands the frames over without a copy, so a joined recording is not held once more than needed.
  CWave(CWave&& other) noexcept;
  CWave& operator=(CWave&& other) noexcept;
  ~CWave() override;

  // Tag 1 with derived block align and byte rate; the extra size stays. Empties the frames.
  void SetPcmFormat(std::uint16_t channels, std::uint32_t sampleRate, std::uint16_t bitsPerSample);
  PcmFormat GetPcmFormat() const { return format_; }
  // Takes `buffer` as `frameCount` frames of block-align bytes, freeing the previous frames.
  void AdoptFrames(std::unique_ptr<std::uint8_t[]> buffer, std::uint32_t frameCount);
  // The first `frameCount` frames of a take's journal become the frames, without a copy; the
  // journal is shared with every copy of this record.
  void AdoptJournal(std::shared_ptr<CTakeFrames> journal, std::uint64_t frameCount);

  // 64-bit: a take in a journal may pass 2^32 frames (149 h of 8 kHz mono 8-bit).
  std::uint64_t FrameCount() const;
  // The frames in memory; null for frames that are in a journal (read them with CopyBytes).
  const std::uint8_t* FrameData() const { return frames_.Data(); }
  std::uint64_t DataBytes() const;
  // Copies up to `count` sample bytes from `offset`, wherever the frames are; returns how many.
  std::uint64_t CopyBytes(std::uint64_t offset, std::uint8_t* out, std::uint64_t count) const;

  // Writes the layout to a new file that then takes the name, replacing what was there; frames
  // in a journal beside it are linked, not copied. Raises CFileException.
  void SaveToFile(const std::string& fileName) const;
  void WriteWav(runtime::CFile& file) const;
  // Replaces format and frames with the file's; raises CFileException (invalidFile) on a file
  // that does not have exactly our layout, keeping what this record held.
  void ReadWav(runtime::CFile& file);
  void Serialize(runtime::CArchive& ar) override;

 private:
  CFrameArray frames_;
  PcmFormat format_;
  std::shared_ptr<CTakeFrames> journal_;  // where the frames are, when not in frames_
  std::uint64_t journalBytes_ = 0;         // how many of its sample bytes are this record's
};

}  // namespace recorder
