// SPDX-License-Identifier: MIT
// The scan text: the bytes handed to the scan, with four zero bytes behind them.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tsvr {

// The scan's own copy of the bytes a caller hands it, followed by the four zero bytes
// that every scan appends (an operand read after a match near the end of the sector then
// stays inside the text) and by a few more zeros, so that the search can read eight bytes
// at any offset of the text without a bounds test. The caller's bytes are not changed.
// Offsets are 0-based.
class ScanText {
 public:
  static constexpr size_t kAppendedZeros = 4;
  static constexpr size_t kSlack = 8;  // readable zeros behind the text

  explicit ScanText(std::span<const uint8_t> bytes) : given_(bytes.size()) {
    uint8_t* copy = local_.data();
    if (bytes.size() + kAppendedZeros + kSlack > local_.size()) {
      large_.resize(bytes.size() + kAppendedZeros + kSlack);
      copy = large_.data();
    }
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    std::memset(copy + bytes.size(), 0, kAppendedZeros + kSlack);
    data_ = copy;
  }
  ScanText(const ScanText&) = delete;
  ScanText& operator=(const ScanText&) = delete;

  // The length of the text, the four appended zero bytes included.
  size_t size() const { return given_ + kAppendedZeros; }
  // The number of bytes the caller handed in; every byte behind them is zero.
  size_t givenSize() const { return given_; }
  // The caller's bytes.
  std::span<const uint8_t> given() const { return {data_, given_}; }

  // The byte at `offset`, which is below size() + kSlack.
  uint8_t At(size_t offset) const { return data_[offset]; }

  // The 16-bit little-endian word at `offset`, as the PC reads it.
  uint16_t Word(size_t offset) const { return static_cast<uint16_t>(At(offset) | At(offset + 1) << 8); }

  // The eight bytes from `offset` (below size()) as one number, the byte at `offset` in
  // the lowest eight bits: the PC's own byte order, and one load on a little-endian host.
  uint64_t Window(size_t offset) const {
    uint64_t window;
    std::memcpy(&window, data_ + offset, sizeof window);
    if constexpr (std::endian::native == std::endian::big) window = ByteSwap(window);
    return window;
  }

 private:
  static constexpr uint64_t ByteSwap(uint64_t v) {
    uint64_t swapped = 0;
    for (int i = 0; i < 8; ++i) swapped = swapped << 8 | ((v >> 8 * i) & 0xFF);
    return swapped;
  }

  std::array<uint8_t, 1024> local_;  // a sector and its zeros fit; longer texts go to large_
  std::vector<uint8_t> large_;
  const uint8_t* data_;
  size_t given_;
};

}  // namespace tsvr
