/*
 * Computes the bytes of a source frame from its number alone, so Render keeps no position and
 * VirtualInput can pass over lost frames by asking for a later first frame. Construction loads a
 * WAV source up front and leaves the result in the status. Check that status before rendering a
 * WAV source, since Render needs at least one loaded frame.
 */
#include "audio/drivers/virtual/signal_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>

#include "audio/format.h"
#include "formats/wave.h"
#include "runtime/core/whole_file.h"

namespace audio::virt {
namespace {

void WriteLe(std::uint8_t* out, std::uint64_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One sample of value v (-1..1) in the container of `layout`.
void WriteSample(std::uint8_t* out, const PcmLayout& layout, double v) {
  if (layout.sample == PcmLayout::Sample::Float) {
    if (layout.containerBits == 32) {
      float f = static_cast<float>(v);
      std::memcpy(out, &f, 4);
    } else {
      std::memcpy(out, &v, 8);
    }
    return;
  }
  const unsigned bits = layout.containerBits;
  // The positive peak of the integer range, so that +1 and -1 both fit: 16 bits give 32767, and
  // 0.5 becomes 16383.5, rounded to 16384.
  const double full = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0;
  auto s = static_cast<std::int64_t>(std::lround(v * full));
  // 8-bit PCM is unsigned around 128: -1 is stored as 1 and +1 as 255.
  if (bits == 8) s += 128;
  WriteLe(out, static_cast<std::uint64_t>(s), bits / 8);
}

}  // namespace

SignalSource::SignalSource(const InputSource& source, const PcmLayout& layout)
    : source_(source), layout_(layout) {
  if (source_.kind == SourceKind::WavFile) LoadWav(source_.path);
}

// The name is UTF-8, which a narrow open would read in Windows' ANSI code page. The samples are
// the data chunk's, as far as the file holds them.
void SignalSource::LoadWav(const std::string& path) {
  const std::vector<std::uint8_t> file =
      runtime::ReadFileBytes(path).value_or(std::vector<std::uint8_t>{});
  // Stays an error until whole frames are loaded, so an unreadable or empty file fails too.
  status_ = MMSYSERR_ERROR;
  const std::optional<formats::WaveLayout> wave = formats::ReadWaveLayout(file);
  if (!wave) return;
  PcmLayout s;
  if (ParseFormat(*reinterpret_cast<const WAVEFORMATEX*>(wave->formatRecord.data()), s) !=
          MMSYSERR_NOERROR ||
      !(s == layout_)) {
    status_ = WAVERR_BADFORMAT;
    return;
  }
  const std::uint64_t present = file.size() > wave->dataAt ? file.size() - wave->dataAt : 0;
  const std::uint64_t bytes = std::min(wave->dataBytes, present);
  wav_.assign(file.begin() + wave->dataAt, file.begin() + wave->dataAt + bytes);
  // Cuts off a partial last frame, as Render copies whole ones: 10 bytes of 4-byte frames keep 8.
  wav_.resize(wav_.size() / layout_.blockAlign * layout_.blockAlign);
  if (!wav_.empty()) status_ = MMSYSERR_NOERROR;
}

void SignalSource::RenderSine(std::uint64_t frame, std::uint8_t* out) const {
  // The phase comes from the absolute frame number, so separate reads join without a jump: 1000 Hz
  // at a rate of 48000 peaks at frame 12.
  const double phase = 2.0 * std::numbers::pi * source_.frequency *
                       static_cast<double>(frame) / layout_.rate;
  const double v = source_.amplitude * std::sin(phase);
  const unsigned bytes = layout_.containerBits / 8;
  for (unsigned c = 0; c < layout_.channels; ++c) WriteSample(out + c * bytes, layout_, v);
}

void SignalSource::Render(std::uint64_t first, std::uint64_t count, std::uint8_t* out) const {
  const unsigned align = layout_.blockAlign;
  for (std::uint64_t i = 0; i < count; ++i, out += align) {
    const std::uint64_t n = first + i;
    switch (source_.kind) {
      case SourceKind::Ramp:
        std::memset(out, 0, align);
        // Frame 300 in 2-byte frames is 2C 01; frames wider than 4 bytes keep zeros after the
        // counter.
        WriteLe(out, static_cast<std::uint32_t>(n), std::min(align, 4u));
        break;
      case SourceKind::Sine:
        RenderSine(n, out);
        break;
      case SourceKind::Silence:
        std::memset(out, SilenceByte(layout_), align);
        break;
      case SourceKind::WavFile:
        // Loops the file: with 4 frames loaded, frame 10 is frame 2.
        std::memcpy(out, &wav_[(n % (wav_.size() / align)) * align], align);
        break;
    }
  }
}

}  // namespace audio::virt
