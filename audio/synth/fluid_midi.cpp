#include "audio/synth/fluid_midi.h"

#include "audio/playback_loop.h"
#include "audio/synth/synth.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

namespace audio::synth {

// A synthesizer being loaded for a stream; the loader and the stream share it, whichever ends
// last lets go of it.
struct PendingSynth {
  std::mutex mutex;  // guards every field
  std::condition_variable changed;
  bool done = false;       // the load has ended; synth is null if it failed
  bool woken = false;      // the device thread is asked to look up from its wait
  bool abandoned = false;  // the stream has closed: the loader gives the synthesizer back
  std::unique_ptr<Synth> synth;
};

namespace {

// Synthesizers of closed streams, ready for the next one.
class SynthCache {
 public:
  static SynthCache& Get() {
    static auto* cache = new SynthCache;  // never destroyed: streams may close during exit
    return *cache;
  }
  // A cached synthesizer at once, or one that a "soundfont" thread is loading now.
  std::shared_ptr<PendingSynth> Take() {
    auto pending = std::make_shared<PendingSynth>();
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        pending->synth = std::move(idle_.back());
        idle_.pop_back();
        pending->done = true;
        return pending;
      }
    }
    std::thread([pending] {
      pthread_setname_np(pthread_self(), "soundfont");
      std::unique_ptr<Synth> synth = Synth::Load(LINGYIN_SOUNDFONT);
      std::lock_guard lock(pending->mutex);
      if (pending->abandoned) {
        if (synth) Get().Give(std::move(synth));
        return;
      }
      pending->synth = std::move(synth);
      pending->done = true;
      pending->changed.notify_all();
    }).detach();
    return pending;
  }
  void Give(std::unique_ptr<Synth> synth) {
    synth->Silence();
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(synth));
  }

 private:
  std::mutex mutex_;  // guards idle_
  std::vector<std::unique_ptr<Synth>> idle_;
};

constexpr PcmLayout kSynthLayout{PcmLayout::Sample::Float, 2, kMidiRate, 32, 32, 8};
constexpr std::uint32_t kRestAfterFrames = kMidiRate / 2;
constexpr std::uint32_t kStepFrames = kMidiRate / 100;
// The driver's periods may be long (ALSA's wave output: 250 ms, four queued). No more than
// 166 ms is rendered ahead of what has been played, so that a pause, a stop or the end of the
// music is heard as soon as with periods of the synthesizer's own, and it is rendered 83 ms at a
// time once that much room is free: fewer, longer runs of the synthesizer cost less CPU (60 s
// of music at 40 ms: 1.82 s inside FluidSynth, against 1.29 s rendering it in one go).
constexpr std::size_t kAheadBytes = kMidiRate / 6 * kSynthLayout.blockAlign;
constexpr std::size_t kChunkBytes = kMidiRate / 12 * kSynthLayout.blockAlign;
// A refill takes the notice thread microseconds; a stream that has simply ended waits this
// long in each step until it is stopped.
constexpr auto kRefillWait = std::chrono::microseconds(2000);
// At the close, beyond the time the rendered sound takes to play: the output's start silence
// and the sound server's own latency.
constexpr auto kPlayOutSlack = std::chrono::milliseconds(400);

}  // namespace

// Synth

std::unique_ptr<Synth> Synth::Load(const char* soundFont) {
  const FluidApi* fluid = FluidApi::Get();
  if (fluid == nullptr) return nullptr;
  fluid_settings_t* settings = fluid->new_fluid_settings();
  if (settings == nullptr) return nullptr;
  fluid->fluid_settings_setnum(settings, "synth.sample-rate", kMidiRate);
  fluid->fluid_settings_setint(settings, "synth.threadsafe-api", 0);  // one thread drives it
  fluid_synth_t* synth = fluid->new_fluid_synth(settings);
  if (synth == nullptr) {
    fluid->delete_fluid_settings(settings);
    return nullptr;
  }
  std::unique_ptr<Synth> s(new Synth(*fluid, settings, synth));
  if (fluid->fluid_synth_sfload(synth, soundFont, 1) == FLUID_FAILED) {
    std::fprintf(stderr, "fluid_synth_sfload: cannot load the SoundFont %s\n", soundFont);
    return nullptr;
  }
  return s;
}

Synth::Synth(const FluidApi& fluid, fluid_settings_t* settings, fluid_synth_t* synth)
    : fluid_(fluid), settings_(settings), synth_(synth) {}

Synth::~Synth() {
  fluid_.delete_fluid_synth(synth_);
  fluid_.delete_fluid_settings(settings_);
}

void Synth::Apply(const MidiAction& a) {
  if (a.allNotesOff) {
    Silence();
    return;
  }
  const int status = a.message & 0xFF, data1 = (a.message >> 8) & 0x7F,
            data2 = (a.message >> 16) & 0x7F, chan = status & 0x0F;
  switch (status & 0xF0) {
    case 0x80: fluid_.fluid_synth_noteoff(synth_, chan, data1); break;
    case 0x90: fluid_.fluid_synth_noteon(synth_, chan, data1, data2); break;
    case 0xA0: fluid_.fluid_synth_key_pressure(synth_, chan, data1, data2); break;
    case 0xB0: fluid_.fluid_synth_cc(synth_, chan, data1, data2); break;
    case 0xC0: fluid_.fluid_synth_program_change(synth_, chan, data1); break;
    case 0xD0: fluid_.fluid_synth_channel_pressure(synth_, chan, data1); break;
    case 0xE0: fluid_.fluid_synth_pitch_bend(synth_, chan, data1 | data2 << 7); break;
    default: break;  // system messages do not reach a synthesizer through a stream
  }
}

void Synth::Render(float* interleaved, std::uint32_t frames) {
  fluid_.fluid_synth_write_float(synth_, static_cast<int>(frames), interleaved, 0, 2, interleaved,
                                 1, 2);
}

void Synth::Silence() { fluid_.fluid_synth_all_sounds_off(synth_, -1); }

bool Synth::Sounding() { return fluid_.fluid_synth_get_active_voice_count(synth_) > 0; }

// FluidMidi

MMRESULT FluidMidi::Open(Driver& driver, MidiSource& source, std::unique_ptr<MidiOutput>& output) {
  // What the load would find out late, a missing library or a missing or foreign file, is
  // refused here at once.
  const FluidApi* fluid = FluidApi::Get();
  if (fluid == nullptr) return MIDIERR_NODEVICE;
  if (!fluid->fluid_is_soundfont(LINGYIN_SOUNDFONT)) {
    std::fprintf(stderr, "fluid_is_soundfont: no SoundFont at %s\n", LINGYIN_SOUNDFONT);
    return MIDIERR_NODEVICE;
  }
  auto midi = std::make_unique<FluidMidi>(source, SynthCache::Get().Take());
  if (MMRESULT r = OpenPlayback(driver, kSynthLayout, *midi, midi->output_)) {
    return r == WAVERR_BADFORMAT ? MIDIERR_NODEVICE : r;
  }
  output = std::move(midi);
  return MMSYSERR_NOERROR;
}

FluidMidi::FluidMidi(MidiSource& source, std::shared_ptr<PendingSynth> pending)
    : source_(source), pending_(std::move(pending)) {}

FluidMidi::~FluidMidi() {
  closing_ = true;
  {  // a device thread holding back reports what was played at once
    std::lock_guard lock(pending_->mutex);
    pending_->woken = true;
  }
  pending_->changed.notify_all();
  if (output_) PlayOut();
  output_.reset();
  if (!synth_) {
    std::lock_guard lock(pending_->mutex);
    pending_->abandoned = true;
    synth_ = std::move(pending_->synth);
  }
  if (synth_) SynthCache::Get().Give(std::move(synth_));
}

// Takes the synthesizer once it is loaded; a failed load makes the device lost.
bool FluidMidi::SynthReady() {
  if (synth_) return true;
  if (lost_) return false;
  {
    std::lock_guard lock(pending_->mutex);
    if (!pending_->done) return false;
    synth_ = std::move(pending_->synth);
  }
  if (!synth_) DeviceLost();
  return synth_ != nullptr;
}

void FluidMidi::Flush() {
  if (!output_) return;
  std::uint64_t dropped;
  {
    std::lock_guard lock(playedMutex_);
    dropped = pulled_;
  }
  output_->Flush();
  {
    std::lock_guard lock(playedMutex_);
    played_ = std::max(played_, dropped);  // not to be waited for at the close
  }
  playedChanged_.notify_all();
}

void FluidMidi::Played(std::uint64_t bytes) {
  {
    std::lock_guard lock(playedMutex_);
    played_ = std::max(played_, bytes);
  }
  playedChanged_.notify_all();
}

// Waits until the output has played what was rendered, or for as long as that should take and
// the slack besides: a driver that never says leaves the close late, never hanging.
void FluidMidi::PlayOut() {
  std::unique_lock lock(playedMutex_);
  const std::uint64_t unplayedFrames =
      (pulled_ - std::min(played_, pulled_)) / kSynthLayout.blockAlign;
  const auto limit = std::chrono::milliseconds(unplayedFrames * 1000 / kMidiRate) + kPlayOutSlack;
  playedChanged_.wait_for(lock, limit, [this] { return played_ >= pulled_ || outputGone_; });
}

// The bytes that may be rendered now without running further ahead of the output.
std::size_t FluidMidi::RoomAhead() {
  std::lock_guard lock(playedMutex_);
  const std::uint64_t unplayed = pulled_ - std::min(played_, pulled_);
  return unplayed >= kAheadBytes ? 0 : kAheadBytes - static_cast<std::size_t>(unplayed);
}

// How long the output takes, by its last report, to play what stands between the sound rendered
// ahead and room for the next chunk.
std::chrono::milliseconds FluidMidi::TimeUntilRoom() {
  std::lock_guard lock(playedMutex_);
  const std::uint64_t unplayed = pulled_ - std::min(played_, pulled_);
  constexpr std::uint64_t kKept = kAheadBytes - kChunkBytes;
  if (unplayed <= kKept) return std::chrono::milliseconds::zero();
  return std::chrono::milliseconds((unplayed - kKept) / kSynthLayout.blockAlign * 1000 / kMidiRate);
}

void FluidMidi::WaitForData(std::chrono::milliseconds timeout) {
  // Closing, or with all it may render ahead at the output, the stream's own activity (a stop's
  // pending silence, the music playing) no longer ends the wait.
  if (!closing_ && (SynthReady() || lost_) && (lost_ || RoomAhead() >= kChunkBytes)) {
    source_.WaitForActivity(timeout);
    return;
  }
  // Holding back, nothing is to be rendered until the output has played its way down to the
  // next chunk's room: a loop that asks its device often (every 10 ms while it drains)
  // would otherwise wake eight times a chunk for nothing. A reset or a close wakes it sooner.
  if (!closing_ && synth_ && !lost_) timeout = std::max(timeout, TimeUntilRoom());
  std::unique_lock lock(pending_->mutex);
  pending_->changed.wait_for(lock, timeout, [this] {
    return pending_->woken || (!closing_ && pending_->done && !synth_);
  });
  pending_->woken = false;
}

void FluidMidi::Wake() {
  {
    std::lock_guard lock(pending_->mutex);
    pending_->woken = true;
  }
  pending_->changed.notify_all();
  source_.Wake();
}

void FluidMidi::DeviceLost() {
  if (std::exchange(lost_, true)) return;
  {
    std::lock_guard lock(playedMutex_);
    outputGone_ = true;
  }
  playedChanged_.notify_all();
  source_.DeviceLost();
}

// One step of the stream: its messages applied at their frames; true while it plays or has
// anything to say.
bool FluidMidi::RenderStep(float* out, std::uint32_t frames) {
  actions_.clear();
  const bool playing = source_.Render(frames, actions_);
  std::uint32_t done = 0;
  for (const MidiAction& a : actions_) {
    if (a.offset > done) {
      synth_->Render(out + 2 * done, a.offset - done);
      done = a.offset;
    }
    synth_->Apply(a);
  }
  if (frames > done) synth_->Render(out + 2 * done, frames - done);
  return playing || !actions_.empty();
}

std::size_t FluidMidi::Pull(std::uint8_t* dst, std::size_t bytes) {
  // Until the synthesizer is there the stream does not move, so no message is lost.
  if (closing_ || !SynthReady()) return 0;
  const std::size_t room = RoomAhead();
  if (room < kChunkBytes) return 0;
  const auto frames = static_cast<std::uint32_t>(std::min(bytes, room) / kSynthLayout.blockAlign);
  auto* out = reinterpret_cast<float*>(dst);
  // A paused stream that has fallen silent stops feeding the device, which then rests
  // (WaitForData) until the stream plays again, instead of waking for silence. The silence is
  // counted step by step, so that a long period of the driver's renders no more of it.
  std::uint32_t at = 0;
  while (at < frames) {
    if (at > 0) source_.WaitForEvents(kRefillWait);
    const std::uint32_t step = std::min(kStepFrames, frames - at);
    const bool active = RenderStep(out + 2 * at, step) || synth_->Sounding();
    restingFrames_ = active ? 0 : restingFrames_ + step;
    if (restingFrames_ > kRestAfterFrames) break;
    at += step;
  }
  const std::size_t rendered = at * kSynthLayout.blockAlign;
  std::lock_guard lock(playedMutex_);
  pulled_ += rendered;
  return rendered;
}

MMRESULT OpenMidi(Driver& driver, MidiSource& source, std::unique_ptr<MidiOutput>& output) {
  return FluidMidi::Open(driver, source, output);
}

}  // namespace audio::synth
