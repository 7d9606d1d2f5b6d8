// SPDX-License-Identifier: MIT
// Undoing the scrambling schemes of stored boot sectors, and the test of a candidate.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tsvr {

enum class ScrambleScheme { None = 0, SingleByteKey = 1, OffsetKey = 2, DescendingCounter = 3 };

struct UnscrambleResult {
  ScrambleScheme scheme = ScrambleScheme::None;
  uint8_t key = 0;  // the single-byte key for SingleByteKey, else 0
};

// Unscrambles the 512-byte sector in place when one scheme is recognised by its last
// two bytes, tried in this order: a single-byte key XORed over every byte (the two bytes
// differ in every bit and are not already 55 AA), the offset key (AB 55: byte i XORed with
// the low byte of i) and the descending counter (1D E1: byte i XORed with the low byte of
// 512 - i, then 4Ah). Otherwise leaves it unchanged and gives ScrambleScheme::None.
UnscrambleResult UnscrambleSector(std::span<uint8_t, 512> sector);

// The first infected look-alike boot sector met during one search.
struct RelocatedReport {
  bool relocatedInfected = false;   // RelocatedInfected
  std::string relocatedFlagsText;   // RelocatedFlagsText
};

// 1 when the sector is the clean original boot sector: it has 512 bytes per sector and
// one reserved sector in its parameter block, ends 55 AA, and scans clean; or it is
// known boot code (KnownBootCode) without a virus's signature, whatever its parameter
// block and heuristic flags. A look-alike that scans infected gives 0 and, when `report`
// holds none yet, is remembered there with its report text. A new search starts with a
// fresh `report`.
int TestCandidateSector(std::span<const uint8_t, 512> sector, RelocatedReport& report);

}  // namespace tsvr
