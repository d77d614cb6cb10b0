// The device-call contract as a table of call sequences, run against whichever driver the
// test executable installed (the virtual one, or ALSA on the sound server's null sink), and on
// Windows' own winmm, where a case may be marked as differing by design.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "audio/device_types.h"

namespace audio_test {

enum class Op {
  Open,         // the device, on the mapper, with the notice log as callback
  Prepare,      // header arg
  Unprepare,    // header arg
  Queue,        // header arg: waveInAddBuffer, waveOutWrite or midiStreamOut
  Start,        // waveInStart, waveOutRestart, midiStreamRestart
  Stop,         // waveInStop, waveOutPause, midiStreamStop
  Reset,        // waveInReset, waveOutReset, midiOutReset
  Close,
  Pass,         // arg ms of device time, multiplied by the runner's slack, pass
  WaitDone,     // until arg headers have come back
  ResetInside,  // the next done notice calls Reset from inside the notice
  QueueInside,  // the next done notice queues header arg from inside the notice
  BadHandle,    // Start on a handle that was never opened
  ShortHeader,  // Prepare header arg with a record size one byte short
  Returned,     // exactly arg headers have come back so far
};

enum class Kind { WaveIn, WaveOut, Midi };

struct Step {
  Op op;
  int arg = 0;
  audio::MMRESULT expect = audio::MMSYSERR_NOERROR;
};

// How a header ends a case.
enum class End {
  Full,          // came back done, holding its whole length (input) or played (output, MIDI)
  Partial,       // came back done holding some bytes, fewer than its length (input)
  Empty,         // came back done holding nothing (input)
  Done,          // came back done, whatever it holds
  Queued,        // still queued (never came back)
  QueuedOrFull,  // still queued, or came back as Full (in a mark for the real winmm only)
  Idle,          // was never queued
};

// One step that returns something else on the real winmm: every step equal to `step`.
struct StepDiffers {
  Step step;
  audio::MMRESULT instead;
};

// What Windows' own winmm does where our front is stricter by design, the column that Wine's
// conformance tests write as broken(). There the case holds to these instead, and our front to
// the case: a front that came to agree with the real winmm fails on our drivers, a real winmm
// that came to agree with ours fails here, except where a mark only widens a choice.
struct DiffersOnRealWinmm {
  std::string why;  // empty: the real winmm holds to the case as it stands
  std::vector<StepDiffers> steps = {};
  std::vector<End> ends = {};  // empty: the case's own
  std::optional<audio::MMRESULT> insideExpect = {};
};

struct ContractCase {
  std::string name;
  Kind kind;
  std::vector<audio::DWORD> sizes;  // bytes per header; MIDI: events of 1 tick each
  std::vector<Step> steps;
  std::vector<End> ends;            // per header, after the steps
  audio::MMRESULT insideExpect = audio::MMSYSERR_NOERROR;  // of the call inside a notice
  DiffersOnRealWinmm realWinmm = {};
};

const std::vector<ContractCase>& ContractCases();

// Whose calls a case runs on. Ours never calls back on the caller's thread. The real winmm
// sends the open and close notices from inside the open and close calls, on the caller's
// thread, and may send those of the buffers a stop or reset hands back from inside that call.
enum class Front { Ours, RealWinmm };

// Returns once a span of the device's own time has passed.
using PassDeviceTime = void (*)(std::chrono::milliseconds span);

// Runs one case; returns "" when it held, else a sentence saying what went wrong.
// `slack` multiplies every Pass (a real device needs longer than the virtual one); `pass` waits
// on the clock of a device that does not run in real time, which a sleep does for the others.
std::string RunContract(const ContractCase& c, double slack, Front front = Front::Ours,
                        PassDeviceTime pass = nullptr);

// Whether a MIDI stream opens here: Wine has no MIDI device without an ALSA sequencer.
bool MidiDeviceOpens();

std::ostream& operator<<(std::ostream& os, const ContractCase& c);

}  // namespace audio_test
