// Arbitrary bytes as a file for CWave::ReadWav: our own layout is read, anything else raises
// invalidFile and leaves the record as it was.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "recorder/wave.h"
#include "runtime/core/cfile.h"
#include "runtime/core/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("readwav", 0);
  if (fd < 0) return 0;
  const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  if (written) {
    recorder::CWave wave;
    wave.SetPcmFormat(1, 8000, 8);
    try {
      runtime::CFile file(name, runtime::CFile::modeRead);
      wave.ReadWav(file);
      if (wave.DataBytes() > size) __builtin_trap();
    } catch (const runtime::CFileException&) {
    } catch (const runtime::CMemoryException&) {
    }
  }
  ::close(fd);
  return 0;
}
