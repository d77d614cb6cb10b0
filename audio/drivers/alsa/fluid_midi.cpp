#include "audio/drivers/alsa/fluid_midi.h"

#include <cstdio>
#include <mutex>

namespace audio::alsa {
namespace {

// Synthesizers of closed streams, ready for the next one.
class SynthCache {
 public:
  static SynthCache& Get() {
    static auto* cache = new SynthCache;  // never destroyed: streams may close during exit
    return *cache;
  }
  std::unique_ptr<Synth> Take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<Synth> s = std::move(idle_.back());
        idle_.pop_back();
        return s;
      }
    }
    return Synth::Load(LINGYIN_SOUNDFONT);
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

}  // namespace

// Synth

std::unique_ptr<Synth> Synth::Load(const char* soundFont) {
  fluid_settings_t* settings = new_fluid_settings();
  if (settings == nullptr) return nullptr;
  fluid_settings_setnum(settings, "synth.sample-rate", kMidiRate);
  fluid_settings_setint(settings, "synth.threadsafe-api", 0);  // one thread drives it
  fluid_synth_t* synth = new_fluid_synth(settings);
  if (synth == nullptr) {
    delete_fluid_settings(settings);
    return nullptr;
  }
  std::unique_ptr<Synth> s(new Synth(settings, synth));
  if (fluid_synth_sfload(synth, soundFont, 1) == FLUID_FAILED) {
    std::fprintf(stderr, "fluid_synth_sfload: cannot load the SoundFont %s\n", soundFont);
    return nullptr;
  }
  return s;
}

Synth::Synth(fluid_settings_t* settings, fluid_synth_t* synth)
    : settings_(settings), synth_(synth) {}

Synth::~Synth() {
  delete_fluid_synth(synth_);
  delete_fluid_settings(settings_);
}

void Synth::Apply(const MidiAction& a) {
  if (a.allNotesOff) {
    Silence();
    return;
  }
  const int status = a.message & 0xFF, data1 = (a.message >> 8) & 0x7F,
            data2 = (a.message >> 16) & 0x7F, chan = status & 0x0F;
  switch (status & 0xF0) {
    case 0x80: fluid_synth_noteoff(synth_, chan, data1); break;
    case 0x90: fluid_synth_noteon(synth_, chan, data1, data2); break;
    case 0xA0: fluid_synth_key_pressure(synth_, chan, data1, data2); break;
    case 0xB0: fluid_synth_cc(synth_, chan, data1, data2); break;
    case 0xC0: fluid_synth_program_change(synth_, chan, data1); break;
    case 0xD0: fluid_synth_channel_pressure(synth_, chan, data1); break;
    case 0xE0: fluid_synth_pitch_bend(synth_, chan, data1 | data2 << 7); break;
    default: break;  // system messages do not reach a synthesizer through a stream
  }
}

void Synth::Render(float* interleaved, std::uint32_t frames) {
  fluid_synth_write_float(synth_, static_cast<int>(frames), interleaved, 0, 2, interleaved, 1, 2);
}

void Synth::Silence() { fluid_synth_all_sounds_off(synth_, -1); }

bool Synth::Sounding() { return fluid_synth_get_active_voice_count(synth_) > 0; }

// FluidMidi

MMRESULT FluidMidi::Open(MidiSource& source, std::unique_ptr<MidiOutput>& output) {
  std::unique_ptr<Synth> synth = SynthCache::Get().Take();
  if (!synth) return MIDIERR_NODEVICE;
  auto midi = std::make_unique<FluidMidi>(source, std::move(synth));
  if (MMRESULT r = AlsaOutput::Open(kSynthLayout, *midi, midi->output_, "midi-out", 100, false)) {
    return r == WAVERR_BADFORMAT ? MIDIERR_NODEVICE : r;
  }
  output = std::move(midi);
  return MMSYSERR_NOERROR;
}

FluidMidi::FluidMidi(MidiSource& source, std::unique_ptr<Synth> synth)
    : source_(source), synth_(std::move(synth)) {}

FluidMidi::~FluidMidi() {
  output_.reset();
  if (synth_) SynthCache::Get().Give(std::move(synth_));
}

std::size_t FluidMidi::Pull(std::uint8_t* dst, std::size_t bytes) {
  const auto frames = static_cast<std::uint32_t>(bytes / kSynthLayout.blockAlign);
  auto* out = reinterpret_cast<float*>(dst);
  actions_.clear();
  bool playing = source_.Render(frames, actions_);
  std::uint32_t done = 0;
  for (const MidiAction& a : actions_) {
    if (a.offset > done) {
      synth_->Render(out + 2 * done, a.offset - done);
      done = a.offset;
    }
    synth_->Apply(a);
  }
  if (frames > done) synth_->Render(out + 2 * done, frames - done);
  // A paused stream that has fallen silent stops feeding the device, which then rests
  // (WaitForData) until the stream plays again, instead of waking for silence.
  restingFrames_ = playing || !actions_.empty() || synth_->Sounding() ? 0 : restingFrames_ + frames;
  if (restingFrames_ > kRestAfterFrames) return 0;
  return frames * kSynthLayout.blockAlign;
}

}  // namespace audio::alsa
