/*
 * Measures each stretch's frames against elapsed time and adds what is lacking to the take's
 * total, unless the lack is small and the device stayed.
 */
#include "recorder/capture_shortfall.h"

namespace recorder {
namespace {
// What a stretch may lack without having lost anything: a sound server's start-up and the
// audio still on its way at a stop.
constexpr auto kTolerance = std::chrono::milliseconds(300);
}  // namespace

void CaptureShortfall::Reset(std::uint32_t rate) {
  rate_ = rate;
  open_ = halted_ = false;
  frames_ = lost_ = 0;
}

void CaptureShortfall::Begin(Clock::time_point now) {
  if (open_) Close(now, false);
  open_ = true;
  halted_ = false;
  begun_ = now;
  frames_ = 0;
}

void CaptureShortfall::Add(std::uint64_t frames) {
  if (open_) frames_ += frames;
}

void CaptureShortfall::Halt(Clock::time_point now) {
  // A repeated halt keeps the first time.
  if (!open_ || halted_) return;
  halted_ = true;
  halt_ = now;
}

std::uint64_t CaptureShortfall::Close(Clock::time_point now, bool deviceGone) {
  if (!open_) return 0;
  // Cleared before any return below, so a second Close counts nothing twice.
  open_ = false;
  const Clock::time_point end = halted_ ? halt_ : now;
  if (end <= begun_) return 0;
  const auto length = std::chrono::duration_cast<std::chrono::microseconds>(end - begun_);
  // Multiplied before dividing to keep part seconds: 1500000 microseconds at 44100 give 66150
  // frames.
  const std::uint64_t expected =
      static_cast<std::uint64_t>(length.count()) * rate_ / 1000000;
  if (expected <= frames_) return 0;
  const std::uint64_t lacking = expected - frames_;
  const std::uint64_t tolerance =
      std::uint64_t{rate_} * std::chrono::duration_cast<std::chrono::milliseconds>(kTolerance).count() / 1000;
  // At 44100 the tolerance is 13230 frames; a lack of 13231 counts whole, not just the excess.
  if (!deviceGone && lacking <= tolerance) return 0;
  lost_ += lacking;
  return lacking;
}

}  // namespace recorder
