/*
 * Walks the stream events packed in queued headers and turns their delta ticks into frame offsets
 * inside the span being rendered. Advance drives it: Peek finds the next event, DueFrame places
 * it, and Consume moves past it and applies any tempo change. The steps share cursor_ and
 * lastEvent_, the time from which the next delta counts.
 */
#include "audio/midi/event_scheduler.h"

#include <algorithm>
#include <cstring>

#include "formats/smpte.h"

namespace audio::midi {
namespace {

constexpr std::size_t kEventBytes = sizeof(MIDIEVENT);

// Bytes an event takes in the buffer: long events carry their payload padded to 4 bytes.
std::size_t EventSize(const MIDIEVENT& e) {
  if ((e.dwEvent & MEVT_F_LONG) == 0) return kEventBytes;
  // A 5-byte payload is padded to 8, so that event takes 20 bytes.
  return kEventBytes + ((static_cast<std::size_t>(MEVT_EVENTPARM(e.dwEvent)) + 3) & ~std::size_t{3});
}

}  // namespace

bool ValidTimeDivision(DWORD division) {
  if (division > 0xFFFF) return false;
  if (!formats::IsSmpte(division)) return division > 0;
  return formats::DecodeSmpte(division)->Standard();
}

EventScheduler::EventScheduler(std::uint32_t rate) : rate_(rate) { ApplyTimeBase(); }

void EventScheduler::ApplyTimeBase() {
  Exact oldDenominator = denominator_;
  const auto smpte = formats::DecodeSmpte(division_);
  if (smpte && smpte->Standard()) {
    denominator_ = Exact{smpte->RateNumerator()} * smpte->ticksPerFrame;
    tickCost_ = Exact{rate_} * smpte->RateDenominator();
  } else {
    // At 96 ticks, tempo 500000 and rate 48000, a tick costs 24,000,000,000 over 96,000,000, which
    // is 250 frames. Widening comes first because that cost overflows 32 bits.
    denominator_ = Exact{division_} * 1000000u;
    tickCost_ = Exact{tempo_} * rate_;
  }
  if (oldDenominator != denominator_) lastEvent_ = lastEvent_ / oldDenominator * denominator_;
}

// Expects a division that ValidTimeDivision accepts: 0 would make denominator_ 0, by which
// DueFrame divides.
void EventScheduler::SetTimeDivision(DWORD division) {
  division_ = division;
  ApplyTimeBase();
}

void EventScheduler::SetTempo(DWORD tempo) {
  tempo_ = tempo;
  ApplyTimeBase();
}

void EventScheduler::Queue(MIDIHDR* hdr) { queue_.push_back(hdr); }

bool EventScheduler::Peek(MIDIEVENT& event, std::vector<MIDIHDR*>& done) {
  while (!queue_.empty()) {
    const MIDIHDR* h = queue_.front();
    std::size_t used = std::min<std::size_t>(h->dwBytesRecorded, h->dwBufferLength);
    if (cursor_ + kEventBytes <= used) {
      std::memcpy(&event, h->lpData + cursor_, kEventBytes);
      // An event cut short by the end of the data ends the header, which is then handed back.
      if (cursor_ + EventSize(event) <= used) return true;
    }
    done.push_back(queue_.front());
    queue_.pop_front();
    cursor_ = 0;
  }
  return false;
}

std::uint64_t EventScheduler::DueFrame(const MIDIEVENT& event) const {
  Exact due = lastEvent_ + tickCost_ * event.dwDeltaTime;
  return static_cast<std::uint64_t>(due / denominator_);
}

void EventScheduler::Consume(const MIDIEVENT& event) {
  // The delta is charged at the old tick length before a tempo event changes it for later events.
  lastEvent_ += tickCost_ * event.dwDeltaTime;
  cursor_ += EventSize(event);
  if (event.dwEvent & MEVT_F_LONG) return;
  if (MEVT_EVENTTYPE(event.dwEvent) == MEVT_TEMPO) SetTempo(MEVT_EVENTPARM(event.dwEvent));
}

void EventScheduler::Advance(std::uint32_t frames, std::vector<MidiAction>& out,
                             std::vector<MIDIHDR*>& done) {
  const std::uint64_t start = position_;
  const std::uint64_t end = start + frames;
  std::uint64_t reached = start;
  MIDIEVENT event;
  for (;;) {
    if (!Peek(event, done)) {
      position_ = reached;  // nothing to wait for: the timeline holds
      return;
    }
    std::uint64_t due = std::max(DueFrame(event), reached);
    // With start 1000 and 480 frames, an event due at 1250 goes out at offset 250; one due at 1480
    // stays for the next call.
    if (due >= end) {
      position_ = end;
      return;
    }
    Consume(event);
    reached = due;
    bool shortMsg = (event.dwEvent & MEVT_F_LONG) == 0 &&
                    MEVT_EVENTTYPE(event.dwEvent) == MEVT_SHORTMSG;
    if (shortMsg) {
      out.push_back({static_cast<std::uint32_t>(due - start), due,
                     MEVT_EVENTPARM(event.dwEvent), false});
    }
  }
}

std::vector<MIDIHDR*> EventScheduler::TakeAll() {
  std::vector<MIDIHDR*> all(queue_.begin(), queue_.end());
  queue_.clear();
  cursor_ = 0;
  lastEvent_ = Exact{position_} * denominator_;
  return all;
}

}  // namespace audio::midi
