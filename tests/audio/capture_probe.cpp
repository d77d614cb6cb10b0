// Captures from the default device for a number of seconds (argv[1]), keeping four 4096-byte
// buffers queued, stops, takes what the device still held, as the recorder does, and prints
// the frames it received to standard output. A test stops it with SIGSTOP to see the loss
// reported on standard error.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/device_calls.h"
#include "tests/support/real_driver.h"

namespace {

using namespace audio;

struct Returned {
  std::mutex mutex;  // guards headers
  std::condition_variable ready;
  std::deque<WAVEHDR*> headers;
};

void Proc(HWAVEIN, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
  if (msg != WIM_DATA) return;
  auto* r = reinterpret_cast<Returned*>(instance);
  std::lock_guard lock(r->mutex);
  r->headers.push_back(reinterpret_cast<WAVEHDR*>(p1));
  r->ready.notify_one();
}

}  // namespace

int main(int argc, char** argv) {
  lingyin_test::OfferRealDriver();
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const WAVEFORMATEX cd = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  Returned returned;
  HWAVEIN h = nullptr;
  if (MMRESULT r = waveInOpen(&h, WAVE_MAPPER, &cd, reinterpret_cast<DWORD_PTR>(&Proc),
                              reinterpret_cast<DWORD_PTR>(&returned), CALLBACK_FUNCTION)) {
    std::fprintf(stderr, "waveInOpen: %s\n", ErrorText(r));
    return 1;
  }
  std::vector<std::vector<char>> data(4, std::vector<char>(4096));
  std::vector<WAVEHDR> headers(4);
  for (int i = 0; i < 4; ++i) {
    headers[i] = WAVEHDR{data[i].data(), 4096, 0, 0, 0, 0, nullptr, 0};
    waveInPrepareHeader(h, &headers[i], sizeof(WAVEHDR));
    waveInAddBuffer(h, &headers[i], sizeof(WAVEHDR));
  }
  waveInStart(h);
  unsigned long long frames = 0;
  // Takes one returned buffer, waiting up to `wait`, and queues it again; false when none came.
  auto takeOne = [&](std::chrono::milliseconds wait) {
    std::unique_lock lock(returned.mutex);
    if (!returned.ready.wait_for(lock, wait, [&] { return !returned.headers.empty(); })) {
      return false;
    }
    WAVEHDR* hdr = returned.headers.front();
    returned.headers.pop_front();
    lock.unlock();
    frames += hdr->dwBytesRecorded / 4;
    waveInAddBuffer(h, hdr, sizeof(WAVEHDR));
    return true;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) takeOne(std::chrono::milliseconds(50));
  // Through a sound server the device thread reads a few periods at a time; what it held at
  // the stop fills the buffers queued after it.
  waveInStop(h);
  while (takeOne(std::chrono::milliseconds(200))) {
  }
  waveInReset(h);
  {
    // The reset hands every buffer back, but through the notice thread.
    std::unique_lock lock(returned.mutex);
    returned.ready.wait_for(lock, std::chrono::seconds(5),
                            [&] { return returned.headers.size() == headers.size(); });
    for (WAVEHDR* hdr : returned.headers) frames += hdr->dwBytesRecorded / 4;
  }
  waveInClose(h);
  std::printf("%llu\n", frames);
  return 0;
}
