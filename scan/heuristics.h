// SPDX-License-Identifier: MIT
// Boot-code heuristics: uniform sectors, the entry jump, far pointers and the flags.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scan/scan_text.h"

namespace tsvr {

// The 15 heuristic flags are bits of one word: flag n (1 to 15) is bit n-1.
inline constexpr int kHeuristicFlagCount = 15;
constexpr uint16_t FlagBit(int flag) { return static_cast<uint16_t>(1u << (flag - 1)); }
constexpr bool HasFlag(uint16_t flags, int flag) { return (flags & FlagBit(flag)) != 0; }

// EntryTarget when the sector starts with a zero byte: no jump at all.
inline constexpr int16_t kNoEntryJump = 999;

// The far-pointer counters of one scan.
struct FarPointerCounts {
  int romPointers = 0;         // segments in the adapter and system ROM area
  int highMemoryPointers = 0;  // segments at the top of conventional memory
  int nullPointers = 0;        // 0000:0000
};

// Everything one scan learns from the boot code; a fresh value is clear.
struct HeuristicState {
  uint16_t flags = 0;  // HeuristicFlags
  int patternHits = 0;
  std::array<uint16_t, 256> interruptCounts{};  // by interrupt number
  FarPointerCounts farPointers;
  bool shiftIdiomSeen = false;  // a match of patterns 30 to 32 has been seen
};

// NonZeroBytes and the uniform count (bytes at offset 1 and higher equal to the first)
// over the whole text, the appended zeros included.
struct ByteCounts {
  int nonZeroBytes = 0;
  int uniformCount = 0;
};
ByteCounts CountBytes(const ScanText& text);

// More than this many bytes equal to the first: a formatted or wiped sector, not code.
inline constexpr int kUniformLimit = 300;

// Where the first jump of the sector leads: EB xx gives xx + 2, E9 xxxx gives xxxx + 3
// wrapped to 16 bits, a first byte 00 gives 999, anything else 0.
int16_t EntryTarget(const ScanText& text);

// Where the first search of pattern 1 starts: 62, behind the parameter block, when the
// entry target is above 1 (a jump forward, or 999 for a first byte 0), else 0.
size_t StartOffset(int16_t entryTarget);

// A text of up to four characters as one number, first character highest and NULs
// after its end: numbers then compare as the texts do, a proper prefix being the smaller.
constexpr uint32_t TextOrder(std::string_view text) {
  uint32_t order = 0;
  for (size_t i = 0; i < 4; ++i) order = order << 8 | (i < text.size() ? static_cast<uint8_t>(text[i]) : 0u);
  return order;
}

// The two upper-case hexadecimal digits of each byte value, the first in the high byte.
inline constexpr auto kHexDigitPairs = [] {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::array<uint16_t, 256> pairs{};
  for (size_t b = 0; b < 256; ++b) pairs[b] = static_cast<uint16_t>(kHex[b >> 4] << 8 | kHex[b & 0xF]);
  return pairs;
}();

// TextOrder of the segment's hexadecimal text: upper-case digits without leading zeros
// (0 is "0", 000Ah is "A", 9FC0h is "9FC0").
constexpr uint32_t HexTextOrder(uint16_t value) {
  const uint32_t digits = uint32_t{kHexDigitPairs[value >> 8]} << 16 | kHexDigitPairs[value & 0xFF];
  const int leadingZeros = (value < 0x1000) + (value < 0x100) + (value < 0x10);
  return digits << 8 * leadingZeros;  // NULs follow the text
}
static_assert(HexTextOrder(0x9FC0) == TextOrder("9FC0") && HexTextOrder(0x000A) == TextOrder("A"));
static_assert(HexTextOrder(0) == TextOrder("0") && HexTextOrder(0x00D0) == TextOrder("D0"));

// Counts the far address segment:offset into `counts` by where its segment lies: its
// hexadecimal text above "C7FF" and below "FFFF" is a ROM address (C800h to FFFEh, and
// shorter texts such as "D0"), above "9599" and below "A000" the top of conventional
// memory (959Ah to 9FFFh, and such as "A"); 0000:0000 is a null pointer. Inline: the
// search calls it for every far jump and call.
[[gnu::always_inline]] inline void CheckFarPointer(uint16_t segment, uint16_t offset, FarPointerCounts& counts) {
  const uint32_t text = HexTextOrder(segment);
  // The segment is compared as a text, not a number: a proper prefix is the smaller, so
  // "A" lies between "9599" and "A000" and "D0" between "C7FF" and "FFFF".
  if (text > TextOrder("C7FF") && text < TextOrder("FFFF")) ++counts.romPointers;
  if (text > TextOrder("9599") && text < TextOrder("A000")) ++counts.highMemoryPointers;
  if (segment == 0 && offset == 0) ++counts.nullPointers;
}

// Turns the interrupt counts, far-pointer counters and entry target into flags; adds to
// state.flags and never clears one.
void DeriveFlags(int16_t entryTarget, HeuristicState& state);

}  // namespace tsvr
