// SPDX-License-Identifier: MIT
// The two FAT copies in memory, their transfer, and the FAT12 entry operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

// The byte at which the entry of cluster n starts: n + n/2. The program has always
// formed it as n x 1.5 in single precision, truncated, and called the cluster even when
// that product was whole; for every cluster number up to 65535 (a FAT12 has at most
// 4085 clusters) the product is exact, so it is n + n/2 and whole exactly when n is even.
constexpr size_t Fat12Offset(uint32_t n) { return size_t(n) + n / 2; }

// The 12-bit entry of cluster n in the FAT bytes: the low 12 bits of the little-endian
// word at Fat12Offset(n) for an even n, its high 12 for an odd one. An entry beyond the
// end of the bytes reads as FFFh: neither free nor bad.
inline uint32_t Fat12Entry(std::span<const uint8_t> fat, uint32_t n) {
  const size_t i = Fat12Offset(n);
  if (i + 1 >= fat.size()) return 0xFFF;
  const uint32_t word = fat[i] | (uint32_t(fat[i + 1]) << 8);
  return n % 2 == 0 ? word & 0xFFF : word >> 4;
}

// Stores the entry of cluster n in the FAT bytes, keeping the half-byte that belongs to
// the neighbouring entry. An entry beyond the end of the bytes is not stored.
inline void SetFat12Entry(std::span<uint8_t> fat, uint32_t n, uint32_t value) {
  const size_t i = Fat12Offset(n);
  if (i + 1 >= fat.size()) return;
  uint32_t word = fat[i] | (uint32_t(fat[i + 1]) << 8);
  word = n % 2 == 0 ? (word & 0xF000) + value : (word & 0x000F) | ((value * 16) & 0xFFFF);
  fat[i] = uint8_t(word & 0xFF);
  fat[i + 1] = uint8_t((word >> 8) & 0xFF);
}

// The entry of a cluster in copy 1 (GetFatEntry) or copy 2 (GetFatEntry2).
inline uint32_t GetFatEntry(const Run& run, uint32_t cluster) {
  return Fat12Entry(run.disk.fat1, cluster);
}
inline uint32_t GetFatEntry2(const Run& run, uint32_t cluster) {
  return Fat12Entry(run.disk.fat2, cluster);
}

// Stores the entry in both copies; the neighbouring half-byte that copy 2 receives is
// that of copy 1. An entry beyond the end of either array is not stored.
void SetFatEntry(Run& run, uint32_t cluster, uint32_t value);

// Recomputes ClusterCount and gives the first cluster of the first run of free
// clusters in copy 1 that covers at least 8 sectors, or 0.
uint32_t FindFreeClusters(Run& run);

}  // namespace tsvr
