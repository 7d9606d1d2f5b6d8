// SPDX-License-Identifier: MIT
// Fuzz target: unscrambling a stored sector and testing it as the original boot sector.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "scan/known_boot_code.h"
#include "scan/scan_boot_sector.h"
#include "scan/unscramble.h"

namespace {

using Sector = std::array<uint8_t, 512>;

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "unscramble fuzz: %s\n", what);
  std::abort();
}

// The first 512 bytes from `from` on, zeros where the input ends.
Sector SectorAt(const uint8_t* data, size_t size, size_t from) {
  // With 700 bytes of input and from = 512, 188 bytes are copied and the other 324 stay zero. The
  // test before the copy keeps both pointers inside the input.
  Sector s{};
  if (from < size) std::copy(data + from, data + std::min(size, from + s.size()), s.begin());
  return s;
}

// Both words are little-endian: 512 bytes per sector is stored as 00 02 at offset 11, one reserved
// sector as 01 00 at offset 14.
bool LooksLikeBootSector(const Sector& s) {
  return (s[11] | s[12] << 8) == 512 && (s[14] | s[15] << 8) == 1 && s[510] == 0x55 && s[511] == 0xAA;
}

// Each scheme turns the trailer into 55 AA, and applying it again gives back the input.
void CheckUnscramble(const Sector& input, Sector& sector) {
  // Works in place, which is why the caller keeps the untouched bytes in `input` for the
  // comparisons below.
  const tsvr::UnscrambleResult r = tsvr::UnscrambleSector(sector);
  if (r.scheme == tsvr::ScrambleScheme::None) {
    Require(sector == input, "no scheme, yet the sector changed");
    return;
  }
  Require(sector[510] == 0x55 && sector[511] == 0xAA, "an undone scheme must leave 55 AA");
  Require(r.scheme != tsvr::ScrambleScheme::SingleByteKey || r.key != 0, "a key of 0 changes nothing");
  Sector again = sector;
  // Each scheme is an XOR with a key that depends at most on the offset, so applying it twice
  // cancels out. For the counter at offset 510 the key is (512 - 510) ^ 4Ah = 48h; at offset 0 the
  // cast cuts 24Ah down to 4Ah.
  for (size_t i = 0; i < again.size(); ++i) {
    if (r.scheme == tsvr::ScrambleScheme::SingleByteKey) again[i] ^= r.key;
    if (r.scheme == tsvr::ScrambleScheme::OffsetKey) again[i] ^= static_cast<uint8_t>(i);
    if (r.scheme == tsvr::ScrambleScheme::DescendingCounter) again[i] ^= static_cast<uint8_t>((512 - i) ^ 0x4A);
  }
  Require(again == input, "scrambling the result again does not give the input back");
}

void CheckCandidate(const Sector& sector, tsvr::RelocatedReport& report) {
  // The report carries over from earlier sectors, so the state before this call is needed to tell
  // what the call changed.
  const tsvr::RelocatedReport before = report;
  const int original = tsvr::TestCandidateSector(sector, report);
  const bool known = !tsvr::KnownBootCode(sector).empty();
  if (!LooksLikeBootSector(sector) && !known) {
    Require(original == 0 && report.relocatedInfected == before.relocatedInfected &&
                report.relocatedFlagsText == before.relocatedFlagsText,
            "a sector without the boot sector shape was taken or reported");
    return;
  }
  const tsvr::ScanResult scan = tsvr::ScanBootSector(sector);
  // Known boot code outweighs heuristic flags but not a named virus: verdict 1 with virusIndex 0
  // still counts as an original when the code is known.
  const bool clean = scan.verdict == 0 || (known && scan.virusIndex == 0);
  Require(original == (clean ? 1 : 0), "the candidate result does not follow the scan and the known code");
  if (before.relocatedInfected)
    Require(report.relocatedFlagsText == before.relocatedFlagsText, "a later infected copy replaced the first");
  else if (!clean)
    Require(report.relocatedInfected && report.relocatedFlagsText == scan.flagsText, "first infected copy lost");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsvr::RelocatedReport report;  // one search over the sectors of the input
  // The test for 0 gives empty input one pass, over a sector of zeros; 1000 bytes give two
  // sectors, at 0 and 512.
  for (size_t from = 0; from == 0 || from < size; from += 512) {
    const Sector input = SectorAt(data, size, from);
    Sector sector = input;
    CheckUnscramble(input, sector);
    CheckCandidate(sector, report);
  }
  return 0;
}
