// A take's journal: the captured frames go, as they come, to a WAV-shaped file under a hidden
// name beside the file the take will be saved as. Memory does not grow with the take, a crash
// loses at most about the last second, and a save in the same folder is a link and a rename.
// The running program holds its journal locked; one found unlocked at start-up is a take whose
// program ended without saving it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recorder/pcm_format.h"
#include "recorder/take_frames.h"
#include "runtime/core/cfile.h"

namespace recorder {

// Journals go beside `takeFile` and are named after it. Until this is called they go beside
// "录音.mp3" in the temporary folder. Thread safety: user-interface thread.
void SetJournalBeside(const std::string& takeFile);

class CTakeJournal final : public CTakeFrames {
 public:
  // A new journal for a take in `format` where SetJournalBeside says, or in the temporary
  // folder where that folder cannot take it. Raises CFileException when neither can.
  static std::shared_ptr<CTakeJournal> Create(const PcmFormat& format);
  CTakeJournal(const CTakeJournal&) = delete;
  CTakeJournal& operator=(const CTakeJournal&) = delete;
  // A journal that still has its name is a discarded take: the file goes with it.
  ~CTakeJournal() override;

  // The capture worker's: appends sample bytes and puts them on the disk about once a second.
  // What cannot be written (a full disk) waits in memory and goes first the next time.
  void Append(const std::uint8_t* data, std::uint64_t bytes);
  // No more appends: the take's device is closed, and the file may become a saved recording.
  void Seal();
  // A save that failed: the take goes on. False once the file is a saved recording.
  bool Unseal();

  // Sample bytes held, written or waiting.
  std::uint64_t DataBytes() const;
  // Copies up to `count` sample bytes from `offset`; returns how many there were.
  std::uint64_t ReadData(std::uint64_t offset, std::uint8_t* out,
                         std::uint64_t count) const override;
  // Writes what waits in memory; raises CFileException when it still cannot.
  void WritePending() override;
  // When the sealed journal holds exactly `dataBytes` of `format`: completes its header, puts it
  // on the disk and gives the file the further name `name`. False where no link can be made
  // there (another file system, no links, no rights): the caller copies instead. Raises
  // CFileException when the header cannot be written or flushed. `osError`: why no link was
  // made (0 when the journal does not hold exactly that take).
  bool LinkAs(const std::string& name, const PcmFormat& format, std::uint64_t dataBytes,
              int* osError) override;
  // The take is saved: the journal loses its name, so it is never recovered, and its lock, so
  // that a saved file that is this very file can be read and played.
  void Saved() override;
  // A save of the take failed: the file outlives the journal, for the next start to recover.
  void KeepForRecovery() override;
  // Raises CFileException (endOfFile, naming the saved file and saying how much is missing)
  // once for a journal that another program cut shorter than what the take wrote to it; the
  // take then holds what is left, and what came after the cut follows it.
  void ReportCut(const std::string& savedAs) override;

 private:
  CTakeJournal(std::string path, std::uint32_t byteRate, std::uint16_t blockAlign);
  // Gives the new file, held at its temporary name, the journal name `path`; returns that name.
  std::string NameJournal(const std::filesystem::path& path);
  void WritePending_l();
  // Compares the file with what the take wrote to it: bytes another program cut off are
  // counted in cut_, and writing goes on at the last whole frame that is left.
  void NoticeCut_l();
  bool MakeRoomForRf64_l();

  mutable std::mutex lock_;          // guards everything below; the worker appends under it
  runtime::CFile file_;
  std::string path_;                 // empty once the name has gone
  std::uint64_t dataAt_;             // where the samples begin: after the header, or a block on
  std::uint64_t written_ = 0;        // sample bytes in the file after its header
  std::vector<std::uint8_t> pending_;  // sample bytes after those, not yet written
  std::uint64_t unsynced_ = 0;       // bytes written since the last flush to the disk
  std::uint32_t syncEvery_;          // a second of audio
  std::uint32_t byteRate_;
  std::uint16_t blockAlign_;
  std::uint64_t cut_ = 0;            // sample bytes written and then cut off by another program
  bool sealed_ = false;
  bool kept_ = false;                // the file stays when the journal goes
};

// Takes left beside `takeFile`, or in the temporary folder where that folder could not take
// them, by a program that ended without saving or discarding them: each becomes a file beside
// it named after it with the time the take began ("录音 2026-12-18 21-40-53.mp3"), or in the
// folder `elsewhere` when the take's folder cannot take it, never replacing a file. A journal
// that has such a name already (a recovery was cut short) only loses its own. Returns the full
// paths made.
std::vector<std::string> RecoverTakes(const std::string& takeFile, const std::string& elsewhere = {});

}  // namespace recorder
