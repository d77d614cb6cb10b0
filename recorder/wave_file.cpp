/*
 * Bridges the recorder's format record and the wave codec: the writers have the codec build the
 * header bytes and put them at the file's position, while the reader parses them back and leaves
 * the file at the first sample.
 */
#include "recorder/wave_file.h"

#include <optional>
#include <vector>

#include "audio/format_record.h"

namespace recorder {

namespace {

// The most header bytes a take has: RF64 whose samples were moved one file-system block on to
// make room for it (take_journal.cpp).
constexpr std::size_t kLongestHeader = 8192;

void Write(runtime::CFile& file, const std::vector<std::uint8_t>& header) {
  file.Write(header.data(), header.size());
}

}  // namespace

void WriteWavHeader(runtime::CFile& file, const PcmFormat& format, std::uint64_t frameCount,
                    std::uint64_t dataAt) {
  Write(file, formats::MakeWaveHeader(audio::ToWaveFormat(format), frameCount * format.nBlockAlign,
                                      dataAt));
}

void WriteOpenEndedWavHeader(runtime::CFile& file, const PcmFormat& format) {
  Write(file, formats::MakeOpenEndedWaveHeader(audio::ToWaveFormat(format)));
}

bool ReadWavHeader(runtime::CFile& file, PcmFormat& format, WavData& data) {
  std::vector<std::uint8_t> head(kLongestHeader);
  const std::uint64_t start = file.GetPosition();
  // A file shorter than the buffer shrinks it, so the codec sees only bytes really read.
  head.resize(file.Read(head.data(), head.size()));
  const std::optional<formats::WaveLayout> layout = formats::ReadWaveLayout(head);
  // Refusal comes before either output is assigned, though the file position has already moved.
  if (!layout || !formats::IsWrittenLayout(*layout)) return false;
  format = audio::ToFormatRecord(layout->format);
  data = {layout->dataAt, layout->dataBytes};
  // The read usually ran on into the samples; with start 0 and samples at 44, this goes back to
  // 44.
  file.Seek(start + data.at);
  return true;
}

}  // namespace recorder
