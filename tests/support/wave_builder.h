// RIFF/WAVE images built chunk by chunk, field by field, for tests and benchmarks: well-formed
// ones in the recorder's own layout and odd ones (sizes that lie, missing pad bytes).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace lingyin_test {

struct Pcm {
  std::uint16_t channels = 2;
  std::uint32_t rate = 44100;
  std::uint16_t bits = 16;
};

// The 16-byte "fmt " payload of a PCM format.
inline Bytes FormatPayload(const Pcm& f) {
  Bytes b;
  const std::uint16_t align = static_cast<std::uint16_t>(f.channels * f.bits / 8);
  PutLe16(b, 1);
  PutLe16(b, f.channels);
  PutLe32(b, f.rate);
  PutLe32(b, f.rate * align);
  PutLe16(b, align);
  PutLe16(b, f.bits);
  return b;
}

struct Chunk {
  std::string id;
  Bytes payload;
  std::optional<std::uint32_t> declaredSize = std::nullopt;  // default: the payload's size
  bool pad = true;  // a pad byte behind an odd payload
};

// "RIFF", size, "WAVE", then the chunks. The RIFF size defaults to the true one.
inline Bytes RiffImage(const std::vector<Chunk>& chunks,
                       std::optional<std::uint32_t> riffSize = std::nullopt) {
  Bytes body;
  for (const Chunk& c : chunks) {
    PutTag(body, c.id);
    PutLe32(body, c.declaredSize.value_or(static_cast<std::uint32_t>(c.payload.size())));
    body.insert(body.end(), c.payload.begin(), c.payload.end());
    if (c.pad && c.payload.size() % 2) body.push_back(0);
  }
  Bytes image;
  PutTag(image, "RIFF");
  PutLe32(image, riffSize.value_or(static_cast<std::uint32_t>(4 + body.size())));
  PutTag(image, "WAVE");
  image.insert(image.end(), body.begin(), body.end());
  return image;
}

// The recorder's own layout: a 16-byte "fmt " chunk, then the "data" chunk (a 44-byte header).
inline Bytes WaveFile(const Bytes& samples, const Pcm& format = {}) {
  return RiffImage({{"fmt ", FormatPayload(format)}, {"data", samples}});
}

}  // namespace lingyin_test
