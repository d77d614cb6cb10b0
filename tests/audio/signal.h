// Measures of captured 16-bit interleaved sound, to check a tone by frequency and level.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace audio_test {

// Channel `channel` of 16-bit frames, as -1..1.
inline std::vector<double> Channel(const std::vector<char>& bytes, unsigned channels,
                                   unsigned channel) {
  std::vector<double> out;
  for (std::size_t i = 2 * channel; i + 2 <= bytes.size(); i += 2 * channels) {
    std::int16_t s;
    std::memcpy(&s, &bytes[i], 2);
    out.push_back(s / 32768.0);
  }
  return out;
}

inline double Rms(const std::vector<double>& x, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += x[i] * x[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// Frequency from the rising zero crossings between `from` and `to`, with linear
// interpolation at both ends of the count.
inline double Frequency(const std::vector<double>& x, std::size_t from, std::size_t to,
                        double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// The first frame from which a `window` of frames has an RMS above `threshold`.
inline std::size_t Onset(const std::vector<double>& x, double threshold, std::size_t window) {
  for (std::size_t i = 0; i + window <= x.size(); i += window / 2) {
    if (Rms(x, i, i + window) > threshold) return i;
  }
  return x.size();
}

}  // namespace audio_test
