// The device-call contract as a table of call sequences, run against whichever driver the
// test executable installed (the virtual one, or ALSA on the sound server's null sink).
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "audio/mmsystem.h"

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
  Sleep,        // arg ms, multiplied by the runner's slack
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
  Full,     // came back done, holding its whole length (input) or played (output, MIDI)
  Partial,  // came back done holding some bytes, fewer than its length (input)
  Empty,    // came back done holding nothing (input)
  Done,     // came back done, whatever it holds
  Queued,   // still queued (never came back)
  Idle,     // was never queued
};

struct ContractCase {
  std::string name;
  Kind kind;
  std::vector<audio::DWORD> sizes;  // bytes per header; MIDI: events of 1 tick each
  std::vector<Step> steps;
  std::vector<End> ends;            // per header, after the steps
  audio::MMRESULT insideExpect = audio::MMSYSERR_NOERROR;  // of the call inside a notice
};

const std::vector<ContractCase>& ContractCases();

// Runs one case; returns "" when it held, else a sentence saying what went wrong.
// `slack` multiplies every Sleep (a real device needs longer than the virtual one).
std::string RunContract(const ContractCase& c, double slack);

std::ostream& operator<<(std::ostream& os, const ContractCase& c);

}  // namespace audio_test
