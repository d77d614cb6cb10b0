// The form runtime's byte set: one block holding a 32-bit word 1 (one dimension), a 32-bit
// byte count, then the bytes. Handlers receive a pointer to the block.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace runtime {

class ByteSet {
 public:
  ByteSet() : ByteSet(AdoptTag{}, std::vector<std::uint8_t>(8)) {}
  explicit ByteSet(std::span<const std::uint8_t> bytes)
      : ByteSet(AdoptTag{}, WithRoomForHeader(bytes)) {}

  // The largest byte set: its count is 32 bits.
  static constexpr std::uint64_t kMaxCount = 0xFFFFFFFFu;

  // A byte set made of a block whose first 8 bytes are room for the header and whose rest are
  // the bytes, so that bytes read straight into it are not copied again.
  static ByteSet Adopt(std::vector<std::uint8_t> block) { return ByteSet(AdoptTag{}, std::move(block)); }

  const void* Block() const { return block_->data(); }
  std::uint32_t Count() const { return static_cast<std::uint32_t>(block_->size() - 8); }
  const std::uint8_t* Data() const { return block_->data() + 8; }
  // Keeps the block alive, whatever becomes of this byte set, for as long as it is held. A byte
  // set never changes, so copies share one block too.
  std::shared_ptr<const void> Share() const { return block_; }

  // The bytes of a block made by any byte set.
  static std::span<const std::uint8_t> View(const void* block) {
    const auto* p = static_cast<const std::uint8_t*>(block);
    std::uint32_t count;
    std::memcpy(&count, p + 4, 4);
    return {p + 8, count};
  }

 private:
  struct AdoptTag {};
  ByteSet(AdoptTag, std::vector<std::uint8_t>&& block) {
    if (block.size() < 8) block.resize(8);
    const std::uint32_t dims = 1;
    const auto count = static_cast<std::uint32_t>(block.size() - 8);
    std::memcpy(block.data(), &dims, 4);
    std::memcpy(block.data() + 4, &count, 4);
    block_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(block));
  }
  static std::vector<std::uint8_t> WithRoomForHeader(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> block(8 + bytes.size());
    if (!bytes.empty()) std::memcpy(block.data() + 8, bytes.data(), bytes.size());
    return block;
  }

  std::shared_ptr<const std::vector<std::uint8_t>> block_;
};

}  // namespace runtime
