// A first-in first-out store of bytes with a fixed capacity, its memory taken at the first
// push, so that a device that never needs it costs nothing.
//
// Thread safety: none; its owner's lock guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace audio {

class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity) : capacity_(capacity) {}

  std::size_t Size() const { return size_; }
  std::size_t Free() const { return capacity_ - size_; }
  bool Empty() const { return size_ == 0; }

  // Appends as much of `bytes` as fits; returns how much that was.
  std::size_t Push(const std::uint8_t* data, std::size_t bytes) {
    bytes = std::min(bytes, Free());
    if (bytes == 0) return 0;
    if (!store_) store_ = std::make_unique<std::uint8_t[]>(capacity_);
    std::size_t at = (head_ + size_) % capacity_;
    std::size_t first = std::min(bytes, capacity_ - at);
    std::memcpy(store_.get() + at, data, first);
    std::memcpy(store_.get(), data + first, bytes - first);
    size_ += bytes;
    return bytes;
  }

  // Moves up to `bytes` of the oldest into `out`; returns how many.
  std::size_t Pop(std::uint8_t* out, std::size_t bytes) {
    bytes = std::min(bytes, size_);
    if (bytes == 0) return 0;
    std::size_t first = std::min(bytes, capacity_ - head_);
    std::memcpy(out, store_.get() + head_, first);
    std::memcpy(out + first, store_.get(), bytes - first);
    head_ = (head_ + bytes) % capacity_;
    size_ -= bytes;
    return bytes;
  }

  void Clear() { head_ = size_ = 0; }

 private:
  const std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> store_;
  std::size_t head_ = 0;  // where the oldest byte is
  std::size_t size_ = 0;
};

}  // namespace audio
