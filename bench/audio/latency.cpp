// Device latencies, on the virtual driver or the ALSA driver (the `default` PCM):
//   capture start (virtual): waveInStart to the first 10 ms buffer back, less its 10 ms;
//   capture start (alsa): where the first frame captured lies against the start, in time of
//     the frame-counter signal that scripts/bench plays into the sound server's sink: positive
//     when the frames between the start and it are missing, negative when a take begins with
//     sound from before its start. A reference capture that runs throughout tells which counter
//     frame was the newest at the start: the one that reached it the soonest after being there.
//     A sound server delivers in bursts of a period or more, so "first buffer back less its
//     length" says nothing there;
//   capture stop: waveInStop to the part-filled buffer back;
//   playback: waveOutWrite of a 10 ms block to its WOM_DONE, less its 10 ms, that is, until
//   its first sample has left the device.
// Usage: bench_audio_latency virtual|alsa [trials]. Prints the median and the range of each.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/drivers/virtual/virtual_driver.h"
#include "audio/virtual_install.h"
#include "audio/device_calls.h"
#include "tests/support/real_driver.h"

namespace {

using namespace audio;
using Clock = std::chrono::steady_clock;

constexpr WAVEFORMATEX kCd = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
constexpr DWORD k10ms = 1764;

// Counts done notices and notes when each came.
struct Notices {
  std::mutex mutex;  // guards times
  std::condition_variable changed;
  std::vector<Clock::time_point> times;

  static void Proc(void*, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    if (msg != WIM_DATA && msg != WOM_DONE) return;
    auto* n = reinterpret_cast<Notices*>(instance);
    std::lock_guard lock(n->mutex);
    n->times.push_back(Clock::now());
    n->changed.notify_all();
  }
  bool Wait(std::size_t count, Clock::time_point& at) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return times.size() >= count; }))
      return false;
    at = times[count - 1];
    return true;
  }
};

template <class Handle>
void Notice(Handle h, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2) {
  Notices::Proc(h, msg, instance, p1, p2);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The frame-counter signal: frame n holds n + 1, the left channel its low 16 bits, the right
// its high 16 bits (scripts/lib/frame_counter.py).
std::uint32_t Counter(const char* frame) {
  std::uint16_t left, right;
  std::memcpy(&left, frame, 2);
  std::memcpy(&right, frame + 2, 2);
  return left | std::uint32_t{right} << 16;
}

double Seconds(Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

struct CaptureTimes {
  double start = -1, stop = -1;
  std::uint32_t firstCounter = 0;  // of the first frame captured (0: no counter playing)
  double startedAt = 0;            // seconds on the clock at the start
};

CaptureTimes MeasureCapture() {
  Notices n;
  HWAVEIN h = nullptr;
  CaptureTimes t;
  if (waveInOpen(&h, WAVE_MAPPER, &kCd, reinterpret_cast<DWORD_PTR>(&Notice<HWAVEIN>),
                 reinterpret_cast<DWORD_PTR>(&n), CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
    return t;
  std::vector<char> small(k10ms), large(k10ms * 100);
  WAVEHDR a{small.data(), k10ms, 0, 0, 0, 0, nullptr, 0};
  WAVEHDR b{large.data(), k10ms * 100, 0, 0, 0, 0, nullptr, 0};
  for (WAVEHDR* hdr : {&a, &b}) {
    waveInPrepareHeader(h, hdr, sizeof(WAVEHDR));
    waveInAddBuffer(h, hdr, sizeof(WAVEHDR));
  }
  Clock::time_point started = Clock::now(), at;
  t.startedAt = Seconds(started);
  waveInStart(h);
  if (n.Wait(1, at)) {
    t.start = Ms(at - started) - 10.0;
    if (a.dwBytesRecorded >= 4) t.firstCounter = Counter(a.lpData);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Clock::time_point stopping = Clock::now();
  waveInStop(h);
  if (n.Wait(2, at)) t.stop = Ms(at - stopping);
  waveInReset(h);
  waveInClose(h);
  return t;
}

// A capture that runs until destroyed, with eight 10 ms buffers queued again as they come back,
// noting for each when it came and the counter of its last frame.
class ReferenceCapture {
 public:
  ReferenceCapture() : data_(8, std::vector<char>(k10ms)), headers_(8) {
    if (waveInOpen(&h_, WAVE_MAPPER, &kCd, reinterpret_cast<DWORD_PTR>(&Proc),
                   reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
      h_ = nullptr;
      return;
    }
    for (std::size_t i = 0; i < headers_.size(); ++i) {
      headers_[i] = WAVEHDR{data_[i].data(), k10ms, 0, 0, 0, 0, nullptr, 0};
      waveInPrepareHeader(h_, &headers_[i], sizeof(WAVEHDR));
      waveInAddBuffer(h_, &headers_[i], sizeof(WAVEHDR));
    }
    requeue_ = std::thread([this] { Requeue(); });
    waveInStart(h_);
  }
  ~ReferenceCapture() {
    if (!h_) return;
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      changed_.notify_all();
    }
    requeue_.join();
    waveInReset(h_);
    waveInClose(h_);
  }
  // Seconds on the clock at which counter frame 0 would have come soonest: the newest frame at
  // time t is (t - Origin()) x rate. Negative when nothing came.
  double Origin() {
    std::lock_guard lock(mutex_);
    return origin_;
  }

 private:
  static void Proc(HWAVEIN, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
    if (msg != WIM_DATA) return;
    auto* self = reinterpret_cast<ReferenceCapture*>(instance);
    auto* h = reinterpret_cast<WAVEHDR*>(p1);
    const double at = Seconds(Clock::now());
    std::lock_guard lock(self->mutex_);
    if (h->dwBytesRecorded >= 4) {
      const std::uint32_t last = Counter(h->lpData + h->dwBytesRecorded - 4);
      const double origin = at - last / 44100.0;
      if (last != 0 && (self->origin_ < 0 || origin < self->origin_)) self->origin_ = origin;
    }
    self->returned_.push_back(h);
    self->changed_.notify_all();
  }
  void Requeue() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return quit_ || !returned_.empty(); });
      if (quit_) return;
      WAVEHDR* h = returned_.front();
      returned_.erase(returned_.begin());
      lock.unlock();
      waveInAddBuffer(h_, h, sizeof(WAVEHDR));
      lock.lock();
    }
  }

  std::vector<std::vector<char>> data_;
  std::vector<WAVEHDR> headers_;
  HWAVEIN h_ = nullptr;
  std::mutex mutex_;  // guards the three below
  std::condition_variable changed_;
  std::vector<WAVEHDR*> returned_;
  bool quit_ = false;
  double origin_ = -1;
  std::thread requeue_;
};

double MeasurePlayback() {
  Notices n;
  HWAVEOUT h = nullptr;
  if (waveOutOpen(&h, WAVE_MAPPER, &kCd, reinterpret_cast<DWORD_PTR>(&Notice<HWAVEOUT>),
                  reinterpret_cast<DWORD_PTR>(&n), CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
    return -1;
  std::vector<char> block(k10ms, 0);
  WAVEHDR hdr{block.data(), k10ms, 0, 0, 0, 0, nullptr, 0};
  waveOutPrepareHeader(h, &hdr, sizeof hdr);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the device settles after open
  Clock::time_point written = Clock::now(), at;
  waveOutWrite(h, &hdr, sizeof hdr);
  double ms = n.Wait(1, at) ? Ms(at - written) - 10.0 : -1;
  waveOutReset(h);
  waveOutClose(h);
  return ms;
}

void Print(const char* what, std::vector<double> v) {
  v.erase(std::remove(v.begin(), v.end(), -1.0), v.end());
  if (v.empty()) {
    std::printf("%-44s failed\n", what);
    return;
  }
  std::sort(v.begin(), v.end());
  std::printf("%-44s median %8.1f ms   min %8.1f   max %8.1f   (n=%zu)\n", what, v[v.size() / 2],
              v.front(), v.back(), v.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string driver = argc > 1 ? argv[1] : "virtual";
  const int trials = argc > 2 ? std::atoi(argv[2]) : 9;
  if (driver == "virtual") audio::virt::Install();
  else lingyin_test::OfferRealDriver();
  std::vector<double> start, stop, play;
  std::vector<CaptureTimes> captures;
  {
    std::unique_ptr<ReferenceCapture> reference;
    if (driver != "virtual") reference = std::make_unique<ReferenceCapture>();
    for (int i = 0; i < trials; ++i) {
      captures.push_back(MeasureCapture());
      stop.push_back(captures.back().stop);
      play.push_back(MeasurePlayback());
    }
    for (const CaptureTimes& c : captures) {
      if (!reference) {
        start.push_back(c.start);
      } else if (c.firstCounter != 0 && reference->Origin() >= 0) {
        const double newest = (c.startedAt - reference->Origin()) * 44100.0;
        start.push_back((c.firstCounter - newest) / 44.1);
      }
    }
  }
  std::printf("driver: %s\n", driver.c_str());
  Print(driver == "virtual" ? "capture: start to first frames"
                            : "capture: first frame against the start",
        start);
  Print("capture: stop to part-filled buffer back", stop);
  Print("playback: write to first sample out", play);
  return 0;
}
