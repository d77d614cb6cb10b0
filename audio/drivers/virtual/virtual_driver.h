// The virtual driver: a real driver behind the device calls, with wave devices that the front's
// loops drive, a MIDI device thread of its own and a clock that a test can scale, for tests and
// benchmarks only: it lives in the audio_virtual target, which the program does not link. A test
// process puts it behind the device calls with Install() (audio/virtual_install.h) before the
// first device call.
//
// Input: the device produces frames from a signal source at the format's rate on its clock.
// Source frames are counted from the input's first start; time passes while input is
// stopped too, so frames of a paused time are never delivered.
// Output: everything written is captured in memory with the device sample position at which it
// started to play. MIDI: the stream device runs the same event scheduler as the real one, but sends
// each message to a log with its sample position (at audio::kMidiRate) instead of a synthesizer.
//
// Details callers may rely on:
// - Output buffers two periods (20 ms) ahead of its clock; a block comes back once its last
//   frame has played. Blocks written back to back show as one OutputBlock.
// - MIDI positions are those of the stream's timeline: it runs only while the stream plays
//   and has an event to wait for, so they are exact whatever the clock scale. midiStreamStop
//   and midiOutReset log all-notes-off (0xB0 | channel, 123) on all 16 channels.
// - Withheld buffers stay queued through stop and reset, and come back at close: nothing is
//   held by a closed device.
// - VanishInputAfter is used up by the device that vanishes; a device opened later works.
//
// Thread safety: every function may be called from any thread; readers return snapshots.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/device_faults.h"
#include "audio/device_types.h"
#include "audio/driver.h"

namespace audio::virt {

enum class SourceKind {
  Ramp,     // frame n holds the low nBlockAlign bytes of uint32 n, little-endian
  Sine,     // frequency and amplitude (0..1 of full scale) on every channel
  Silence,  // the format's silence (0x80 for 8-bit)
  WavFile,  // the samples of a PCM WAV file, looped; must match the opened format
};

struct InputSource {
  SourceKind kind = SourceKind::Ramp;
  double frequency = 1000.0;
  double amplitude = 0.5;
  std::string path;
};


// A run of source frames that the input device delivered while input was started.
struct FrameRun {
  std::uint64_t first;  // source frame index
  std::uint64_t count;
};

struct OutputBlock {
  std::uint64_t samplePosition;  // device frame at which the block started to play
  std::vector<std::uint8_t> bytes;
};

// What one opened output device played, from waveOutOpen to waveOutClose.
struct OutputLog {
  WAVEFORMATEX format;
  std::vector<OutputBlock> blocks;  // in the order they were played
  bool closed;
};

struct MidiLogEntry {
  std::uint64_t samplePosition;  // counted from the first midiStreamRestart of the stream
  DWORD message;                 // status | data1 << 8 | data2 << 16
};

// A new driver over the one virtual device state, and the fault hooks of that state
// (audio/device_faults.h).
std::unique_ptr<Driver> MakeDriver();
DeviceFaults& Faults();

// Back to the defaults: ramp source, real-time clock, no faults, logs cleared. Devices still
// open stay open.
void Reset();

void SetInputSource(const InputSource& source);
// 1.0 is real time; 100.0 runs a hundred times faster. Applies to every device, and to the
// engines' time-outs about a device, which read the device clock (audio/device_clock.h).
void SetClockScale(double scale);

// The next `times` calls of `call` after `after` successful ones return `code`
// (times < 0: for ever).
void FailCall(DeviceCall call, MMRESULT code, int after = 0, int times = -1);
void ClearFaults();

// Output and MIDI devices keep the buffers they are given instead of returning them.
void WithholdOutputBuffers(bool withhold);
void WithholdMidiBuffers(bool withhold);
// The input device vanishes once it has delivered `frames` frames since its open (0: now, if
// one is open): queued buffers come back with what they hold, later calls fail except close.
void VanishInputAfter(std::uint64_t frames);
// The consumer side stalls: the input device stops giving frames for `ms` of device
// time, and the frames of that time are lost, as through a sound server's plugin.
void StallInput(std::uint32_t ms);
// How long captured frames wait in the input device for a consumer that has no buffer queued
// yet before the oldest are lost, in ms of device time; 0 holds them for as long as it takes,
// so that a scaled clock cannot outrun the consumer. 250 after Reset.
void SetInputBacklog(std::uint32_t ms);

std::vector<FrameRun> InputRuns();        // of the input device opened last
std::vector<OutputLog> OutputLogs();  // every output device since Reset, in open order
std::vector<MidiLogEntry> MidiLog();       // every message since Reset
int OpenDeviceCount();                    // devices of any kind now open

}  // namespace audio::virt
