// The seam between a recording and a take's frames on the disk: what CWave asks of frames it
// does not hold in memory, to read them and to save them. The take's journal implements it, so
// the recording knows nothing of journals and the journal nothing of recordings.
#pragma once

#include <cstdint>
#include <string>

#include "recorder/pcm_format.h"

namespace recorder {

class CTakeFrames {
 public:
  virtual ~CTakeFrames() = default;

  // Copies up to `count` sample bytes from `offset`; returns how many there were.
  virtual std::uint64_t ReadData(std::uint64_t offset, std::uint8_t* out,
                                 std::uint64_t count) const = 0;

  // A save calls these in turn. Puts what waits in memory on the disk; raises CFileException
  // when it cannot.
  virtual void WritePending() = 0;
  // When the frames are exactly `dataBytes` of `format`: makes them a whole WAV file and gives
  // it the further name `name`. False where no link can be made there (another file system, no
  // links, no rights): the caller copies instead, through ReadData. Raises CFileException when
  // the file cannot be completed. `osError`: why no link was made (0 when the frames are not
  // exactly that take).
  virtual bool LinkAs(const std::string& name, const PcmFormat& format, std::uint64_t dataBytes,
                      int* osError) = 0;
  // The take is saved under its name.
  virtual void Saved() = 0;
  // The save failed: the frames outlive this program, for the next start to recover.
  virtual void KeepForRecovery() = 0;
  // Raises CFileException (endOfFile, naming `savedAs`) once when the saved take lacks frames
  // another program took away.
  virtual void ReportCut(const std::string& savedAs) = 0;

 protected:
  CTakeFrames() = default;
  CTakeFrames(const CTakeFrames&) = default;
  CTakeFrames& operator=(const CTakeFrames&) = default;
};

}  // namespace recorder
