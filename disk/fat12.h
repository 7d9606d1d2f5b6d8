// The two FAT copies in memory, their transfer, and the FAT12 entry operations.
#pragma once

#include <cstdint>
#include <vector>

#include "run/run.h"
#include "disk/transfer.h"

namespace tsvr {

// The largest FAT copy the program holds: 128 sectors, far beyond any diskette's
// (a FAT12 never needs more than 12).
constexpr int32_t kMaxFatBytes = 128 * 512;

// Re-creates both FatCopy arrays with bytesPerSector x sectorsPerFat + 2 zero bytes,
// from the BootSector record. False, with both arrays empty, when that size is
// negative or beyond kMaxFatBytes.
bool SizeFatArrays(Run& run);

// Whether the FAT of this boot sector record can be held: its size is neither negative
// nor beyond kMaxFatBytes.
bool FatSizeHoldable(const Sector& bootSector);

// Moves FAT copy 1 (copy != 2) or 2 between the diskette and its array, sector by
// sector, the buffer advancing 512 bytes a sector; every sector the array holds is
// attempted, whatever the status of the others. Leaves DiskChangeQuiet nonzero.
// Gives the first nonzero status, or 0: a caller about to write a FAT back must know
// that part of it was never read.
int TransferFats(Run& run, int copy, TransferMode mode);

// The 12-bit entry of a cluster in copy 1 (GetFatEntry) or copy 2 (GetFatEntry2). An
// entry beyond the end of the array reads as FFFh: neither free nor bad.
uint32_t GetFatEntry(const Run& run, uint32_t cluster);
uint32_t GetFatEntry2(const Run& run, uint32_t cluster);

// Stores the entry in both copies; the neighbouring half-byte that copy 2 receives is
// that of copy 1. An entry beyond the end of the arrays is not stored.
void SetFatEntry(Run& run, uint32_t cluster, uint32_t value);

// Recomputes ClusterCount and gives the first cluster of the first run of free
// clusters in copy 1 that covers at least 8 sectors, or 0.
uint32_t FindFreeClusters(Run& run);

}  // namespace tsvr
