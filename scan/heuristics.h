// Boot-code heuristics: uniform sectors, the entry jump, far pointers and the flags.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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
// sector jumps forward, else 0.
size_t StartOffset(int16_t entryTarget);

// Counts the far address segment:offset into `counts` by where its segment lies.
void CheckFarPointer(uint16_t segment, uint16_t offset, FarPointerCounts& counts);

// Turns the interrupt counts, far-pointer counters and entry target into flags; adds to
// state.flags and never clears one.
void DeriveFlags(int16_t entryTarget, HeuristicState& state);

}  // namespace tsvr
