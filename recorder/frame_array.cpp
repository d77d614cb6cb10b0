/*
 * Keeps one heap buffer together with its frame count and frame size, replacing or moving all
 * three as a unit.
 */
#include "recorder/frame_array.h"

#include <new>
#include <utility>

#include "runtime/core/exceptions.h"

namespace recorder {

std::unique_ptr<std::uint8_t[]> AllocateBytes(std::uint64_t bytes) {
  // Zero bytes give null, not an exception, so an empty array's Data() is null.
  if (bytes == 0) return nullptr;
  if (bytes > SIZE_MAX) throw runtime::CMemoryException();
  std::unique_ptr<std::uint8_t[]> p(new (std::nothrow) std::uint8_t[bytes]);
  if (!p) throw runtime::CMemoryException();
  return p;
}

// The source's sizes drop to 0 to match its emptied pointer.
CFrameArray::CFrameArray(CFrameArray&& other) noexcept
    : frameSize_(std::exchange(other.frameSize_, 0)),
      data_(std::move(other.data_)),
      count_(std::exchange(other.count_, 0)) {}

CFrameArray& CFrameArray::operator=(CFrameArray&& other) noexcept {
  if (this != &other) {
    frameSize_ = std::exchange(other.frameSize_, 0);
    data_ = std::move(other.data_);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

void CFrameArray::Allocate(std::uint32_t count, std::uint32_t frameSize) {
  // Allocated before the sizes change, so a throw leaves the old frames intact.
  data_ = AllocateBytes(static_cast<std::uint64_t>(count) * frameSize);
  count_ = count;
  frameSize_ = frameSize;
}

// The caller vouches that buffer holds count x frameSize bytes.
void CFrameArray::Adopt(std::unique_ptr<std::uint8_t[]> buffer, std::uint32_t count,
                        std::uint32_t frameSize) {
  data_ = std::move(buffer);
  count_ = count;
  frameSize_ = frameSize;
}

}  // namespace recorder
