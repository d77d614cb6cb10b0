// Arbitrary bytes as a Standard MIDI File: the load, then every buffer filled to the end, and
// a looping fill for as many buffers again.
#include <cstddef>
#include <cstdint>

#include "player/midi_sequence.h"

namespace {

constexpr int kBufferLimit = 1 << 20;

int FillToTheEnd(player::MidiSequence& sequence, bool loop, int limit) {
  player::MidiBuffer buffer;
  buffer.Allocate();
  sequence.ClearReaderFlags();
  int filled = 0;
  for (; filled < limit; ++filled) {
    buffer.Refresh();
    if (sequence.FillBuffer(buffer, loop) != player::MidiSequence::Fill::Filled) break;
    if (buffer.used > buffer.capacity || buffer.used % player::kStreamEventBytes != 0)
      __builtin_trap();
  }
  return filled;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  player::MidiSequence sequence;
  if (!sequence.Parse({data, size})) return 0;
  const int buffers = FillToTheEnd(sequence, false, kBufferLimit);
  if (buffers >= kBufferLimit) __builtin_trap();  // a file that never ends
  sequence.Rewind();
  FillToTheEnd(sequence, true, buffers + 4);
  return 0;
}
