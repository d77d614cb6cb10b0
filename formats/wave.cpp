#include "formats/wave.h"

#include <algorithm>
#include <cstring>

namespace formats {

namespace {

// 4 ("WAVE") + 24 (the fmt chunk) + 8 (the data chunk's header)
constexpr std::uint64_t kPlainRiffOverhead = 36;
constexpr std::size_t kDs64Bytes = 28;  // RIFF size, data size, sample count, table length

class HeaderBytes {
 public:
  // Byte by byte: GCC 12 takes an insert of the four for an overflow once it is inlined.
  void Tag(const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(tag[i]));
  }
  void Le16(std::uint16_t v) { Le(v, 2); }
  void Le32(std::uint32_t v) { Le(v, 4); }
  void Le64(std::uint64_t v) { Le(v, 8); }
  void Zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  void Bytes(std::span<const std::uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  void Format(const WaveFormat& f) {
    Tag("fmt ");
    Le32(kWaveFormatBytes);
    Fields(f);
  }
  void Fields(const WaveFormat& f) {
    Le16(f.formatTag);
    Le16(f.channels);
    Le32(f.samplesPerSec);
    Le32(f.avgBytesPerSec);
    Le16(f.blockAlign);
    Le16(f.bitsPerSample);
  }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  void Le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint8_t> PlainHeader(const WaveFormat& format, std::uint32_t riffSize,
                                      std::uint32_t dataSize) {
  HeaderBytes b;
  b.Tag("RIFF");
  b.Le32(riffSize);
  b.Tag("WAVE");
  b.Format(format);
  b.Tag("data");
  b.Le32(dataSize);
  return b.Take();
}

// The first 16 bytes of a "fmt " payload; false, taking nothing, when fewer are there.
bool ReadWaveFormat(ByteReader& reader, WaveFormat& format) {
  if (reader.Remaining() < kWaveFormatBytes) return false;
  reader.ReadLe16(format.formatTag);
  reader.ReadLe16(format.channels);
  reader.ReadLe32(format.samplesPerSec);
  reader.ReadLe32(format.avgBytesPerSec);
  reader.ReadLe16(format.blockAlign);
  reader.ReadLe16(format.bitsPerSample);
  return true;
}

// The device's record of the fields read and the payload behind them, field by field.
std::vector<std::uint8_t> FormatRecord(const WaveFormat& f, std::span<const std::uint8_t> payload) {
  constexpr std::size_t kFieldsAndSize = kWaveFormatBytes + 2;  // + the extra-size field
  HeaderBytes b;
  b.Fields(f);
  std::uint16_t extraSize = 0;
  if (payload.size() >= kFieldsAndSize) {
    const std::size_t declared = payload[16] | payload[17] << 8;
    extraSize = static_cast<std::uint16_t>(std::min(declared, payload.size() - kFieldsAndSize));
  }
  b.Le16(extraSize);
  if (payload.size() > kFieldsAndSize) b.Bytes(payload.subspan(kFieldsAndSize));
  return b.Take();
}

bool ReadLe64(ByteReader& reader, std::uint64_t& value) {
  std::uint32_t low, high;
  if (!reader.ReadLe32(low) || !reader.ReadLe32(high)) return false;
  value = std::uint64_t{high} << 32 | low;
  return true;
}

// "RIFF" or "RF64", the size of what follows, "WAVE".
bool ReadWaveForm(ByteReader& reader, ChunkHeader& form) {
  return ReadChunkHeader(reader, form) == Read::Ok && (form.Is("RIFF") || form.Is("RF64")) &&
         reader.ExpectTag("WAVE");
}

// The RIFF size and data size of an RF64 form, from the "ds64" chunk that must come first.
bool ReadDs64(ByteReader& reader, std::uint64_t& riffSize, std::uint64_t& dataSize) {
  ChunkHeader ds64;
  std::span<const std::uint8_t> payload;
  if (ReadChunkHeader(reader, ds64) != Read::Ok || !ds64.Is("ds64") || ds64.size < 16 ||
      ReadChunkPayload(reader, ds64, payload) != Read::Ok)
    return false;
  ByteReader fields(payload);
  return ReadLe64(fields, riffSize) && ReadLe64(fields, dataSize);
}

}  // namespace

bool NeedsRf64(std::uint64_t dataBytes) {
  return dataBytes > std::uint64_t{kUnknownSize} - kPlainRiffOverhead;
}

std::uint64_t WaveHeaderBytes(std::uint64_t dataBytes) {
  return NeedsRf64(dataBytes) ? kRf64HeaderBytes : kPlainWaveHeaderBytes;
}

std::vector<std::uint8_t> MakeWaveHeader(const WaveFormat& format, std::uint64_t dataBytes,
                                         std::uint64_t dataAt) {
  if (!NeedsRf64(dataBytes))
    return PlainHeader(format, static_cast<std::uint32_t>(dataBytes + kPlainRiffOverhead),
                       static_cast<std::uint32_t>(dataBytes));
  HeaderBytes b;
  b.Tag("RF64");
  b.Le32(kUnknownSize);
  b.Tag("WAVE");
  b.Tag("ds64");
  b.Le32(kDs64Bytes);
  b.Le64(dataAt - kChunkHeaderBytes + dataBytes);
  b.Le64(dataBytes);
  b.Le64(format.blockAlign == 0 ? 0 : dataBytes / format.blockAlign);
  b.Le32(0);  // no table of other chunks' sizes
  if (dataAt > kRf64HeaderBytes) {
    b.Tag("JUNK");
    b.Le32(static_cast<std::uint32_t>(dataAt - kRf64HeaderBytes - kChunkHeaderBytes));
    b.Zeros(dataAt - kRf64HeaderBytes - kChunkHeaderBytes);
  }
  b.Format(format);
  b.Tag("data");
  b.Le32(kUnknownSize);
  return b.Take();
}

std::vector<std::uint8_t> MakeOpenEndedWaveHeader(const WaveFormat& format) {
  return PlainHeader(format, kUnknownSize, kUnknownSize);
}

bool IsWaveForm(std::span<const std::uint8_t> head) {
  ByteReader reader(head);
  ChunkHeader form;
  return ReadWaveForm(reader, form);
}

std::optional<WaveLayout> ReadWaveLayout(std::span<const std::uint8_t> head) {
  ByteReader reader(head);
  ChunkHeader form;
  if (!ReadWaveForm(reader, form)) return std::nullopt;
  WaveLayout layout;
  layout.rf64 = form.Is("RF64");
  std::uint64_t riffSize = form.size;
  std::uint64_t rf64DataSize = 0;
  if (layout.rf64 && !ReadDs64(reader, riffSize, rf64DataSize)) return std::nullopt;

  // 64-bit: a RIFF size near 4 GiB must not wrap the walk's end back.
  const std::uint64_t walkEnd = 12 + riffSize;
  bool format = false;
  bool data = false;
  std::span<const std::uint8_t> formatPayload;
  ChunkHeader chunk;
  while (reader.Offset() < walkEnd && ReadChunkHeader(reader, chunk) == Read::Ok) {
    const std::size_t payloadAt = reader.Offset();
    std::span<const std::uint8_t> payload;
    // A payload cut off by the end of `head` leaves the reader there: the walk ends with it.
    ReadChunkPayload(reader, chunk, payload);
    if (chunk.Is("fmt ")) {
      format = true;
      layout.formatAt = payloadAt;
      formatPayload = payload;
      if (data) break;
    } else if (chunk.Is("data")) {
      data = true;
      layout.dataAt = payloadAt;
      layout.dataBytes = layout.rf64 && chunk.size == kUnknownSize ? rf64DataSize : chunk.size;
      if (format) break;
    }
  }
  if (!format || !data) return std::nullopt;
  // The 16 fields are read at the payload whatever size the chunk declares, as long as they lie
  // inside `head`.
  ByteReader fields(head, layout.formatAt);
  if (!ReadWaveFormat(fields, layout.format)) return std::nullopt;
  layout.formatRecord = FormatRecord(layout.format, formatPayload);
  return layout;
}

bool IsWrittenLayout(const WaveLayout& layout) {
  constexpr std::uint64_t kFmtToData = kWaveFormatBytes + kChunkHeaderBytes;
  if (layout.formatAt + kFmtToData != layout.dataAt) return false;
  if (!layout.rf64) return layout.dataAt == kPlainWaveHeaderBytes;
  // Between these two no JUNK chunk fits: MakeWaveHeader cannot end there.
  return layout.dataAt == kRf64HeaderBytes ||
         layout.dataAt >= kRf64HeaderBytes + kChunkHeaderBytes;
}

}  // namespace formats
