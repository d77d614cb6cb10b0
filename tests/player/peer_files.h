// WAV files that other programs write (sox, ffmpeg, Python's wave module), made afresh by each
// run, and what ffprobe and ffmpeg read in them.
#pragma once

#include <cctype>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "test_support.h"

namespace player::testing {

// Runs `command` through the shell and returns its output without the trailing line end.
inline std::string Shell(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  std::string out;
  char chunk[512];
  while (pipe && std::fgets(chunk, sizeof chunk, pipe.get())) out += chunk;
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

// ffprobe's view of a file's first stream.
struct Probe {
  std::string codec;  // "pcm_s24le", "pcm_f32le", ...
  unsigned rate = 0;
  unsigned channels = 0;
  unsigned bits = 0;
  bool Float() const { return codec.rfind("pcm_f", 0) == 0; }
};

inline Probe ProbeFile(const std::string& path) {
  std::istringstream line(Shell("ffprobe -v error -show_entries "
                                "stream=codec_name,sample_rate,channels,bits_per_sample "
                                "-of csv=p=0 '" + path + "'"));
  Probe p;
  char comma;
  std::getline(line, p.codec, ',');
  line >> p.rate >> comma >> p.channels >> comma >> p.bits;
  return p;
}

inline std::string Describe(const Probe& p) {
  return p.codec + ", " + std::to_string(p.rate) + " Hz, " + std::to_string(p.channels) +
         " channels, " + std::to_string(p.bits) + " bits";
}

// The sample bytes as ffmpeg decodes them: its raw muxer of the file's own codec.
inline Bytes DecodedSamples(const std::string& path, const Probe& probe) {
  const std::string raw = path + ".raw";
  Shell("ffmpeg -v error -y -i '" + path + "' -c:a copy -f " + probe.codec.substr(4) + " '" +
        raw + "'");
  return lingyin_test::ReadFile(raw);
}

// ffmpeg's 16-bit stereo file of a 1 kHz tone: a 78-byte header (a LIST chunk before "data").
inline constexpr std::size_t kFfmpegHeaderBytes = 78;

inline Bytes FfmpegTone(const std::string& path, double seconds) {
  Shell("ffmpeg -v error -y -f lavfi -i sine=f=1000:d=" + std::to_string(seconds) +
        ":r=44100 -ac 2 -c:a pcm_s16le '" + path + "'");
  return lingyin_test::ReadFile(path);
}

}  // namespace player::testing
