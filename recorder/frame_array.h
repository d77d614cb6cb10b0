// An owned array of fixed-size sample frames: the frames of a CWave read from a file or made in
// memory. A take being recorded keeps its frames in its journal instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace recorder {

class CFrameArray {
 public:
  CFrameArray() = default;
  CFrameArray(const CFrameArray&) = delete;
  CFrameArray& operator=(const CFrameArray&) = delete;
  CFrameArray(CFrameArray&& other) noexcept;
  CFrameArray& operator=(CFrameArray&& other) noexcept;
  virtual ~CFrameArray() = default;

  // A new buffer of count x frameSize bytes, contents not set. Raises CMemoryException.
  void Allocate(std::uint32_t count, std::uint32_t frameSize);
  void Adopt(std::unique_ptr<std::uint8_t[]> buffer, std::uint32_t count, std::uint32_t frameSize);
  // Keeps only the first `count` frames (count <= FrameCount()).
  void Shrink(std::uint32_t count) { count_ = count < count_ ? count : count_; }

  std::uint32_t FrameCount() const { return count_; }
  std::uint64_t ByteCount() const { return static_cast<std::uint64_t>(count_) * frameSize_; }
  const std::uint8_t* Data() const { return data_.get(); }
  std::uint8_t* Data() { return data_.get(); }

 private:
  std::uint32_t frameSize_ = 0;
  std::unique_ptr<std::uint8_t[]> data_;
  std::uint32_t count_ = 0;
};

// A buffer of `bytes` bytes, contents not set; raises CMemoryException when memory is exhausted.
std::unique_ptr<std::uint8_t[]> AllocateBytes(std::uint64_t bytes);

}  // namespace recorder
