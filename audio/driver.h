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
// - Offer its wave devices as a CaptureDevice and a PlaybackDevice: start, stop and
//   non-blocking reads and writes of whole frames, with a wait for room or a wake-up where its
//   device gives one. It runs no thread for them: the front's one capture loop
//   (audio/capture_loop.h) and one playback loop (audio/playback_loop.h) call a device from
//   their own thread, and only Interrupt from any other. How many frames a read or a write
//   moves, and how long the loop may rest between them, is each driver's to choose and to
//   state once, beside its constants, in the device's Shape.
// - MIDI: run the stream on a loop of its own where the platform wants one (a synthesizer of the
//   platform's, messages as they fall due), calling MidiSource::Render (a device rendering a
//   long period calls it in steps of about 10 ms, with WaitForEvents between); a driver without
//   one renders through synth::OpenMidi over its own PlaybackDevice.
// - When its device fails, say so (Lost, false) once, and from then on nothing is asked of it.
// - A driver whose devices do not run in real time says so by the Clock it names: the loops
//   count their rests and time-outs on it.
//
// What the loops do, the same for every driver:
// - Capture Start: frames captured from the call on go to CaptureSink::Deliver, then, holding
//   no lock, CaptureSink::HandOver (the caller hears of the buffers filled from the loop's
//   thread itself, without a thread more waking for them). A device is never read for more than
//   the sink keeps (Spare): what it holds beyond waits in the device.
// - Capture Stop (a stop or a pause of input): returns once everything the device captured up to
//   the call, including what it still had in transit, has been delivered and handed over, and
//   nothing after it is. A device that runs through stops keeps running and what it captures
//   until the next Start is dropped; the next Start continues from the very frame of the call.
//   Any other is halted and begun afresh at the next Start.
// - Playback: the source's frames go to the device a period at a time; Played reports, in
//   order, what has left the device. A partial frame waits for its rest and never plays alone.
// - Pause: the front's source gives nothing while paused; the loop lets the device play out what
//   it holds, and the device rests once it is empty.
// - Reset (OutputStream::Flush): the device drops what it holds unplayed (all that it has not
//   already handed on, as the virtual one has), and the call returns once it holds nothing of
//   what was pulled before the call (bounded by kFlushLimit).
// - Close: the loop's destructor ends its thread; no sink, source or device call after it.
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
  // bytes kept; the rest (beyond the backlog) is dropped, which the capture loop, reading no
  // more than Spare, never asks. The notices of the buffers filled wait for HandOver.
  virtual std::size_t Deliver(const std::uint8_t* data, std::size_t bytes) = 0;
  // Sends the caller the notices of what Deliver filled, on the calling capture loop's thread,
  // which holds no lock of its own: the caller's thread then wakes once for a round of buffers.
  virtual void HandOver() = 0;
  // Bytes the queued buffers can take now (whole frames): the most a device that waits for
  // buffers (CaptureDevice::Shape::waitsForBuffers) is read for.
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

// A reset waits this long at most for the playback loop to drop what its device holds.
inline constexpr std::chrono::seconds kFlushLimit{2};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Drops what the device holds but has not played (a reset), and returns once the device
  // holds nothing of what was pulled before the call: what is pulled after it plays whole, and
  // is never dropped with what came before. A loop thread that does not answer within
  // kFlushLimit (or has ended) is not waited for.
  // Thread safety: from the front's calls, never from the loop's thread.
  virtual void Flush() = 0;
};

class MidiOutput {
 public:
  virtual ~MidiOutput() = default;
  // Drops the sound rendered but not yet heard: the music was stopped in its course.
  virtual void Flush() {}
};

// A driver's capture device, driven by the capture loop from its thread.
class CaptureDevice {
 public:
  struct Shape {
    std::size_t periodFrames = 0;  // the fragment the device hands over: the shortest rest
    std::size_t readFrames = 0;    // the most one read takes: the longest rest
    std::size_t bufferFrames = 0;  // what it holds before it loses input
    // Kept running while input is stopped (what it captures then is dropped), because beginning
    // afresh would lose the first moments; otherwise halted at a stop and begun at the start.
    bool runsThroughStops = false;
    // Read for no more than the queued buffers take (CaptureSink::Room), never into the front's
    // backlog: what they cannot take waits in the device, which holds it for its consumer.
    bool waitsForBuffers = false;
    // For the loss meter (audio/capture_loss.h): its name in a report, the lag taken for
    // jitter and the frames a lag must hold through before it counts as lost.
    const char* name = "wave-in";
    std::uint64_t lossTolerance = 0;
    std::uint64_t lossSettle = 0;
  };
  enum class Read { Ok, Overran, Suspended, Lost };

  virtual ~CaptureDevice() = default;
  virtual const Shape& GetShape() const = 0;
  // Starts capturing afresh: what it held before is gone. False when the device is gone.
  virtual bool Begin() = 0;
  // Stops and drops what it holds (a device that does not run through stops).
  virtual void Halt() {}
  // At most `frames` of what it holds now into `dst`, never waiting: `got` frames read and
  // `waiting` frames still held after them. Overran and Suspended: input was broken off, and
  // the next round Begins again; Lost: the device is gone (it has said why).
  virtual Read ReadFrames(std::uint8_t* dst, std::size_t frames, std::size_t& got,
                          std::size_t& waiting) = 0;
  // Frames captured by now that it has yet to make readable (a sound server's fragment).
  virtual std::uint64_t InTransit() { return 0; }
  // Where its capture stands by its clock, in frames since an origin of its own.
  virtual std::uint64_t ClockFrames() = 0;
};

// A driver's playback device, driven by the playback loop from its thread.
class PlaybackDevice {
 public:
  struct Shape {
    std::size_t periodFrames = 0;  // what the loop pulls and writes at a time
    const char* threadName = "wave-out";
  };

  virtual ~PlaybackDevice() = default;
  virtual const Shape& GetShape() const = 0;
  // Takes up to `frames` of `src`, never waiting: `written` frames (0 when it has no room).
  // False when the device is gone (it has said why).
  virtual bool Write(const std::uint8_t* src, std::size_t frames, std::size_t& written) = 0;
  // Sleeps until it has room, Interrupt is called or a time-out of its own passes; false when
  // the device is gone.
  virtual bool WaitForRoom() = 0;
  // From any thread: ends a WaitForRoom now, or the next one at once.
  virtual void Interrupt() = 0;
  // Drops what it holds unplayed and takes new frames at once (a reset).
  virtual void Drop() = 0;
  // Frames written but not yet played, as far as it can tell.
  virtual std::uint64_t Held() = 0;
  // Nothing more to write for now: lets what it holds play out (a device that waits for a
  // fuller buffer starts); true while some is still held.
  virtual bool PlayOut() = 0;
  // Empty for a while: it may close to stop waking anyone.
  virtual void Rest() {}
  // Something to play after PlayOut emptied it or after Rest; false when the device is gone.
  virtual bool Resume() { return true; }
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual UINT InputDeviceCount() = 0;
  virtual UINT OutputDeviceCount() = 0;
  virtual MMRESULT QueryInput(const PcmLayout& layout) = 0;
  virtual MMRESULT OpenInput(const PcmLayout& layout, std::unique_ptr<CaptureDevice>& device) = 0;
  virtual MMRESULT QueryOutput(const PcmLayout& layout) = 0;
  // The playback device for `layout`, which the playback loop (audio/playback_loop.h) drives.
  virtual MMRESULT OpenOutput(const PcmLayout& layout, std::unique_ptr<PlaybackDevice>& device) = 0;
  virtual MMRESULT OpenMidi(MidiSource& source, std::unique_ptr<MidiOutput>& output) = 0;
  // The clock its devices run on, which callers' time-outs about them read.
  virtual const DeviceClock& Clock() const { return SteadyDeviceClock(); }
};

}  // namespace audio
