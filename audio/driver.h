// The contract between the device calls (audio/device_calls.cpp, "the front") and a driver.
//
// Already checked by the front before a driver is asked anything:
// - the handle is live, the header record has its full size, the call is not made from inside
//   a notice, the device has not failed;
// - the format record is consistent (audio/format.h): one of the accepted sample kinds, 1 to 8
//   channels, a rate above 0, block align = channels x container bytes;
// - header states (prepared, queued, done) and the buffer queues: the front owns every header.
//   A driver never sees a header; it moves bytes between its device and the front.
//
// What each driver must still do:
// - Query and open: answer whether its device takes the format, and refuse it with
//   WAVERR_BADFORMAT when not; when there is no device, fail with an error code at once. An
//   open or query never blocks for long.
// - Run every stream on a device thread of its own that moves frames as seldom as it can
//   without losing any or making a stop wait; how often is each driver's to choose, and to
//   state once, beside its constants:
//   capture calls CaptureSink::Deliver with whole frames and then, holding no lock of its own,
//   CaptureSink::HandOver (the caller hears of the buffers filled from the device thread
//   itself, without a thread more waking for them), playback calls PlaybackSource::Pull
//   and reports what has left the device through Played, MIDI calls MidiSource::Render (a
//   device rendering a long period calls it in steps of about 10 ms, with WaitForEvents between).
// - Never call a sink or source from a caller's thread. A stream may hold its own lock while
//   calling its sink or source (that is how Stop waits for a delivery in progress): the front
//   never holds its state lock while calling into a stream.
// - When its device fails while running, call DeviceLost once, and from then on nothing else.
// - The stream's destructor stops its device thread: no sink or source call after it returns.
// - A driver whose devices do not run in real time says so by the Clock it names.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/device_clock.h"
#include "audio/device_types.h"

namespace audio {

// A checked, decoded format record.
struct PcmLayout {
  enum class Sample { Int, Float };
  Sample sample = Sample::Int;
  unsigned channels = 0;
  unsigned rate = 0;
  unsigned containerBits = 0;  // 8 (unsigned), 16, 24 (packed), 32, or 32/64 float
  unsigned validBits = 0;      // below containerBits only for WAVE_FORMAT_EXTENSIBLE
  unsigned blockAlign = 0;
  friend bool operator==(const PcmLayout&, const PcmLayout&) = default;
};

// The rate at which MIDI streams are rendered and positions are counted.
inline constexpr std::uint32_t kMidiRate = 44100;

// The front's side of a capture stream.
class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  // Whole frames captured just now. They go into the queued buffers; what those cannot take
  // waits in a backlog of a few seconds, in order, for the next buffers queued. Returns the
  // bytes kept; the rest (beyond the backlog) is dropped, and the driver reports it lost.
  // The notices of the buffers filled wait for HandOver.
  virtual std::size_t Deliver(const std::uint8_t* data, std::size_t bytes) = 0;
  // Sends the caller the notices of what Deliver filled, on the calling device thread, which
  // holds no lock of its own: the caller's thread then wakes once for a round of buffers.
  virtual void HandOver() = 0;
  // Bytes the queued buffers can take now (whole frames): a driver that holds frames itself
  // until a buffer is queued reads no more than that.
  virtual std::size_t Room() = 0;
  // Bytes Deliver keeps now (whole frames): the queued buffers' room and the backlog's.
  virtual std::size_t Spare() = 0;
  virtual void DeviceLost() = 0;
};

// The front's side of a playback stream.
class PlaybackSource {
 public:
  virtual ~PlaybackSource() = default;
  // Up to `bytes` (whole frames) to play next; 0 when nothing is to be played now. What was
  // written may end inside a frame: the driver keeps such a partial frame until the rest
  // follows, never plays it alone, and drops it at a Flush, counting it as played then.
  virtual std::size_t Pull(std::uint8_t* dst, std::size_t bytes) = 0;
  // Of all bytes pulled so far, `bytes` have been played (whole frames only).
  virtual void Played(std::uint64_t bytes) = 0;
  // Waits until something can be pulled, the time passes, or Wake is called.
  virtual void WaitForData(std::chrono::milliseconds timeout) = 0;
  virtual void Wake() = 0;
  virtual void DeviceLost() = 0;
};

// One step of a MIDI stream: a message, or silence on every channel.
struct MidiAction {
  std::uint32_t offset;    // frame within the rendered chunk
  std::uint64_t position;  // stream position in frames at kMidiRate
  DWORD message;           // status | data1 << 8 | data2 << 16; unused for AllNotesOff
  bool allNotesOff;
};

// The front's side of a MIDI stream.
class MidiSource {
 public:
  virtual ~MidiSource() = default;
  // Advances the stream by `frames` at kMidiRate and appends what falls due in them.
  // Returns false while the stream is paused or stopped.
  virtual bool Render(std::uint32_t frames, std::vector<MidiAction>& out) = 0;
  // Waits until the stream plays or has something to say, the time passes, or Wake is called:
  // a device may rest while its stream is paused and silent.
  virtual void WaitForActivity(std::chrono::milliseconds timeout) = 0;
  // While the stream plays with nothing queued, waits up to `timeout` for a refill: a device
  // that renders a period in several steps lets the caller refill between them.
  virtual void WaitForEvents(std::chrono::microseconds timeout) = 0;
  virtual void Wake() = 0;
  virtual void DeviceLost() = 0;
};

class InputStream {
 public:
  virtual ~InputStream() = default;
  // After Stop returns, Deliver is not called until the next Start.
  virtual MMRESULT Start() = 0;
  virtual MMRESULT Stop() = 0;
};

// A reset waits this long at most for a device thread to drop what its device holds.
inline constexpr std::chrono::seconds kFlushLimit{2};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Drops what the device holds but has not played (a reset), and returns once the device
  // holds nothing of what was pulled before the call: what is pulled after it plays whole, and
  // is never dropped with what came before. A device thread that does not answer within
  // kFlushLimit (or has ended) is not waited for.
  // Thread safety: from the front's calls, never from the device thread.
  virtual void Flush() = 0;
};

class MidiOutput {
 public:
  virtual ~MidiOutput() = default;
  // Drops the sound rendered but not yet heard: the music was stopped in its course.
  virtual void Flush() {}
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual UINT InputDeviceCount() = 0;
  virtual UINT OutputDeviceCount() = 0;
  virtual MMRESULT QueryInput(const PcmLayout& layout) = 0;
  virtual MMRESULT OpenInput(const PcmLayout& layout, CaptureSink& sink,
                             std::unique_ptr<InputStream>& stream) = 0;
  virtual MMRESULT QueryOutput(const PcmLayout& layout) = 0;
  virtual MMRESULT OpenOutput(const PcmLayout& layout, PlaybackSource& source,
                              std::unique_ptr<OutputStream>& stream) = 0;
  virtual MMRESULT OpenMidi(MidiSource& source, std::unique_ptr<MidiOutput>& output) = 0;
  // The clock its devices run on, which callers' time-outs about them read.
  virtual const DeviceClock& Clock() const { return SteadyDeviceClock(); }
};

}  // namespace audio
