// SPDX-License-Identifier: MIT
// Undoing the scrambling schemes of stored boot sectors, and the test of a candidate.
#include "scan/unscramble.h"

#include "scan/known_boot_code.h"
#include "scan/scan_boot_sector.h"

namespace tsvr {
namespace {

// Each scheme is recognised by what the boot sector trailer 55 AA became under it.
bool IsOffsetKeyTrailer(uint8_t b510, uint8_t b511) { return b510 == 0xAB && b511 == 0x55; }
bool IsDescendingCounterTrailer(uint8_t b510, uint8_t b511) { return b510 == 0x1D && b511 == 0xE1; }

uint16_t Word(std::span<const uint8_t, 512> sector, size_t offset) {
  return static_cast<uint16_t>(sector[offset] | sector[offset + 1] << 8);
}

// A moved boot sector keeps its parameter block and trailer: 512 bytes per sector,
// one reserved sector, AA55h at the end.
bool LooksLikeBootSector(std::span<const uint8_t, 512> sector) {
  return Word(sector, 11) == 512 && Word(sector, 14) == 1 && Word(sector, 510) == 0xAA55;
}

}  // namespace

UnscrambleResult UnscrambleSector(std::span<uint8_t, 512> sector) {
  const uint8_t b510 = sector[510];
  const uint8_t b511 = sector[511];
  // XOR is its own inverse, so applying a scheme's key again restores the bytes.
  if ((b510 ^ b511) == 0xFF && (b510 ^ 0x55) != 0) {
    const auto key = static_cast<uint8_t>(b510 ^ 0x55);  // the one key that turns the trailer into 55 AA
    for (uint8_t& b : sector) b ^= key;
    return {ScrambleScheme::SingleByteKey, key};
  }
  if (IsOffsetKeyTrailer(b510, b511)) {
    for (size_t i = 0; i < sector.size(); ++i) sector[i] ^= static_cast<uint8_t>(i & 0xFF);
    return {ScrambleScheme::OffsetKey, 0};
  }
  if (IsDescendingCounterTrailer(b510, b511)) {
    for (size_t i = 0; i < sector.size(); ++i) sector[i] ^= static_cast<uint8_t>(((512 - i) & 0xFF) ^ 0x4A);
    return {ScrambleScheme::DescendingCounter, 0};
  }
  return {};
}

int TestCandidateSector(std::span<const uint8_t, 512> sector, RelocatedReport& report) {
  // A loader that a virus moved away is known by its bytes, parameter block or not.
  const bool known = !KnownBootCode(sector).empty();
  if (!known && !LooksLikeBootSector(sector)) return 0;
  const ScanResult scan = ScanBootSector(sector);
  // Its heuristic flags are its own habits; a signature is a virus's all the same.
  if (scan.verdict == verdict::kClean || (known && scan.virusIndex == 0)) return 1;
  if (!report.relocatedInfected) {  // only the first infected look-alike of a search is reported
    report.relocatedInfected = true;
    report.relocatedFlagsText = scan.flagsText;
  }
  return 0;
}

}  // namespace tsvr
