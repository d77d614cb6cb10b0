/*
 * Replays a table of device-call sequences and reports the first rule that fails as a sentence, or
 * an empty string when the case holds. RunContract takes a case, swaps in the real winmm's
 * differences when that front is under test, and hands it to a Runner, which owns one device, its
 * headers and a notice log. The Runner makes the calls in order and compares each result, then
 * checks the header flags, closes the device if it is still open, and lastly checks the logged
 * notices. That order matters: a close may hand back headers that should still be queued, and the
 * close notice has to be in the log before the notices are judged.
 */
#include "contract.h"

#include <algorithm>
#include <set>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

#include "audio/device_calls.h"
#include "notice_log.h"

namespace audio_test {
namespace {

using namespace audio;

// A frame is 2 channels of 16 bits, so 4 bytes, and a second is 44100 * 4 = 176400 bytes. 10 ms is
// then 441 whole frames, 1764 bytes, so a buffer of that size can be filled exactly.
constexpr WAVEFORMATEX kCd = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
constexpr DWORD k10ms = 1764;    // bytes of 10 ms at kCd
constexpr DWORD k10s = 1764000;  // bytes of 10 s at kCd

std::string Hex(UINT value) {
  std::ostringstream s;
  s << "0x" << std::hex << value;
  return s.str();
}

// Here and in EndName and OpName the switch lists every enumerator and has no default, so a
// compiler can warn when a new one is left out. The return after it only serves a value outside
// the enum.
const char* KindName(Kind k) {
  switch (k) {
    case Kind::WaveIn: return "wave input";
    case Kind::WaveOut: return "wave output";
    case Kind::Midi: return "MIDI stream";
  }
  return "?";
}

const char* EndName(End e) {
  switch (e) {
    case End::Full: return "full";
    case End::Partial: return "partly filled";
    case End::Empty: return "empty";
    case End::Done: return "done";
    case End::Queued: return "still queued";
    case End::QueuedOrFull: return "still queued or full";
    case End::Idle: return "never queued";
  }
  return "?";
}

const char* OpName(Op op) {
  switch (op) {
    case Op::Open: return "open";
    case Op::Prepare: return "prepare";
    case Op::Unprepare: return "unprepare";
    case Op::Queue: return "queue";
    case Op::Start: return "start";
    case Op::Stop: return "stop";
    case Op::Reset: return "reset";
    case Op::Close: return "close";
    case Op::Pass: return "let device time pass";
    case Op::WaitDone: return "wait for returns";
    case Op::ResetInside: return "reset inside a notice";
    case Op::QueueInside: return "queue inside a notice";
    case Op::BadHandle: return "start on a bad handle";
    case Op::ShortHeader: return "prepare with a short record";
    case Op::Returned: return "count the returns";
  }
  return "?";
}

// One device of the case's kind, its headers and their buffers.
class Runner {
 public:
  // Both header arrays are built for every kind, though only the one of the case's kind goes to
  // the driver. CheckEnds relies on this when it reads wave_[i] in a MIDI case.
  Runner(ContractCase c, double slack, Front front, PassDeviceTime pass)
      : c_(std::move(c)), slack_(slack), front_(front), pass_(pass) {
    for (DWORD size : c_.sizes) {
      if (c_.kind == Kind::Midi) {
        // For MIDI a size counts events, not bytes, so the header lengths below are taken from the
        // built data rather than from the size.
        data_.push_back(MidiEvents(size));
      } else {
        data_.emplace_back(size, '\0');
      }
    }
    // Sized once and never again: the driver is given the addresses of these elements, so they
    // must not move while a header is queued. CheckNotices also uses the addresses to judge order.
    wave_.resize(c_.sizes.size());
    midi_.resize(c_.sizes.size());
    for (std::size_t i = 0; i < c_.sizes.size(); ++i) {
      wave_[i] = WAVEHDR{};
      wave_[i].lpData = data_[i].data();
      wave_[i].dwBufferLength = static_cast<DWORD>(data_[i].size());
      midi_[i] = MIDIHDR{};
      midi_[i].lpData = data_[i].data();
      midi_[i].dwBufferLength = static_cast<DWORD>(data_[i].size());
      // A MIDI stream buffer states in this field how many bytes of events it holds. The wave
      // headers leave it at zero, and for input the driver fills it in.
      midi_[i].dwBytesRecorded = static_cast<DWORD>(data_[i].size());
    }
  }

  // Covers the early returns from Run, which leave the device open. The body of a destructor runs
  // before the members go, so the close is made while the log, headers and buffers still exist.
  ~Runner() {
    if (open_) Call(Op::Close, 0);
  }

  // Stops at the first step whose result differs from the expected one, since the later steps
  // build on it. An expected error counts as success, so a case can list refused calls among the
  // others.
  std::string Run() {
    for (std::size_t i = 0; i < c_.steps.size(); ++i) {
      const Step& s = c_.steps[i];
      // Not a device call: it compares the count at this moment and does not wait. A case
      // therefore lets time pass first, as with pass(100) then returned(0), which shows that
      // paused output gave nothing back.
      if (s.op == Op::Returned) {
        std::size_t n = log_.Count(DoneMsg());
        if (n != static_cast<std::size_t>(s.arg)) {
          return Say(i, "found " + std::to_string(n) + " headers back, expected " +
                            std::to_string(s.arg));
        }
        continue;
      }
      // Tells the log which call is under way. CheckThread turns the number back into an Op to
      // decide whether a notice on the caller's thread was allowed during it.
      log_.MarkCall(static_cast<int>(s.op));
      MMRESULT r = Call(s.op, s.arg);
      if (r != s.expect) return Say(i, "returned " + Result(r) + ", expected " + Result(s.expect));
      if (s.op == Op::WaitDone && r != MMSYSERR_NOERROR) return Say(i, "timed out");
    }
    // Must come before the final close. In the stop cases the third buffer is expected to be still
    // queued, and a close could hand it back and set its done flag.
    if (std::string e = CheckEnds(); !e.empty()) return e;
    log_.MarkCall(static_cast<int>(Op::Close));
    // Skipped when the case made its own close or never opened a device, as with the bad handle
    // cases.
    if (open_ && Call(Op::Close, 0) != MMSYSERR_NOERROR) return "the final close failed";
    return CheckNotices();
  }

 private:
  // Builds note-on and note-off events in turn, each one tick after the last. An even count ends
  // with the note off: 4 events give on, off, on, off.
  static std::vector<char> MidiEvents(DWORD count) {
    std::vector<char> bytes(count * sizeof(MIDIEVENT));
    for (DWORD i = 0; i < count; ++i) {
      DWORD on = i % 2 == 0 ? 0x00403C90 : 0x00003C80;  // note 60 on, then off
      // The shift binds tighter than the or, so the event type lands in the top byte and the short
      // message in the low three: status, then note 0x3C, which is 60, then velocity.
      MIDIEVENT e{1, 0, MEVT_SHORTMSG << 24 | on};
      // Copied rather than written through a cast pointer, because the storage is a plain char
      // array and not an array of MIDIEVENT.
      std::memcpy(&bytes[i * sizeof e], &e, sizeof e);
    }
    return bytes;
  }

  UINT DoneMsg() const {
    return c_.kind == Kind::WaveIn ? WIM_DATA : c_.kind == Kind::WaveOut ? WOM_DONE : MOM_DONE;
  }
  UINT OpenMsg() const {
    return c_.kind == Kind::WaveIn ? WIM_OPEN : c_.kind == Kind::WaveOut ? WOM_OPEN : MOM_OPEN;
  }
  UINT CloseMsg() const {
    return c_.kind == Kind::WaveIn ? WIM_CLOSE : c_.kind == Kind::WaveOut ? WOM_CLOSE : MOM_CLOSE;
  }

  // Steps are counted from 1 in the message, so index 0 reads "step 1 (open 0)". The whole notice
  // log follows, to show what the device had reported by then.
  std::string Say(std::size_t step, const std::string& what) {
    std::ostringstream s;
    s << "step " << step + 1 << " (" << OpName(c_.steps[step].op) << " " << c_.steps[step].arg
      << ") " << what << "; " << log_.Describe();
    return s.str();
  }

  MMRESULT Call(Op op, int arg) {
    switch (c_.kind) {
      case Kind::WaveIn: return CallIn(op, arg);
      case Kind::WaveOut: return CallOut(op, arg);
      case Kind::Midi: return CallMidi(op, arg);
    }
    return MMSYSERR_ERROR;
  }

  // Handles the operations that do not depend on the kind. The reset comes in as a function
  // because each kind has its own call for it.
  MMRESULT Common(Op op, int arg, const std::function<MMRESULT()>& reset) {
    switch (op) {
      case Op::Pass: {
        // The slack stretches the span for slower devices: 100 ms at a slack of 1.5 becomes 150
        // ms. Fractions of a millisecond are cut off.
        const std::chrono::milliseconds span(static_cast<int>(arg * slack_));
        if (pass_) pass_(span);
        else std::this_thread::sleep_for(span);
        return MMSYSERR_NOERROR;
      }
      case Op::WaitDone:
        // The number is a running total for the case, not a count since the last wait, so wait(1)
        // followed by wait(2) waits for one more header. The limit of 10 s is not scaled by the
        // slack.
        return log_.WaitFor(DoneMsg(), static_cast<std::size_t>(arg), 10000ms) ? MMSYSERR_NOERROR
                                                                                : MMSYSERR_ERROR;
      case Op::ResetInside:
        // Only arms the call and succeeds at once. The reset runs later, when a done notice
        // arrives, and CheckNotices compares its result with insideExpect.
        log_.CallInside(DoneMsg(), reset);
        return MMSYSERR_NOERROR;
      default:
        // QueueInside on a wave device ends up here, so such a step fails unless it expects this
        // result.
        return MMSYSERR_NOTSUPPORTED;
    }
  }

  MMRESULT CallIn(Op op, int arg) {
    // The argument is not always a header index: for Pass it is milliseconds and for WaitDone a
    // count. The bound keeps pass(100) in a case with three headers from indexing far past the
    // array; such steps do not use the pointer.
    WAVEHDR* h = arg < static_cast<int>(wave_.size()) ? &wave_[arg] : nullptr;
    constexpr UINT kSize = sizeof(WAVEHDR);
    switch (op) {
      case Op::Open: {
        MMRESULT r = waveInOpen(&in_, WAVE_MAPPER, &kCd, log_.Callback<HWAVEIN>(),
                                log_.Instance(), CALLBACK_FUNCTION);
        open_ = r == MMSYSERR_NOERROR;
        return r;
      }
      case Op::Prepare: return waveInPrepareHeader(in_, h, kSize);
      case Op::Unprepare: return waveInUnprepareHeader(in_, h, kSize);
      case Op::Queue: return waveInAddBuffer(in_, h, kSize);
      case Op::Start: return waveInStart(in_);
      case Op::Stop: return waveInStop(in_);
      case Op::Reset: return waveInReset(in_);
      // Cleared before the call, so neither Run nor the destructor closes the handle again,
      // whatever the close returns.
      case Op::Close: open_ = false; return waveInClose(in_);
      // The address of a live object that no open call ever returned as a handle. The front has to
      // refuse it with MMSYSERR_INVALHANDLE, and the case needs no open device for that.
      case Op::BadHandle: return waveInStart(reinterpret_cast<HWAVEIN>(&log_));
      case Op::ShortHeader: return waveInPrepareHeader(in_, h, kSize - 1);
      default: return Common(op, arg, [this] { return waveInReset(in_); });
    }
  }

  // Start and Stop map to restart and pause here. Output plays from the moment it is opened, so
  // most output cases have no Start, and one that must hold its blocks sends Stop before it queues
  // them.
  MMRESULT CallOut(Op op, int arg) {
    WAVEHDR* h = arg < static_cast<int>(wave_.size()) ? &wave_[arg] : nullptr;
    constexpr UINT kSize = sizeof(WAVEHDR);
    switch (op) {
      case Op::Open: {
        MMRESULT r = waveOutOpen(&out_, WAVE_MAPPER, &kCd, log_.Callback<HWAVEOUT>(),
                                 log_.Instance(), CALLBACK_FUNCTION);
        open_ = r == MMSYSERR_NOERROR;
        return r;
      }
      case Op::Prepare: return waveOutPrepareHeader(out_, h, kSize);
      case Op::Unprepare: return waveOutUnprepareHeader(out_, h, kSize);
      case Op::Queue: return waveOutWrite(out_, h, kSize);
      case Op::Start: return waveOutRestart(out_);
      case Op::Stop: return waveOutPause(out_);
      case Op::Reset: return waveOutReset(out_);
      case Op::Close: open_ = false; return waveOutClose(out_);
      case Op::BadHandle: return waveOutRestart(reinterpret_cast<HWAVEOUT>(&log_));
      case Op::ShortHeader: return waveOutPrepareHeader(out_, h, kSize - 1);
      default: return Common(op, arg, [this] { return waveOutReset(out_); });
    }
  }

  // One stream handle serves both families of calls: the midiStream functions queue, start, stop
  // and close, while the midiOut functions prepare, unprepare and reset.
  MMRESULT CallMidi(Op op, int arg) {
    MIDIHDR* h = arg < static_cast<int>(midi_.size()) ? &midi_[arg] : nullptr;
    constexpr UINT kSize = sizeof(MIDIHDR);
    switch (op) {
      case Op::Open: {
        UINT id = MIDI_MAPPER;
        MMRESULT r = midiStreamOpen(&midi_handle_, &id, 1, log_.Callback<HMIDIOUT>(),
                                    log_.Instance(), CALLBACK_FUNCTION);
        open_ = r == MMSYSERR_NOERROR;
        return r;
      }
      case Op::Prepare: return midiOutPrepareHeader(midi_handle_, h, kSize);
      case Op::Unprepare: return midiOutUnprepareHeader(midi_handle_, h, kSize);
      case Op::Queue: return midiStreamOut(midi_handle_, h, kSize);
      case Op::Start: return midiStreamRestart(midi_handle_);
      case Op::Stop: return midiStreamStop(midi_handle_);
      case Op::Reset: return midiOutReset(midi_handle_);
      case Op::Close: open_ = false; return midiStreamClose(midi_handle_);
      case Op::BadHandle: return midiStreamRestart(reinterpret_cast<HMIDISTRM>(&log_));
      case Op::ShortHeader: return midiOutPrepareHeader(midi_handle_, h, kSize - 1);
      case Op::QueueInside:
        // Queuing is the call a MIDI notice is allowed to make, so it is armed here and not in
        // Common. The header must be prepared beforehand, and a wait that counts it shows that it
        // was really played.
        log_.CallInside(MOM_DONE, [this, h] { return midiStreamOut(midi_handle_, h, kSize); });
        return MMSYSERR_NOERROR;
      default: return Common(op, arg, [this] { return midiOutReset(midi_handle_); });
    }
  }

  DWORD Flags(std::size_t i) const {
    return c_.kind == Kind::Midi ? midi_[i].dwFlags : wave_[i].dwFlags;
  }

  // Looks at one header for each entry in ends, so a case may not list more ends than sizes. An
  // empty list checks nothing.
  std::string CheckEnds() {
    const DWORD done = c_.kind == Kind::Midi ? MHDR_DONE : WHDR_DONE;
    const DWORD queued = c_.kind == Kind::Midi ? MHDR_INQUEUE : WHDR_INQUEUE;
    for (std::size_t i = 0; i < c_.ends.size(); ++i) {
      End e = c_.ends[i];
      DWORD f = Flags(i);
      // Both halves matter: a header that is marked done but still marked queued has not been
      // handed back properly and meets none of the ends.
      bool isDone = (f & done) && !(f & queued);
      bool ok = false;
      DWORD bytes = wave_[i].dwBytesRecorded;
      // Rounded down to whole frames, as a device records no part of a frame: 1764 bytes stay
      // 1764, while 1766 would count as full at 1764.
      DWORD whole = wave_[i].dwBufferLength / kCd.nBlockAlign * kCd.nBlockAlign;
      bool input = c_.kind == Kind::WaveIn;
      switch (e) {
        // Only input reports how much it moved, so for output and MIDI a full end means no more
        // than done.
        case End::Full: ok = isDone && (!input || bytes == whole); break;
        case End::Partial: ok = isDone && bytes > 0 && bytes < whole; break;
        case End::Empty: ok = isDone && bytes == 0; break;
        case End::Done: ok = isDone; break;
        case End::Queued: ok = (f & queued) && !(f & done); break;
        case End::QueuedOrFull:
          ok = ((f & queued) && !(f & done)) || (isDone && (!input || bytes == whole));
          break;
        case End::Idle: ok = !(f & queued) && !(f & done); break;
      }
      if (!ok) {
        std::ostringstream s;
        s << "header " << i << " should have ended " << EndName(e) << " but has flags 0x"
          << std::hex << f << std::dec;
        if (input) s << " and " << bytes << " of " << whole << " bytes";
        s << "; " << DescribeHeaders() << "; " << log_.Describe();
        return s.str();
      }
    }
    return "";
  }

  // Every header's flags (and, for input, the bytes it holds), in queue order.
  std::string DescribeHeaders() const {
    std::ostringstream s;
    s << "headers:";
    for (std::size_t i = 0; i < c_.sizes.size(); ++i) {
      s << " " << i << "=0x" << std::hex << Flags(i) << std::dec;
      if (c_.kind == Kind::WaveIn) s << "/" << wave_[i].dwBytesRecorded;
    }
    return s.str();
  }

  std::string CheckNotices() {
    // When the case expects a refusal, a notice that never came is itself a failure. When success
    // is expected, the result is compared only if the call ran.
    if (c_.insideExpect != MMSYSERR_NOERROR || log_.InsideRan()) {
      if (!log_.InsideRan()) return "no notice came for the call from inside it";
      if (log_.InsideResult() != c_.insideExpect) {
        return "the call from inside a notice returned " + Result(log_.InsideResult()) +
               ", expected " + Result(c_.insideExpect);
      }
    }
    std::vector<Notice> all = log_.All();
    // Without a successful open there is no device to send notices, so the bad handle cases end
    // here.
    if (!opened_ever()) return "";
    for (const Notice& n : all) {
      if (std::string e = CheckThread(n); !e.empty()) return e + "; " + log_.Describe();
    }
    if (all.empty() || all.front().msg != OpenMsg()) return "the first notice is not the open notice";
    if (all.back().msg != CloseMsg()) return "the last notice is not the close notice";
    std::vector<DWORD_PTR> done = log_.Headers(DoneMsg());
    // A set drops repeats, so the headers a, b, a give 2 against 3 and are reported. MIDI streams
    // are exempt from this test but not from the order test below.
    if (std::set<DWORD_PTR>(done.begin(), done.end()).size() != done.size() &&
        c_.kind != Kind::Midi) {
      return "a header came back twice";
    }
    // Compares addresses. The headers lie side by side in one vector, so this equals queue order
    // as long as a case queues them by rising index, which a new case must keep to.
    if (!std::is_sorted(done.begin(), done.end())) return "headers came back out of queue order";
    return "";
  }

  // Ours never calls back on the caller's thread. The real winmm sends the open and close
  // notices from inside the open and close calls, and may send those of the buffers a stop or
  // reset hands back from inside that call; never another notice, nor from another call.
  std::string CheckThread(const Notice& n) const {
    // The caller is the thread that constructed the Runner, so Run has to be called on that same
    // thread, as RunContract does.
    const bool onCaller = n.thread == caller_;
    if (front_ == Front::Ours) {
      return onCaller ? "a notice (" + Hex(n.msg) + ") came on the caller's thread" : "";
    }
    const bool openOrClose = n.msg == OpenMsg() || n.msg == CloseMsg();
    if (openOrClose && !onCaller) {
      return "an open or close notice (" + Hex(n.msg) + ") came on a thread of its own, where "
             "the real winmm sends it from inside the call";
    }
    const Op during = static_cast<Op>(n.during);
    // Close is allowed as well as stop and reset, since it too may hand buffers back. A done
    // notice on the caller's thread during a queue or start call is reported.
    const bool handsBack = during == Op::Stop || during == Op::Reset || during == Op::Close;
    if (onCaller && !openOrClose && !handsBack) {
      return "a notice (" + Hex(n.msg) + ") came on the caller's thread from inside " +
             OpName(during);
    }
    return "";
  }

  // Looks at the steps rather than at open_, which is already false after the close. Run stops at
  // the first mismatch, so by the time this is asked an open expected to succeed has done so.
  bool opened_ever() const {
    return std::any_of(c_.steps.begin(), c_.steps.end(),
                       [](const Step& s) { return s.op == Op::Open && s.expect == 0; });
  }

  const ContractCase c_;
  const double slack_;
  const Front front_;
  const PassDeviceTime pass_;
  const std::thread::id caller_ = std::this_thread::get_id();
  // The driver holds a pointer to this log from open to close, and armed calls capture the Runner
  // itself, so a Runner must stay where it was built while its device is open.
  NoticeLog log_;
  std::vector<std::vector<char>> data_;
  std::vector<WAVEHDR> wave_;
  std::vector<MIDIHDR> midi_;
  HWAVEIN in_ = nullptr;
  HWAVEOUT out_ = nullptr;
  HMIDISTRM midi_handle_ = nullptr;
  // True from a successful open until a close is attempted.
  bool open_ = false;
};

// Prepares every header before queuing the first, so nothing but queue calls separates one buffer
// from the next. A count of 2 gives prepare 0, prepare 1, queue 0, queue 1.
std::vector<Step> PrepareAndQueue(int count) {
  std::vector<Step> steps;
  for (int i = 0; i < count; ++i) steps.push_back({Op::Prepare, i});
  for (int i = 0; i < count; ++i) steps.push_back({Op::Queue, i});
  return steps;
}

std::vector<Step> Join(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A reset, then at once a block of 10 s, again and again while the device is busy moving the
// last one: each reset hands back only what was written before it, and the block written after
// it stays queued, to be played, never dropped with what came before.
constexpr int kResetRounds = 10;

// In round i the reset hands back block i - 1 and block i is queued at once, so i headers are back
// in total. The count is taken again after a sleep: a block wrongly dropped with the earlier ones
// would make it i + 1. Each block lasts 10 s and plays for only about two sleeps, so none comes
// back by finishing.
std::vector<Step> ResetsWithWritesBetween(Step sleep) {
  std::vector<Step> steps{{Op::Open}};
  for (int i = 0; i <= kResetRounds; ++i) steps.push_back({Op::Prepare, i});
  steps.push_back({Op::Queue, 0});
  for (int i = 1; i <= kResetRounds; ++i) {
    steps.push_back(sleep);
    steps.push_back({Op::Reset});
    steps.push_back({Op::Queue, i});
    steps.push_back({Op::WaitDone, i});
    steps.push_back(sleep);
    steps.push_back({Op::Returned, i});
  }
  return steps;
}

// Every block but the last came back at the reset after it.
std::vector<End> ResetRoundEnds() {
  // Ten ends for the blocks that were reset and one for the last, matching the eleven headers the
  // case declares.
  std::vector<End> ends(kResetRounds, End::Done);
  ends.push_back(End::Queued);
  return ends;
}

std::vector<ContractCase> MakeCases() {
  // These carry argument 0 and expect success. A case that leaves out close has its headers
  // checked while the device is open and is then closed by Run; one that includes it is checked
  // after the close.
  const Step open{Op::Open}, start{Op::Start}, stop{Op::Stop}, reset{Op::Reset},
      close{Op::Close};
  auto wait = [](int n) { return Step{Op::WaitDone, n}; };
  auto pass = [](int ms) { return Step{Op::Pass, ms}; };
  auto returned = [](int n) { return Step{Op::Returned, n}; };
  using E = End;
  // Wine's winmm moves frames to the buffers on a thread of its own, and a stop made while it
  // holds frames captured before the stop puts them into the next buffer after handing back the
  // one being filled: under load a short buffer queued behind it comes back full.
  const DiffersOnRealWinmm kStopSpills{
      "a stop may fill the next buffer with frames captured before it", {},
      {E::Full, E::Partial, E::QueuedOrFull}};
  return {
      // Wave input.
      {"filled input buffers come back whole and in queue order", Kind::WaveIn, {k10ms, k10ms},
       Join({{open}, PrepareAndQueue(2), {start, wait(2), reset, close}}), {E::Full, E::Full}},
      // Input runs 100 ms into the second buffer; once stopped, 50 ms of the device's time,
      // five times the third buffer's length, pass without filling it.
      {"stop hands back the buffer being filled and leaves empty ones queued", Kind::WaveIn,
       {k10ms, k10s, k10ms},
       Join({{open}, PrepareAndQueue(3), {start, wait(1), pass(100), stop, wait(2), pass(50)}}),
       {E::Full, E::Partial, E::Queued}, MMSYSERR_NOERROR, kStopSpills},
      // The last buffer, still queued, shows that the second stop handed back nothing.
      {"a second stop succeeds and hands back nothing", Kind::WaveIn, {k10ms, k10s, k10ms},
       Join({{open}, PrepareAndQueue(3),
             {start, wait(1), pass(100), stop, stop, wait(2), pass(50)}}),
       {E::Full, E::Partial, E::Queued}, MMSYSERR_NOERROR, kStopSpills},
      {"reset hands back every queued buffer", Kind::WaveIn, {k10s, k10s},
       Join({{open}, PrepareAndQueue(2), {start, pass(50), reset, wait(2)}}),
       {E::Done, E::Empty}},
      {"reset with nothing queued succeeds", Kind::WaveIn, {},
       {open, reset, reset, start, reset, close}, {}},
      {"start on running input goes on", Kind::WaveIn, {k10ms, k10ms},
       {open, {Op::Prepare, 0}, {Op::Prepare, 1}, {Op::Queue, 0}, start, start, wait(1),
        {Op::Queue, 1}, wait(2), close},
       {E::Full, E::Full}},
      {"stop and start in any order succeed", Kind::WaveIn, {},
       {open, stop, start, stop, stop, start, start, reset, close}, {}},
      {"input header rules", Kind::WaveIn, {k10s},
       {open, {Op::Queue, 0, WAVERR_UNPREPARED}, {Op::Prepare, 0}, {Op::Prepare, 0},
        {Op::Queue, 0}, {Op::Queue, 0, WAVERR_STILLPLAYING}, {Op::Unprepare, 0, WAVERR_STILLPLAYING},
        {Op::ShortHeader, 0, MMSYSERR_INVALPARAM}, reset, wait(1), {Op::Unprepare, 0},
        {Op::Unprepare, 0}, close},
       {E::Empty}, MMSYSERR_NOERROR,
       {"it takes a header that is already queued again",
        {{{Op::Queue, 0, WAVERR_STILLPLAYING}, MMSYSERR_NOERROR}}}},
      {"a call from inside an input notice fails instead of deadlocking", Kind::WaveIn,
       {k10ms, k10ms}, Join({{open}, PrepareAndQueue(2), {{Op::ResetInside}, start, wait(2), close}}),
       {E::Full, E::Full}, MMSYSERR_HANDLEBUSY,
       {"it runs the reset made from inside the notice, which hands back the next buffer with "
        "whatever it holds",
        {}, {E::Full, E::Done}, MMSYSERR_NOERROR}},
      {"close hands back what is still queued", Kind::WaveIn, {k10s},
       Join({{open}, PrepareAndQueue(1), {start, close}}), {E::Done}, MMSYSERR_NOERROR,
       {"it closes and leaves the buffer marked queued, never handed back", {}, {E::Queued}}},
      {"an input handle never opened is refused", Kind::WaveIn, {},
       {{Op::BadHandle, 0, MMSYSERR_INVALHANDLE}}, {}},
      // Wave output.
      {"written blocks come back in order once played", Kind::WaveOut, {k10ms * 10, k10ms, k10ms},
       Join({{open}, PrepareAndQueue(3), {wait(3), close}}), {E::Full, E::Full, E::Full}},
      {"pause then reset hands back every block", Kind::WaveOut, {k10s, k10s},
       Join({{open}, PrepareAndQueue(2), {pass(50), stop, reset, wait(2), close}}),
       {E::Done, E::Done}},
      {"paused output keeps its blocks until restarted", Kind::WaveOut, {k10ms},
       Join({{open, stop}, PrepareAndQueue(1), {pass(100), returned(0), start, wait(1), close}}),
       {E::Full}},
      {"output reset with nothing queued succeeds", Kind::WaveOut, {}, {open, reset, reset, close},
       {}},
      {"a block written right after a reset is played, not dropped with what came before",
       Kind::WaveOut, std::vector<DWORD>(kResetRounds + 1, k10s), ResetsWithWritesBetween(pass(20)),
       ResetRoundEnds()},
      {"output header rules", Kind::WaveOut, {k10s},
       {open, stop, {Op::Queue, 0, WAVERR_UNPREPARED}, {Op::Prepare, 0}, {Op::Queue, 0},
        {Op::Queue, 0, WAVERR_STILLPLAYING}, {Op::Unprepare, 0, WAVERR_STILLPLAYING},
        {Op::ShortHeader, 0, MMSYSERR_INVALPARAM}, reset, wait(1), {Op::Unprepare, 0}, close},
       {E::Done}},
      {"a call from inside an output notice fails instead of deadlocking", Kind::WaveOut,
       {k10ms, k10ms}, Join({{open, {Op::ResetInside}}, PrepareAndQueue(2), {wait(2), close}}),
       {E::Full, E::Full}, MMSYSERR_HANDLEBUSY,
       {"it runs the reset made from inside the notice", {}, {}, MMSYSERR_NOERROR}},
      {"an output handle never opened is refused", Kind::WaveOut, {},
       {{Op::BadHandle, 0, MMSYSERR_INVALHANDLE}}, {}},
      // MIDI streams.
      {"a stream opens paused and plays on restart", Kind::Midi, {4, 4},
       Join({{open}, PrepareAndQueue(2), {pass(100), returned(0), start, wait(2), close}}),
       {E::Full, E::Full}},
      {"stream stop hands back every buffer", Kind::Midi, {400, 400},
       Join({{open}, PrepareAndQueue(2), {start, pass(50), stop, wait(2), close}}),
       {E::Done, E::Done}},
      {"midiOutReset hands back every buffer", Kind::Midi, {400, 400},
       Join({{open}, PrepareAndQueue(2), {start, pass(50), reset, wait(2), close}}),
       {E::Done, E::Done}},
      {"stop with nothing queued succeeds", Kind::Midi, {}, {open, stop, reset, stop, close}, {}},
      {"a buffer may be queued from inside its notice", Kind::Midi, {4, 4, 4},
       {open, {Op::Prepare, 0}, {Op::Prepare, 1}, {Op::Prepare, 2}, {Op::Queue, 0},
        {Op::Queue, 1}, {Op::QueueInside, 2}, start, wait(3), close},
       {E::Full, E::Full, E::Full}},
      {"other calls from inside a MIDI notice fail instead of deadlocking", Kind::Midi, {4, 4},
       Join({{open}, PrepareAndQueue(2), {{Op::ResetInside}, start, wait(2), close}}),
       {E::Full, E::Full}, MMSYSERR_HANDLEBUSY},
      {"MIDI header rules", Kind::Midi, {400},
       {open, {Op::Queue, 0, MIDIERR_UNPREPARED}, {Op::Prepare, 0}, {Op::Queue, 0},
        {Op::Queue, 0, MIDIERR_STILLPLAYING}, {Op::Unprepare, 0, MIDIERR_STILLPLAYING},
        {Op::ShortHeader, 0, MMSYSERR_INVALPARAM}, stop, wait(1), {Op::Unprepare, 0}, close},
       {E::Done}},
      {"a stream handle never opened is refused", Kind::Midi, {},
       {{Op::BadHandle, 0, MMSYSERR_INVALHANDLE}}, {}},
  };
}

// The case as the real winmm holds to it; "" in `error` unless its mark names a step it lacks.
ContractCase OnRealWinmm(const ContractCase& c, std::string& error) {
  // Works on a copy, because the table is shared by every run and our front must still be held to
  // the unchanged case.
  ContractCase real = c;
  const DiffersOnRealWinmm& d = c.realWinmm;
  for (const StepDiffers& differs : d.steps) {
    bool found = false;
    for (Step& s : real.steps) {
      // All three fields must match. In the input header rules the mark changes only the queue
      // step that expects WAVERR_STILLPLAYING, not the two other queue steps for header 0, which
      // expect WAVERR_UNPREPARED and success.
      if (s.op == differs.step.op && s.arg == differs.step.arg && s.expect == differs.step.expect) {
        s.expect = differs.instead;
        found = true;
      }
    }
    // Catches a mark left behind after its case was edited, which would otherwise silently change
    // nothing.
    if (!found) error = "its mark for the real winmm names a step the case does not have";
  }
  // The ends are replaced as a whole list, so a mark has to repeat those that do not differ.
  if (!d.ends.empty()) real.ends = d.ends;
  // The optional tells "no difference" from a marked success: the cases that reset inside a wave
  // notice change MMSYSERR_HANDLEBUSY to MMSYSERR_NOERROR, which a plain zero could not express.
  if (d.insideExpect) real.insideExpect = *d.insideExpect;
  return real;
}

}  // namespace

// Built on the first call and kept until the program ends, so references to the cases stay valid.
const std::vector<ContractCase>& ContractCases() {
  static const std::vector<ContractCase> cases = MakeCases();
  return cases;
}

std::string RunContract(const ContractCase& c, double slack, Front front, PassDeviceTime pass) {
  if (front == Front::Ours) {
    // QueuedOrFull accepts two outcomes. Allowing it in a case itself would loosen the rule for
    // our front, so such a case fails before any device is opened.
    if (std::count(c.ends.begin(), c.ends.end(), End::QueuedOrFull) > 0) {
      return "it leaves our front a choice that only a mark for the real winmm may give";
    }
    // The Runner is a temporary, so its destructor has run before the next case can try to open
    // the device.
    return Runner(c, slack, front, pass).Run();
  }
  std::string error;
  ContractCase real = OnRealWinmm(c, error);
  if (!error.empty()) return error;
  return Runner(std::move(real), slack, front, pass).Run();
}

// Opens the mapper without a callback and closes it again at once, so the probe does not hold the
// device when a case follows.
bool MidiDeviceOpens() {
  HMIDISTRM stream = nullptr;
  UINT id = MIDI_MAPPER;
  if (midiStreamOpen(&stream, &id, 1, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return false;
  midiStreamClose(stream);
  return true;
}

std::ostream& operator<<(std::ostream& os, const ContractCase& c) {
  return os << KindName(c.kind) << ": " << c.name;
}

}  // namespace audio_test
