// SPDX-License-Identifier: MIT
// FAT12 entries over byte arrays, and the FAT copies on the diskette.
#include "disk/fat12.h"

#include "disk/boot_sector.h"
#include "disk/transfer.h"

namespace tsvr {
bool FatSizeHoldable(const Sector& b) {
  const int32_t n = int32_t(BytesPerSector(b)) * SectorsPerFat(b);
  return n >= 0 && n <= kMaxFatBytes;
}

bool SizeFatArrays(Run& run) {
  const Sector& b = run.disk.bootSector;
  const int32_t n = int32_t(BytesPerSector(b)) * SectorsPerFat(b);
  run.disk.fat1.clear();
  run.disk.fat2.clear();
  if (!FatSizeHoldable(b)) return false;
  run.disk.fat1.assign(size_t(n) + 2, 0);
  run.disk.fat2.assign(size_t(n) + 2, 0);
  return true;
}

int TransferFats(Run& run, int copy, TransferMode mode) {
  const int16_t perFat = SectorsPerFat(run.disk.bootSector);
  const int first = copy == 2 ? perFat + 1 : 1;
  run.disk.DiskChangeQuiet = first;
  std::vector<uint8_t>& fat = copy == 2 ? run.disk.fat2 : run.disk.fat1;
  // Only the sectors the array holds: a FAT too large to hold was refused when the
  // arrays were sized, and is not read sector by sector off the diskette either.
  const int held = int(fat.size() / 512);
  int firstFailure = 0;
  for (int k = 0; k < perFat && k < held; ++k) {
    const int status = TransferSectors(run, LogicalToChs(run, first + k), &fat[size_t(k) * 512], mode);
    if (firstFailure == 0) firstFailure = status;
  }
  return firstFailure;
}

void SetFatEntry(Run& run, uint32_t cluster, uint32_t value) {
  std::vector<uint8_t>& fat1 = run.disk.fat1;
  std::vector<uint8_t>& fat2 = run.disk.fat2;
  const size_t i = Fat12Offset(cluster);
  if (i + 1 >= fat1.size() || i + 1 >= fat2.size()) return;
  SetFat12Entry(fat1, cluster, value);
  fat2[i] = fat1[i];
  fat2[i + 1] = fat1[i + 1];
}

uint32_t FindFreeClusters(Run& run) {
  const Sector& b = run.disk.bootSector;
  const int perCluster = SectorsPerCluster(b);
  // 16-bit integer arithmetic with truncating divisions; no clusters when a cluster
  // holds no sector.
  const int16_t sectors =
      int16_t(TotalSectors(b) - RootEntries(b) / 16 - SectorsPerFat(b) * 2 - 1);
  run.disk.clusterCount = perCluster == 0 ? int16_t(0) : int16_t(sectors / perCluster);
  const std::span<const uint8_t> fat = run.disk.fat1;
  uint32_t runStart = 0, runLength = 0;
  for (int32_t c = 2; c <= run.disk.clusterCount; ++c) {
    if (Fat12Entry(fat, uint32_t(c)) != 0) {
      runLength = 0;
      continue;
    }
    if (runLength++ == 0) runStart = uint32_t(c);
    if (uint32_t(perCluster) * runLength >= 8) return runStart;
  }
  return 0;
}

}  // namespace tsvr
