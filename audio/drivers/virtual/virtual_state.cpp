/*
 * Holds one process-wide record of how the pretend devices should behave and what they did.
 * Settings and faults written through the setters take effect when device code next asks for them;
 * frame runs, output bytes and MIDI messages collect here as logs. One mutex covers all of it
 * except the clock, and readers get copies, so a snapshot does not change under them. The
 * open-device counts and the output index base outlast a Reset, because devices may stay open
 * across one.
 */
#include "audio/drivers/virtual/virtual_state.h"

namespace audio::virt {

VirtualState& VirtualState::Get() {
  static auto* state = new VirtualState;  // never destroyed: device threads may outlive main
  return *state;
}

void VirtualState::Reset() {
  // Set before the lock is taken, so that the state lock stays a leaf.
  clock_.SetScale(1.0);
  std::lock_guard lock(mutex_);
  source_ = InputSource{};
  faults_.clear();
  withholdOutput_ = withholdMidi_ = false;
  vanishAfter_.reset();
  stallMs_ = 0;
  backlogMs_ = 250;
  runs_.clear();
  // Must come before the clear. With base 0 and three outputs the base becomes 3: a late call for
  // index 2 is then recognised as old, and the next device opened gets 3.
  outputBase_ += outputs_.size();
  outputs_.clear();
  midi_.clear();
}

void VirtualState::SetInputSource(const InputSource& source) {
  std::lock_guard lock(mutex_);
  source_ = source;
}

InputSource VirtualState::Source() {
  std::lock_guard lock(mutex_);
  return source_;
}

void VirtualState::FailCall(DeviceCall call, MMRESULT code, int after, int times) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier fault for the same call, counters included.
  faults_[call] = Fault{code, after, times};
}

void VirtualState::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// Counts down the passes first, then the failures. With after = 2 and times = 1, two calls pass,
// the third returns the code and later ones pass again. A used-up entry stays in the map and has
// no effect.
MMRESULT VirtualState::Intercept(DeviceCall call) {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(call);
  if (it == faults_.end()) return MMSYSERR_NOERROR;
  Fault& f = it->second;
  if (f.after > 0) {
    --f.after;
    return MMSYSERR_NOERROR;
  }
  if (f.times == 0) return MMSYSERR_NOERROR;
  // A negative count is left alone, so that fault never runs out.
  if (f.times > 0) --f.times;
  return f.code;
}

void VirtualState::WithholdOutput(bool withhold) {
  std::lock_guard lock(mutex_);
  withholdOutput_ = withhold;
}

void VirtualState::WithholdMidi(bool withhold) {
  std::lock_guard lock(mutex_);
  withholdMidi_ = withhold;
}

bool VirtualState::OutputKeepsBuffers() {
  std::lock_guard lock(mutex_);
  return withholdOutput_;
}

bool VirtualState::MidiKeepsBuffers() {
  std::lock_guard lock(mutex_);
  return withholdMidi_;
}

void VirtualState::InputOpened() {
  std::lock_guard lock(mutex_);
  ++inputsOpen_;
  runs_.clear();
}

void VirtualState::InputClosed() {
  std::lock_guard lock(mutex_);
  --inputsOpen_;
}

void VirtualState::VanishAfter(std::uint64_t frames, bool onlyIfOpen) {
  std::lock_guard lock(mutex_);
  // With no input open the request is dropped, not kept for the next device. Without onlyIfOpen it
  // stays set until VanishDone, a Reset or a newer request.
  if (onlyIfOpen && inputsOpen_ == 0) return;
  vanishAfter_ = frames;
}

std::optional<std::uint64_t> VirtualState::VanishPoint() {
  std::lock_guard lock(mutex_);
  return vanishAfter_;
}

void VirtualState::VanishDone() {
  std::lock_guard lock(mutex_);
  vanishAfter_.reset();
}

void VirtualState::Stall(std::uint32_t ms) {
  std::lock_guard lock(mutex_);
  stallMs_ = ms;
}

std::uint32_t VirtualState::TakeStall() {
  std::lock_guard lock(mutex_);
  std::uint32_t ms = stallMs_;
  // Read and cleared under one lock, so two callers cannot both get the same stall.
  stallMs_ = 0;
  return ms;
}

void VirtualState::SetBacklog(std::uint32_t ms) {
  std::lock_guard lock(mutex_);
  backlogMs_ = ms;
}

std::uint32_t VirtualState::BacklogMs() {
  std::lock_guard lock(mutex_);
  return backlogMs_;
}

void VirtualState::AddRun(std::uint64_t first, std::uint64_t count) {
  std::lock_guard lock(mutex_);
  // Runs that touch are joined: {0, 480} followed by (480, 480) becomes {0, 960}. A start at 1000
  // would open a new entry, so gaps and overlaps show as run boundaries.
  if (!runs_.empty() && runs_.back().first + runs_.back().count == first) {
    runs_.back().count += count;
  } else {
    runs_.push_back({first, count});
  }
}

std::vector<FrameRun> VirtualState::Runs() {
  std::lock_guard lock(mutex_);
  return runs_;
}

std::size_t VirtualState::OutputOpened(const WAVEFORMATEX& format) {
  std::lock_guard lock(mutex_);
  outputs_.push_back(OutputLog{format, {}, false});
  return outputBase_ + outputs_.size() - 1;
}

void VirtualState::AddOutput(std::size_t index, std::uint64_t position,
                             const std::uint8_t* bytes, std::size_t size) {
  std::lock_guard lock(mutex_);
  if (index < outputBase_) return;  // opened before a Reset
  std::vector<OutputBlock>& blocks = outputs_[index - outputBase_].blocks;
  const unsigned align = outputs_[index - outputBase_].format.nBlockAlign;
  if (!blocks.empty()) {
    OutputBlock& last = blocks.back();
    // Appends only where the last block ends exactly at this position: with 4-byte frames, 400
    // bytes from position 100 end at 200. A block ending in a partial frame is not extended, since
    // the division would round its end down.
    if (last.samplePosition + last.bytes.size() / align == position &&
        last.bytes.size() % align == 0) {
      last.bytes.insert(last.bytes.end(), bytes, bytes + size);
      return;
    }
  }
  blocks.push_back(OutputBlock{position, std::vector<std::uint8_t>(bytes, bytes + size)});
}

void VirtualState::OutputClosed(std::size_t index) {
  std::lock_guard lock(mutex_);
  // A device opened before a Reset has no log entry left to mark.
  if (index >= outputBase_) outputs_[index - outputBase_].closed = true;
}

std::vector<OutputLog> VirtualState::Outputs() {
  std::lock_guard lock(mutex_);
  return outputs_;
}

void VirtualState::LogMidi(std::uint64_t position, DWORD message) {
  std::lock_guard lock(mutex_);
  midi_.push_back({position, message});
}

std::vector<MidiLogEntry> VirtualState::Midi() {
  std::lock_guard lock(mutex_);
  return midi_;
}

void VirtualState::DeviceOpened() {
  std::lock_guard lock(mutex_);
  ++openDevices_;
}

void VirtualState::DeviceClosed() {
  std::lock_guard lock(mutex_);
  --openDevices_;
}

int VirtualState::OpenDevices() {
  std::lock_guard lock(mutex_);
  return openDevices_;
}

}  // namespace audio::virt
