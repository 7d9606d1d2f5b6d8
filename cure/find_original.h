// SPDX-License-Identifier: MIT
// Finding the boot sector that a virus moved away: the system area first, then the
// clusters marked bad. Reads only; asks nothing and writes nothing.
#pragma once

#include <cstdint>
#include <span>

#include "run/run.h"
#include "scan/unscramble.h"

namespace tsvr {

// Where a moved boot sector was found.
enum class OriginalPlace { None, SystemArea, BadCluster };

// What one search found.
struct OriginalSearch {
  bool found = false;
  OriginalPlace place = OriginalPlace::None;
  int logicalSector = -1;      // the original's logical sector, when found
  Chs location;                // the original's place, when found
  uint32_t cluster = 0;        // the bad cluster that holds the original (BadCluster)
  UnscrambleResult unscrambled;  // the scheme undone on the original
  Sector original{};           // the original as it goes back to sector 1, when found
  int badReads = 0;            // failed reads of the system area
  bool terminated = false;     // four failed reads ended the search in the system area
  bool badClustersSearched = false;  // the clusters marked bad were examined
  bool diskChanged = false;    // the diskette was changed: the search stopped at once
  RelocatedReport relocated;   // the first infected look-alike boot sector met
};

// Searches the diskette in DriveIndex for the original boot sector, reading every
// sector into SectorBuffer and keeping its address in OriginalLocation:
// - first the system area, logical sectors 2 to DataStart - 1 (2 to 33 for a diskette of
//   class 2 or 3, whose geometry is only presumed): a failed read counts, and at the
//   fourth the search ends (`terminated`: the caller reports it);
// - then, on a class-1 diskette only, the sectors of every cluster that FAT copy 1 marks
//   FF7h, with IgnoreTransferErrors set: read failures are silent and do not count, and
//   whatever a failed read delivered is tested like a good read.
// Each sector read is unscrambled in place and tested; the search ends at the first
// clean original, which SectorBuffer then holds. A changed diskette (RestartScan) ends
// it at once. Clears OriginalFound; what it reports comes from the sector transfers.
OriginalSearch FindOriginalBootSector(Run& run);

// The last logical sector the search reads in the system area (before the clusters
// marked bad), once the diskette is classified.
int LastOfSystemAreaSearched(const Run& run);

// The first cluster from `from` up to `last` whose 12-bit entry in the FAT bytes is
// FF7h (as Fat12Entry reads it), or 0 when there is none.
uint32_t NextBadCluster(std::span<const uint8_t> fat, uint32_t from, uint32_t last);

}  // namespace tsvr
