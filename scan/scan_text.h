// The scan text: the bytes handed to the scan, seen with four zero bytes behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tsvr {

// A read-only view of the bytes a caller hands to the scan, followed by four zero bytes
// that are never stored: an operand read after a match near the end of the sector then
// stays inside the text. Offsets are 0-based; At() gives 0 for any offset past the end.
class ScanText {
 public:
  static constexpr size_t kAppendedZeros = 4;

  explicit ScanText(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // The length of the text, the four appended zero bytes included.
  size_t size() const { return bytes_.size() + kAppendedZeros; }
  // The caller's bytes alone; every byte behind them is zero.
  std::span<const uint8_t> given() const { return bytes_; }

  uint8_t At(size_t offset) const { return offset < bytes_.size() ? bytes_[offset] : 0; }

  // The 16-bit little-endian word at `offset`, as the PC reads it.
  uint16_t Word(size_t offset) const {
    return static_cast<uint16_t>(At(offset) | At(offset + 1) << 8);
  }

  // Whether `needle` occurs at `offset`, wholly inside the text.
  bool Matches(size_t offset, std::span<const uint8_t> needle) const {
    if (offset + needle.size() > size()) return false;
    if (offset + needle.size() <= bytes_.size()) return Equal(bytes_.data() + offset, needle);
    for (size_t i = 0; i < needle.size(); ++i)
      if (At(offset + i) != needle[i]) return false;
    return true;
  }

 private:
  static bool Equal(const uint8_t* at, std::span<const uint8_t> needle) {
    for (size_t i = 0; i < needle.size(); ++i)
      if (at[i] != needle[i]) return false;
    return true;
  }

  std::span<const uint8_t> bytes_;
};

}  // namespace tsvr
