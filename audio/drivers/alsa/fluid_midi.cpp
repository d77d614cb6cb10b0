#include "audio/drivers/alsa/fluid_midi.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

namespace audio::alsa {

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

const PcmLayout kSynthLayout{PcmLayout::Sample::Float, 2, kMidiRate, 32, 32, 8};
constexpr std::uint32_t kRestAfterFrames = kMidiRate / 2;
// 83 ms a period: the synthesis costs more in short bursts than in one run (60 s of music at
// 40 ms periods: 1.82 s of CPU inside FluidSynth, against 1.29 s rendering it to a file in one
// go), so fewer, longer wake-ups cost less (25 a second 2.53 s of CPU in all, 12 a second 2.14 s).
constexpr unsigned kPeriodsPerSecond = 12;
constexpr unsigned kPeriods = 2;
constexpr std::uint32_t kStepFrames = kMidiRate / 100;
// A refill takes the notice thread microseconds; a stream that has simply ended waits this
// long in each step until it is stopped.
constexpr auto kRefillWait = std::chrono::microseconds(2000);
// Two periods and the start's silence, with room for the sound server's own latency.
constexpr auto kPlayOutLimit = std::chrono::milliseconds(400);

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

MMRESULT FluidMidi::Open(MidiSource& source, std::unique_ptr<MidiOutput>& output) {
  // What the load would find out late, a missing library or a missing or foreign file, is
  // refused here at once.
  const FluidApi* fluid = FluidApi::Get();
  if (fluid == nullptr) return MIDIERR_NODEVICE;
  if (!fluid->fluid_is_soundfont(LINGYIN_SOUNDFONT)) {
    std::fprintf(stderr, "fluid_is_soundfont: no SoundFont at %s\n", LINGYIN_SOUNDFONT);
    return MIDIERR_NODEVICE;
  }
  auto midi = std::make_unique<FluidMidi>(source, SynthCache::Get().Take());
  if (MMRESULT r = AlsaOutput::Open(kSynthLayout, *midi, midi->output_, "midi-out",
                                    kPeriodsPerSecond, kPeriods, false)) {
    return r == WAVERR_BADFORMAT ? MIDIERR_NODEVICE : r;
  }
  output = std::move(midi);
  return MMSYSERR_NOERROR;
}

FluidMidi::FluidMidi(MidiSource& source, std::shared_ptr<PendingSynth> pending)
    : source_(source), pending_(std::move(pending)) {}

FluidMidi::~FluidMidi() {
  closing_ = true;
  if (output_) output_->Drain(kPlayOutLimit);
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
  if (output_) output_->Flush();
}

void FluidMidi::WaitForData(std::chrono::milliseconds timeout) {
  // Closing, the stream's own activity (a stop's pending silence) no longer ends the wait.
  if (!closing_ && (SynthReady() || lost_)) {
    source_.WaitForActivity(timeout);
    return;
  }
  std::unique_lock lock(pending_->mutex);
  pending_->changed.wait_for(lock, timeout,
                             [this] { return pending_->woken || (!closing_ && pending_->done); });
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
  const auto frames = static_cast<std::uint32_t>(bytes / kSynthLayout.blockAlign);
  auto* out = reinterpret_cast<float*>(dst);
  bool active = false;
  for (std::uint32_t at = 0; at < frames;) {
    if (at > 0) source_.WaitForEvents(kRefillWait);
    const std::uint32_t step = std::min(kStepFrames, frames - at);
    active = RenderStep(out + 2 * at, step) || active;
    at += step;
  }
  // A paused stream that has fallen silent stops feeding the device, which then rests
  // (WaitForData) until the stream plays again, instead of waking for silence.
  restingFrames_ = active || synth_->Sounding() ? 0 : restingFrames_ + frames;
  if (restingFrames_ > kRestAfterFrames) return 0;
  return frames * kSynthLayout.blockAlign;
}

}  // namespace audio::alsa
