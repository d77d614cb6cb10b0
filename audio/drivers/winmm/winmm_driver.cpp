// Our front over Windows' own winmm. Each wave stream keeps a ring of its own headers at the
// real device, which the front's capture and playback loops read and fill; MIDI goes out on a
// thread of its own. The front's headers, notices and rules stay exactly as on Linux.
//
// Windows' mmsystem.h defines our constants' names as macros of the same values, which then
// stand for ours (audio/device_types.h), so the two may come in either order. Everything of
// Windows' is named with a leading :: here.
#include "audio/drivers/winmm/winmm_driver.h"

#include <windows.h>
#include <mmreg.h>
#include <mmsystem.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace audio::winmm {
namespace {

// Capture moves 10 ms at a time, with a third of a second of headers at the device so that a
// consumer late now and then loses nothing. Playback moves 100 ms at a time, four deep: 0.4 s
// at the device, which a reset drops at once.
constexpr unsigned kCaptureBuffersPerSecond = 100;
constexpr unsigned kCaptureBuffers = 32;
constexpr unsigned kPlaybackBuffersPerSecond = 10;
constexpr unsigned kPlaybackBuffers = 4;
constexpr DWORD kWaitMs = 50;
constexpr auto kIdleWait = std::chrono::milliseconds(250);
constexpr std::uint32_t kMidiChunkFrames = kMidiRate / 100;

// The extensible record's subformats: the format tag in the GUID of the audio media subtypes.
constexpr ::GUID SubFormat(::WORD tag) {
  return {tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

void LogError(const char* call, ::MMRESULT r) {
  std::fprintf(stderr, "winmm: %s failed: %s (%u)\n", call, ErrorText(r), static_cast<unsigned>(r));
}

void NameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

// The format record for a checked layout: the plain record where it says all, the extensible
// one for more than two channels, 24 bits or fewer valid bits than the container has.
class Format {
 public:
  explicit Format(const PcmLayout& l) {
    ::WAVEFORMATEX& f = record_.Format;
    const bool plain = l.channels <= 2 && l.validBits == l.containerBits &&
                       (l.sample == PcmLayout::Sample::Float || l.containerBits != 24);
    f.wFormatTag = plain ? (l.sample == PcmLayout::Sample::Float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM)
                         : WAVE_FORMAT_EXTENSIBLE;
    f.nChannels = static_cast<::WORD>(l.channels);
    f.nSamplesPerSec = l.rate;
    f.nAvgBytesPerSec = l.rate * l.blockAlign;
    f.nBlockAlign = static_cast<::WORD>(l.blockAlign);
    f.wBitsPerSample = static_cast<::WORD>(l.containerBits);
    f.cbSize = plain ? 0 : sizeof(record_) - sizeof(::WAVEFORMATEX);
    record_.Samples.wValidBitsPerSample = static_cast<::WORD>(l.validBits);
    record_.dwChannelMask = l.channels >= 32 ? 0xFFFFFFFFu : (1u << l.channels) - 1;
    record_.SubFormat = SubFormat(l.sample == PcmLayout::Sample::Float ? WAVE_FORMAT_IEEE_FLOAT
                                                                        : WAVE_FORMAT_PCM);
  }
  const ::WAVEFORMATEX* Get() const { return &record_.Format; }

 private:
  ::WAVEFORMATEXTENSIBLE record_{};
};

// A header of ours at the real device and the bytes behind it.
struct DeviceBuffer {
  ::WAVEHDR header{};
  std::vector<char> bytes;
  std::size_t taken = 0;  // capture: bytes of a returned header already delivered
  bool queued = false;    // at the device, not yet seen back
};

bool IsDone(const ::WAVEHDR& h) {
  // The device thread of winmm sets the flag before it signals the event.
  return (reinterpret_cast<const volatile ::WAVEHDR&>(h).dwFlags & WHDR_DONE) != 0;
}

class Event {
 public:
  Event() : h_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~Event() {
    if (h_) ::CloseHandle(h_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ::HANDLE Get() const { return h_; }
  void Set() { ::SetEvent(h_); }

 private:
  ::HANDLE h_;
};

// Waits for the device's event or our own wake-up.
void WaitFor(const Event& device, const Event& wake, DWORD ms) {
  const ::HANDLE both[] = {device.Get(), wake.Get()};
  ::WaitForMultipleObjects(2, both, FALSE, ms);
}

// Capture

// A ring of headers at the real device, read by the front's capture loop in ring order: each
// header goes back to the device once its frames are taken.
class WinmmInput final : public CaptureDevice {
 public:
  static MMRESULT Open(const PcmLayout& layout, std::unique_ptr<CaptureDevice>& device) {
    auto input = std::unique_ptr<WinmmInput>(new WinmmInput(layout));
    const Format format(layout);
    ::MMRESULT r = ::waveInOpen(&input->device_, WAVE_MAPPER, format.Get(), 0, 0, CALLBACK_NULL);
    if (r != MMSYSERR_NOERROR) {
      input->device_ = nullptr;  // nothing to close
      return r;
    }
    if ((r = input->PrepareAll()) != MMSYSERR_NOERROR) return r;
    device = std::move(input);
    return MMSYSERR_NOERROR;
  }

  ~WinmmInput() override {
    if (!device_) return;
    ::waveInReset(device_);
    for (DeviceBuffer& b : buffers_) {
      if (b.header.dwFlags & WHDR_PREPARED) ::waveInUnprepareHeader(device_, &b.header, sizeof b.header);
    }
    ::waveInClose(device_);
  }

  const Shape& GetShape() const override { return shape_; }

  bool Begin() override {
    consumed_ = 0;
    if (!QueueAll()) return false;
    if (::MMRESULT r = ::waveInStart(device_)) {
      LogError("waveInStart", r);
      return false;
    }
    return true;
  }

  // Drops what the device captured and takes every header back.
  void Halt() override {
    ::waveInReset(device_);
    for (DeviceBuffer& b : buffers_) b.queued = false;
  }

  Read ReadFrames(std::uint8_t* dst, std::size_t frames, std::size_t& got,
                  std::size_t& waiting) override {
    const std::size_t frame = layout_.blockAlign;
    got = 0;
    while (got < frames) {
      DeviceBuffer& b = buffers_[next_];
      if (!b.queued || !IsDone(b.header)) break;
      const std::size_t recorded = Recorded(b);
      const std::size_t n = std::min((frames - got) * frame, recorded - b.taken);
      std::memcpy(dst + got * frame, b.bytes.data() + b.taken, n);
      b.taken += n;
      got += n / frame;
      if (b.taken < recorded) break;
      consumed_ += recorded / frame;
      if (!Queue(b)) return Read::Lost;
      next_ = (next_ + 1) % buffers_.size();
    }
    waiting = Done(true) / frame;
    return Read::Ok;
  }

  // What the device has captured since it began but not yet returned in a header: the header
  // it is filling.
  std::uint64_t InTransit() override {
    ::MMTIME position{};
    position.wType = TIME_SAMPLES;
    if (::waveInGetPosition(device_, &position, sizeof position) != MMSYSERR_NOERROR ||
        position.wType != TIME_SAMPLES) return 0;
    const std::uint64_t returned = consumed_ + Done(false) / layout_.blockAlign;
    return position.u.sample > returned ? position.u.sample - returned : 0;
  }

  std::uint64_t ClockFrames() override {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * layout_.rate /
                                      1000000000u);
  }

 private:
  explicit WinmmInput(const PcmLayout& layout) : layout_(layout), shape_(ShapeOf(layout)) {
    buffers_.resize(kCaptureBuffers);
    for (DeviceBuffer& b : buffers_) b.bytes.resize(shape_.periodFrames * layout.blockAlign);
  }

  static Shape ShapeOf(const PcmLayout& layout) {
    Shape s;
    s.periodFrames = std::max<std::size_t>(1, layout.rate / kCaptureBuffersPerSecond);
    // A rest never outlasts a quarter of the ring: the device always has headers to fill.
    s.readFrames = s.periodFrames * kCaptureBuffers / 4;
    s.bufferFrames = s.periodFrames * kCaptureBuffers;
    s.runsThroughStops = false;
    s.name = "wave-in on winmm";
    // The device returns a header at a time, and a host under load returns them late.
    s.lossTolerance = 2 * s.periodFrames + layout.rate / 4;
    s.lossSettle = 2 * std::uint64_t{layout.rate};
    return s;
  }

  std::size_t Recorded(const DeviceBuffer& b) const {
    return b.header.dwBytesRecorded / layout_.blockAlign * layout_.blockAlign;
  }

  // Bytes in the done headers at the head of the ring: those not yet taken, or all they hold.
  std::size_t Done(bool untaken) const {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
      const DeviceBuffer& b = buffers_[(next_ + i) % buffers_.size()];
      if (!b.queued || !IsDone(b.header)) break;
      bytes += Recorded(b) - (untaken ? b.taken : 0);
    }
    return bytes;
  }

  MMRESULT PrepareAll() {
    for (DeviceBuffer& b : buffers_) {
      b.header.lpData = b.bytes.data();
      b.header.dwBufferLength = static_cast<::DWORD>(b.bytes.size());
      if (::MMRESULT r = ::waveInPrepareHeader(device_, &b.header, sizeof b.header)) return r;
    }
    return MMSYSERR_NOERROR;
  }

  // Every header of ours back at the device, in ring order; false when the device is gone.
  bool QueueAll() {
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
      DeviceBuffer& b = buffers_[(next_ + i) % buffers_.size()];
      if (!b.queued && !Queue(b)) return false;
    }
    return true;
  }

  bool Queue(DeviceBuffer& b) {
    b.taken = 0;
    b.queued = false;
    b.header.dwBytesRecorded = 0;
    b.header.dwFlags &= ~static_cast<::DWORD>(WHDR_DONE);
    if (::MMRESULT r = ::waveInAddBuffer(device_, &b.header, sizeof b.header)) {
      LogError("waveInAddBuffer", r);
      return false;
    }
    b.queued = true;
    return true;
  }

  const PcmLayout layout_;
  const Shape shape_;
  ::HWAVEIN device_ = nullptr;
  std::vector<DeviceBuffer> buffers_;
  std::size_t next_ = 0;        // the header to come back next
  std::uint64_t consumed_ = 0;  // frames of the headers taken and queued again since Begin
};

// Playback

class WinmmOutput final : public PlaybackDevice {
 public:
  static MMRESULT Open(const PcmLayout& layout, std::unique_ptr<PlaybackDevice>& device) {
    auto output = std::unique_ptr<WinmmOutput>(new WinmmOutput(layout));
    const Format format(layout);
    ::MMRESULT r = ::waveOutOpen(&output->device_, WAVE_MAPPER, format.Get(),
                                 reinterpret_cast<::DWORD_PTR>(output->deviceEvent_.Get()), 0,
                                 CALLBACK_EVENT);
    if (r != MMSYSERR_NOERROR) {
      output->device_ = nullptr;  // nothing to close
      return r;
    }
    for (DeviceBuffer& b : output->buffers_) {
      b.header.lpData = b.bytes.data();
      b.header.dwBufferLength = static_cast<::DWORD>(b.bytes.size());
      if ((r = ::waveOutPrepareHeader(output->device_, &b.header, sizeof b.header))) return r;
    }
    device = std::move(output);
    return MMSYSERR_NOERROR;
  }

  ~WinmmOutput() override {
    if (!device_) return;
    ::waveOutReset(device_);
    for (DeviceBuffer& b : buffers_) {
      if (b.header.dwFlags & WHDR_PREPARED) {
        b.header.dwBufferLength = static_cast<::DWORD>(b.bytes.size());
        ::waveOutUnprepareHeader(device_, &b.header, sizeof b.header);
      }
    }
    ::waveOutClose(device_);
  }

  const Shape& GetShape() const override { return shape_; }

  // Fills the next free header and queues it at the device.
  bool Write(const std::uint8_t* src, std::size_t frames, std::size_t& written) override {
    written = 0;
    Reap();
    DeviceBuffer& b = buffers_[(next_ + Queued()) % buffers_.size()];
    if (b.queued) return true;  // every header is at the device
    const std::size_t n = std::min(frames, b.bytes.size() / layout_.blockAlign);
    std::memcpy(b.bytes.data(), src, n * layout_.blockAlign);
    b.header.dwBufferLength = static_cast<::DWORD>(n * layout_.blockAlign);
    b.header.dwFlags &= ~static_cast<::DWORD>(WHDR_DONE);
    if (::MMRESULT r = ::waveOutWrite(device_, &b.header, sizeof b.header)) {
      LogError("waveOutWrite", r);
      return false;
    }
    b.queued = true;
    written = n;
    return true;
  }

  // Until a header comes back, or Interrupt.
  bool WaitForRoom() override {
    WaitFor(deviceEvent_, wake_, kWaitMs);
    return true;
  }

  void Interrupt() override { wake_.Set(); }

  // Every header comes back from the device at once.
  void Drop() override {
    ::waveOutReset(device_);
    for (DeviceBuffer& b : buffers_) b.queued = false;
  }

  std::uint64_t Held() override {
    Reap();
    std::uint64_t bytes = 0;
    for (const DeviceBuffer& b : buffers_) {
      if (b.queued) bytes += b.header.dwBufferLength;
    }
    return bytes / layout_.blockAlign;
  }

  bool PlayOut() override { return Held() > 0; }

 private:
  explicit WinmmOutput(const PcmLayout& layout)
      : layout_(layout),
        shape_{std::max<std::size_t>(1, layout.rate / kPlaybackBuffersPerSecond), "wave-out"} {
    buffers_.resize(kPlaybackBuffers);
    for (DeviceBuffer& b : buffers_) b.bytes.resize(shape_.periodFrames * layout.blockAlign);
  }

  // Takes back what the device has played, in order.
  void Reap() {
    while (buffers_[next_].queued && IsDone(buffers_[next_].header)) {
      buffers_[next_].queued = false;
      next_ = (next_ + 1) % buffers_.size();
    }
  }

  std::size_t Queued() const {
    std::size_t n = 0;
    while (n < buffers_.size() && buffers_[(next_ + n) % buffers_.size()].queued) ++n;
    return n;
  }

  const PcmLayout layout_;
  const Shape shape_;
  ::HWAVEOUT device_ = nullptr;
  Event deviceEvent_;
  Event wake_;
  // The loop's thread only, once it runs:
  std::vector<DeviceBuffer> buffers_;
  std::size_t next_ = 0;  // the header to come back next
};

// MIDI: the stream's messages go to the MIDI mapper as they fall due, 10 ms at a time; the
// mapper's synthesizer does the rest. Without a MIDI device the open fails at once: the mapper
// is not asked, because Wine's mapper, asked with no device behind it, now and then crashes or
// hangs in its own cleanup (about one open in forty under load).

class WinmmMidi final : public MidiOutput {
 public:
  static MMRESULT Open(MidiSource& source, std::unique_ptr<MidiOutput>& output) {
    ::HMIDISTRM stream = nullptr;
    ::UINT id = MIDI_MAPPER;
    if (::midiOutGetNumDevs() == 0) return MIDIERR_NODEVICE;
    if (::MMRESULT r = ::midiStreamOpen(&stream, &id, 1, 0, 0, CALLBACK_NULL)) return r;
    output = std::unique_ptr<MidiOutput>(new WinmmMidi(source, stream));
    return MMSYSERR_NOERROR;
  }

  ~WinmmMidi() override {
    quit_ = true;
    source_.Wake();
    thread_.join();
    ::midiOutReset(Out());
    ::midiStreamClose(stream_);
  }

 private:
  WinmmMidi(MidiSource& source, ::HMIDISTRM stream) : source_(source), stream_(stream) {
    thread_ = std::thread([this] {
      NameThread("midi-out");
      Run();
    });
  }

  ::HMIDIOUT Out() const { return reinterpret_cast<::HMIDIOUT>(stream_); }

  void Send(const MidiAction& a) {
    if (!a.allNotesOff) {
      ::midiOutShortMsg(Out(), a.message);
      return;
    }
    for (::DWORD channel = 0; channel < 16; ++channel) {
      ::midiOutShortMsg(Out(), 0xB0 | channel | 123 << 8);  // all notes off
      ::midiOutShortMsg(Out(), 0xB0 | channel | 120 << 8);  // all sound off
    }
  }

  void Run() {
    using Clock = std::chrono::steady_clock;
    const auto chunk = std::chrono::microseconds(1'000'000ull * kMidiChunkFrames / kMidiRate);
    auto due = Clock::now();
    while (!quit_) {
      actions_.clear();
      if (!source_.Render(kMidiChunkFrames, actions_)) {
        for (const MidiAction& a : actions_) Send(a);
        source_.WaitForActivity(kIdleWait);
        due = Clock::now();
        continue;
      }
      for (const MidiAction& a : actions_) Send(a);
      due += chunk;
      std::this_thread::sleep_until(due);
    }
  }

  MidiSource& source_;
  ::HMIDISTRM stream_;
  std::vector<MidiAction> actions_;  // the device thread's own
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

MMRESULT Query(bool input, const PcmLayout& layout) {
  const Format format(layout);
  return input ? ::waveInOpen(nullptr, WAVE_MAPPER, format.Get(), 0, 0, WAVE_FORMAT_QUERY)
               : ::waveOutOpen(nullptr, WAVE_MAPPER, format.Get(), 0, 0, WAVE_FORMAT_QUERY);
}

class WinmmDriver final : public Driver {
 public:
  UINT InputDeviceCount() override { return ::waveInGetNumDevs(); }
  UINT OutputDeviceCount() override { return ::waveOutGetNumDevs(); }
  MMRESULT QueryInput(const PcmLayout& layout) override { return Query(true, layout); }
  MMRESULT OpenInput(const PcmLayout& layout, std::unique_ptr<CaptureDevice>& device) override {
    return WinmmInput::Open(layout, device);
  }
  MMRESULT QueryOutput(const PcmLayout& layout) override { return Query(false, layout); }
  MMRESULT OpenOutput(const PcmLayout& layout, std::unique_ptr<PlaybackDevice>& device) override {
    return WinmmOutput::Open(layout, device);
  }
  MMRESULT OpenMidi(MidiSource& source, std::unique_ptr<MidiOutput>& output) override {
    return WinmmMidi::Open(source, output);
  }
};

}  // namespace

std::unique_ptr<Driver> MakeDriver() { return std::make_unique<WinmmDriver>(); }

}  // namespace audio::winmm
