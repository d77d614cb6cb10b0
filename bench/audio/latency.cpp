// Device latencies, on the virtual driver or the ALSA driver (the `default` PCM):
//   capture start: waveInStart to the first 10 ms buffer back, less its 10 ms;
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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/drivers/virtual/virtual_driver.h"
#include "audio/mmsystem.h"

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

struct CaptureTimes {
  double start = -1, stop = -1;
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
  waveInStart(h);
  if (n.Wait(1, at)) t.start = Ms(at - started) - 10.0;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Clock::time_point stopping = Clock::now();
  waveInStop(h);
  if (n.Wait(2, at)) t.stop = Ms(at - stopping);
  waveInReset(h);
  waveInClose(h);
  return t;
}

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
  std::vector<double> start, stop, play;
  for (int i = 0; i < trials; ++i) {
    CaptureTimes c = MeasureCapture();
    start.push_back(c.start);
    stop.push_back(c.stop);
    play.push_back(MeasurePlayback());
  }
  std::printf("driver: %s\n", driver.c_str());
  Print("capture: start to first frames", start);
  Print("capture: stop to part-filled buffer back", stop);
  Print("playback: write to first sample out", play);
  return 0;
}
