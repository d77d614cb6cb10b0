// The front's device objects, one per open handle. They own the header queues and the notice
// thread; the driver's stream behind each moves the bytes.
//
// Locks: each device has a call lock that serialises the calls driving its stream (taken by
// the front's calls, never by a device or notice thread) and a state lock over its queue and
// flags (taken by everyone, briefly, and never while calling into the driver's stream).
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/byte_ring.h"
#include "audio/driver.h"
#include "audio/midi/event_scheduler.h"
#include "audio/notice_thread.h"

namespace audio {

struct WaveInDevice final : CaptureSink {
  WaveInDevice(const PcmLayout& layout, DWORD_PTR callback, DWORD_PTR instance);
  ~WaveInDevice() override;

  MMRESULT Open(Driver& driver);
  void Close();
  MMRESULT Prepare(WAVEHDR* h);
  MMRESULT Unprepare(WAVEHDR* h);
  MMRESULT Add(WAVEHDR* h);
  MMRESULT Start();
  MMRESULT Stop();
  MMRESULT Reset();

  std::size_t Deliver(const std::uint8_t* data, std::size_t bytes) override;
  void HandOver() override;
  std::size_t Room() override;
  std::size_t Spare() override;
  void DeviceLost() override;

 private:
  void Return_l(WAVEHDR* h);
  void ReturnAll_l();
  std::size_t Fill_l(const std::uint8_t* data, std::size_t bytes);
  void FillFromBacklog_l();
  void SendPaired_l();

  const PcmLayout layout_;
  std::mutex callMutex_;  // serialises Start, Stop, Reset, Close
  std::mutex mutex_;      // guards queue_, backlog_, the flags below and the queued headers
  std::deque<WAVEHDR*> queue_;
  // Frames no queued buffer could take yet, oldest first. Never holds anything while a queued
  // buffer has room: each buffer added takes from it first.
  ByteRing backlog_;
  bool started_ = false;
  bool failed_ = false;
  bool closed_ = false;
  bool delivering_ = false;  // inside Deliver: the notices wait for the capture loop's HandOver
  // A caller that has another buffer in hand hears of one filled from the backlog as it adds
  // that other: its thread and the notice thread then wake once for the pair, not once each.
  bool adding_ = false;         // inside Add: what it fills waits as paired_
  std::size_t withCaller_ = 0;  // buffers whose notices have gone out, not yet added again
  std::size_t paired_ = 0;      // buffers filled in Add whose notices wait for the next Add
  NoticeThread notices_;
  std::unique_ptr<InputStream> stream_;  // set by Open, dropped by Close, under callMutex_
};

struct WaveOutDevice final : PlaybackSource {
  WaveOutDevice(const PcmLayout& layout, DWORD_PTR callback, DWORD_PTR instance);
  ~WaveOutDevice() override;

  MMRESULT Open(Driver& driver);
  void Close();
  MMRESULT Prepare(WAVEHDR* h);
  MMRESULT Unprepare(WAVEHDR* h);
  MMRESULT Write(WAVEHDR* h);
  MMRESULT Pause();
  MMRESULT Restart();
  MMRESULT Reset();

  std::size_t Pull(std::uint8_t* dst, std::size_t bytes) override;
  void Played(std::uint64_t bytes) override;
  void WaitForData(std::chrono::milliseconds timeout) override;
  void Wake() override;
  void DeviceLost() override;

 private:
  struct Playing {
    WAVEHDR* header;
    std::uint64_t end;  // where the last whole frame ended when its last byte was pulled
  };
  void Return_l(WAVEHDR* h);
  std::vector<WAVEHDR*> TakeAll_l();
  std::uint64_t WholeFramesPulled_l() const;
  static bool KeepsBuffers();  // a test driver's withheld buffers

  const PcmLayout layout_;
  std::mutex callMutex_;  // serialises Reset and Close
  std::mutex mutex_;      // guards everything below up to notices_, and the queued headers
  std::condition_variable dataReady_;
  std::deque<WAVEHDR*> queue_;      // written, not yet wholly pulled
  std::size_t frontOffset_ = 0;     // bytes of queue_.front() already pulled
  std::deque<Playing> playing_;     // wholly pulled, not yet played
  std::uint64_t pulled_ = 0;
  std::uint64_t frameOrigin_ = 0;   // pulled_ where frames began, at open or the last reset
  bool paused_ = false;
  bool failed_ = false;
  bool closed_ = false;
  bool wake_ = false;
  NoticeThread notices_;
  std::unique_ptr<OutputStream> stream_;  // set by Open, dropped by Close, under callMutex_
};

struct MidiStreamDevice final : MidiSource {
  MidiStreamDevice(DWORD_PTR callback, DWORD_PTR instance);
  ~MidiStreamDevice() override;

  MMRESULT Open(Driver& driver);
  void Close();
  MMRESULT Property(BYTE* data, DWORD property);
  MMRESULT Out(MIDIHDR* h);
  MMRESULT Restart();
  MMRESULT Pause();
  MMRESULT Stop();
  MMRESULT Reset();
  MMRESULT Prepare(MIDIHDR* h);
  MMRESULT Unprepare(MIDIHDR* h);

  bool Render(std::uint32_t frames, std::vector<MidiAction>& out) override;
  void WaitForActivity(std::chrono::milliseconds timeout) override;
  void WaitForEvents(std::chrono::microseconds timeout) override;
  void Wake() override;
  void DeviceLost() override;

 private:
  void Return_l(MIDIHDR* h);
  void ReturnAll_l();
  MMRESULT Halt(bool stop);
  static bool KeepsBuffers();  // a test driver's withheld buffers

  std::mutex callMutex_;  // serialises Stop, Reset and Close
  std::mutex mutex_;      // guards scheduler_, the flags below, done_ and the queued headers
  std::condition_variable activity_;
  midi::EventScheduler scheduler_{kMidiRate};
  std::vector<MIDIHDR*> done_;  // scratch for Render
  bool playing_ = false;
  bool silence_ = false;  // all notes off at the next render
  bool failed_ = false;
  bool closed_ = false;
  bool wake_ = false;
  NoticeThread notices_;
  std::unique_ptr<MidiOutput> output_;  // set by Open, dropped by Close, under callMutex_
};

}  // namespace audio
