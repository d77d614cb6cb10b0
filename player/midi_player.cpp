#include "player/midi_player.h"

#include <pthread.h>

#include <new>
#include <utility>

#include "audio/device_calls.h"

namespace player {

namespace {

constexpr audio::UINT kMidiHeaderSize = sizeof(audio::MIDIHDR);

}  // namespace

MidiPlayer::MidiPlayer() : reprimeThread_(&MidiPlayer::ReprimeLoop, this) {}

MidiPlayer::~MidiPlayer() {
  Unload();
  {
    std::lock_guard lock(reprimeMutex_);
    quit_ = true;
  }
  reprimeWake_.notify_one();
  reprimeThread_.join();
}

bool MidiPlayer::Loaded() const {
  std::lock_guard lock(control_);
  return data_ != nullptr;
}

bool MidiPlayer::StreamOpen() const {
  std::lock_guard lock(control_);
  return stream_ != nullptr;
}

std::size_t MidiPlayer::TrackCount() const {
  std::lock_guard lock(control_);
  return sequence_.Tracks().size();
}

void MidiPlayer::StreamCallback(audio::HMIDIOUT, audio::UINT msg, audio::DWORD_PTR instance,
                                audio::DWORD_PTR, audio::DWORD_PTR) {
  if (msg == audio::MOM_DONE) reinterpret_cast<MidiPlayer*>(instance)->OnStreamDone();
}

bool MidiPlayer::Load(const std::uint8_t* data, std::uint32_t length) {
  std::lock_guard lock(control_);
  if (data_ != nullptr) Unload_l();
  if (data == nullptr || !sequence_.Parse({data, length})) return false;
  data_ = data;
  length_ = length;
  return Prime_l();
}

bool MidiPlayer::Play(bool loop) {
  std::lock_guard lock(control_);
  if (stream_ == nullptr) return false;
  if (playing_) Stop_l(true);
  stopState_ = kRunning;
  if (!loop_) sequence_.RequestTempo();
  // Set before the restart: the first buffer may come back before the restart returns.
  const bool previousLoop = loop_.exchange(loop);
  playing_ = true;
  if (audio::midiStreamRestart(stream_) != audio::MMSYSERR_NOERROR) {
    playing_ = false;
    loop_ = previousLoop;
    return false;
  }
  return true;
}

bool MidiPlayer::Stop(bool reprime) {
  std::lock_guard lock(control_);
  return Stop_l(reprime);
}

void MidiPlayer::Unload() {
  std::lock_guard lock(control_);
  Unload_l();
}

bool MidiPlayer::OpenStream_l() {
  try {
    buffers_.clear();
    buffers_.resize(2);
  } catch (const std::bad_alloc&) {
    return false;
  }
  audio::HMIDISTRM stream = nullptr;
  if (audio::midiStreamOpen(&stream, &deviceId_, 1,
                            reinterpret_cast<audio::DWORD_PTR>(&MidiPlayer::StreamCallback),
                            reinterpret_cast<audio::DWORD_PTR>(this),
                            audio::CALLBACK_FUNCTION) != audio::MMSYSERR_NOERROR)
    return false;
  stream_ = stream;
  audio::MIDIPROPTIMEDIV timeDivision{sizeof(audio::MIDIPROPTIMEDIV), sequence_.Division()};
  return audio::midiStreamProperty(stream_, reinterpret_cast<audio::BYTE*>(&timeDivision),
                                   audio::MIDIPROP_SET | audio::MIDIPROP_TIMEDIV) ==
         audio::MMSYSERR_NOERROR;
}

bool MidiPlayer::Prime_l() {
  if (stream_ == nullptr && !OpenStream_l()) return false;
  doneCount_ = 0;
  bufferIndex_ = 0;
  for (int i = 0; i < 2; ++i) {
    MidiBuffer& buffer = buffers_[i];
    try {
      buffer.Allocate();
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (i == 0) sequence_.ClearReaderFlags();
    const MidiSequence::Fill fill = sequence_.FillBuffer(buffer, loop_);
    if (fill == MidiSequence::Fill::Error) return false;
    buffer.header.dwBytesRecorded = buffer.used;
    if (!prepared_ && audio::midiOutPrepareHeader(stream_, &buffer.header, kMidiHeaderSize) !=
                          audio::MMSYSERR_NOERROR)
      return false;
    // An empty buffer at the end is queued too: its return completes the end handshake.
    const bool queued =
        audio::midiStreamOut(stream_, &buffer.header, kMidiHeaderSize) == audio::MMSYSERR_NOERROR;
    if (fill == MidiSequence::Fill::EndOfData || !queued) break;
  }
  bufferIndex_ = 0;
  prepared_ = true;
  return true;
}

bool MidiPlayer::Stop_l(bool reprime) {
  if (stream_ != nullptr && !(stopState_ == kStopped && !playing_)) {
    {
      std::lock_guard lock(refill_);
      playing_ = false;
      handshake_.Reset();  // only the handshake of this stop counts
      int running = kRunning;
      stopState_.compare_exchange_strong(running, kStopping);
    }
    if (audio::midiStreamStop(stream_) != audio::MMSYSERR_NOERROR ||
        audio::midiOutReset(stream_) != audio::MMSYSERR_NOERROR)
      return false;
    if (stopState_ != kStopped && !handshake_.WaitFor(kMidiStopTimeout)) {
      // The device keeps buffers past the time-out: the stop goes on as if they had come
      // back, but the stream is closed first, so that it lets go of them before they are freed.
      stopState_ = kStopped;
      audio::midiStreamClose(std::exchange(stream_, nullptr));
    }
  }
  stopState_ = kRunning;
  FreeBuffers_l();
  audio::HMIDISTRM old = std::exchange(stream_, nullptr);
  bool primed = true;
  if (reprime) {
    if (!loop_) {
      sequence_.Rewind();
      sequence_.ClearReaderFlags();
    }
    primed = Prime_l();
  }
  if (old != nullptr) audio::midiStreamClose(old);
  // A re-priming requested by the end of the file is done now, or no longer wanted.
  std::lock_guard lock(reprimeMutex_);
  reprimeRequested_ = false;
  return primed;
}

void MidiPlayer::FreeBuffers_l() {
  if (prepared_ && stream_ != nullptr)
    for (MidiBuffer& buffer : buffers_)
      audio::midiOutUnprepareHeader(stream_, &buffer.header, kMidiHeaderSize);
  prepared_ = false;
  buffers_.clear();
}

void MidiPlayer::Unload_l() {
  Stop_l(false);
  if (stream_ != nullptr) {  // a stop that failed leaves its stream open
    FreeBuffers_l();
    audio::midiStreamClose(std::exchange(stream_, nullptr));
  }
  data_ = nullptr;
  length_ = 0;
  sequence_.Clear();
  playing_ = false;
  loop_ = false;
  doneCount_ = 0;
  stopState_ = kRunning;
  bufferIndex_ = 0;
  deviceId_ = audio::MIDI_MAPPER;
}

void MidiPlayer::OnStreamDone() {
  const int state = stopState_.load();
  if (state == kStopped) return;
  const int done = ++doneCount_;
  if (state == kEndReached || state == kStopping) {
    int expected = state;
    if (done >= 2 && stopState_.compare_exchange_strong(expected, kStopped)) {
      handshake_.Signal();
      if (state == kEndReached) RequestReprime();
    }
    return;
  }
  // A refill that a stop overtook would be queued after the stop's reset and held by the
  // device, and the stop would wait for it until its time-out.
  std::lock_guard lock(refill_);
  if (!playing_ || stopState_ != kRunning) return;
  MidiBuffer& buffer = buffers_[bufferIndex_];
  buffer.Refresh();
  switch (sequence_.FillBuffer(buffer, loop_)) {
    case MidiSequence::Fill::EndOfData: {
      int running = kRunning;
      stopState_.compare_exchange_strong(running, kEndReached);
      return;
    }
    case MidiSequence::Fill::Error:
      return;  // playback falls silent; the stream stays open until stopped
    case MidiSequence::Fill::Filled:
      break;
  }
  buffer.header.dwBytesRecorded = buffer.used;
  if (audio::midiStreamOut(stream_, &buffer.header, kMidiHeaderSize) != audio::MMSYSERR_NOERROR)
    return;
  bufferIndex_ = (bufferIndex_ + 1) % 2;
  --doneCount_;
}

void MidiPlayer::RequestReprime() {
  {
    std::lock_guard lock(reprimeMutex_);
    reprimeRequested_ = true;
  }
  reprimeWake_.notify_one();
}

// The device allows no stop, close or open inside its notice, so the end of a file is
// finished here.
void MidiPlayer::ReprimeLoop() {
  pthread_setname_np(pthread_self(), "midi-reprime");
  for (;;) {
    {
      std::unique_lock lock(reprimeMutex_);
      reprimeWake_.wait(lock, [this] { return reprimeRequested_ || quit_; });
      if (quit_) return;
    }
    std::lock_guard lock(control_);
    FinishEndOfFile_l();
  }
}

bool MidiPlayer::FinishEndOfFile_l() {
  {
    std::lock_guard lock(reprimeMutex_);
    if (!reprimeRequested_) return false;
  }
  return Stop_l(true);
}

}  // namespace player
