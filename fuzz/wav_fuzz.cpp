// Arbitrary bytes as a WAV image: the acceptance, then a whole stream of what it accepted on
// the virtual driver. What reaches the device must be exactly the accepted samples.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/drivers/virtual/virtual_driver.h"
#include "audio/virtual_install.h"
#include "player/wave_image.h"
#include "player/wave_stream.h"

namespace {

constexpr auto kStreamDeadline = std::chrono::seconds(2);

void WaitForStreamsToEnd() {
  const auto deadline = std::chrono::steady_clock::now() + kStreamDeadline;
  while (player::ActiveWaveStreamCount() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  player::StopWaveStreams(true);  // a format too slow to finish is cut short
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  audio::virt::Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = player::AcceptWaveImage({data, size});
  if (!image) {
    if (player::StartWaveStream(data, size, false)) __builtin_trap();  // refused means refused
    return 0;
  }
  if (image->samples.empty() || image->samples.data() < data ||
      image->samples.data() + image->samples.size() > data + size)
    __builtin_trap();

  audio::virt::Reset();
  audio::virt::SetClockScale(10000.0);
  if (!player::StartWaveStream(data, size, false)) return 0;  // the device refused the format
  WaitForStreamsToEnd();
  if (audio::virt::OpenDeviceCount() != 0) __builtin_trap();

  const auto streams = audio::virt::OutputLogs();
  if (streams.size() != 1) __builtin_trap();
  std::vector<std::uint8_t> played;
  for (const auto& block : streams[0].blocks)
    played.insert(played.end(), block.bytes.begin(), block.bytes.end());
  // A stream that was cut short has played a prefix of the samples.
  if (played.size() > image->samples.size() ||
      std::memcmp(played.data(), image->samples.data(), played.size()) != 0)
    __builtin_trap();
  return 0;
}
