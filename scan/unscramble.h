// Undoing the scrambling schemes of stored boot sectors, and the test of a candidate.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tsvr {

enum class ScrambleScheme { None = 0, SingleByteKey = 1, OffsetKey = 2, DescendingCounter = 3 };

struct UnscrambleResult {
  ScrambleScheme scheme = ScrambleScheme::None;
  uint8_t key = 0;  // the single-byte key, for that scheme
};

// Unscrambles the 512-byte sector in place when one scheme is recognised by its last
// two bytes; otherwise leaves it unchanged.
UnscrambleResult UnscrambleSector(std::span<uint8_t, 512> sector);

// The first infected look-alike boot sector met during one search.
struct RelocatedReport {
  bool relocatedInfected = false;   // RelocatedInfected
  std::string relocatedFlagsText;   // RelocatedFlagsText
};

// 1 when the sector is the clean original boot sector, else 0. Remembers the first
// infected candidate of a search in `report`.
int TestCandidateSector(std::span<const uint8_t, 512> sector, RelocatedReport& report);

}  // namespace tsvr
