// FAT12 entries over byte arrays, and the FAT copies on the diskette.
#include "disk/fat12.h"


#include "disk/boot_sector.h"
#include "disk/transfer.h"

namespace tsvr {
namespace {

struct EntryIndex {
  size_t i;
  bool even;
};

// i = floor(cluster x 1.5), the product formed in single precision; the cluster counts
// as even when the product is whole.
EntryIndex IndexOf(uint32_t cluster) {
  const float product = float(cluster) * 1.5f;
  const size_t i = size_t(product);  // truncation: the floor of a non-negative product
  return {i, float(i) == product};
}

uint32_t EntryOf(const std::vector<uint8_t>& fat, uint32_t cluster) {
  const EntryIndex e = IndexOf(cluster);
  if (e.i + 1 >= fat.size()) return 0xFFF;
  const uint32_t lo = fat[e.i], hi = fat[e.i + 1];
  return e.even ? (lo + 256 * hi) & 0xFFF : hi * 16 + (lo & 0xF0) / 16;
}

}  // namespace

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

uint32_t GetFatEntry(const Run& run, uint32_t cluster) { return EntryOf(run.disk.fat1, cluster); }
uint32_t GetFatEntry2(const Run& run, uint32_t cluster) { return EntryOf(run.disk.fat2, cluster); }

void SetFatEntry(Run& run, uint32_t cluster, uint32_t value) {
  std::vector<uint8_t>& fat1 = run.disk.fat1;
  std::vector<uint8_t>& fat2 = run.disk.fat2;
  const EntryIndex e = IndexOf(cluster);
  if (e.i + 1 >= fat1.size() || e.i + 1 >= fat2.size()) return;
  uint32_t w = fat1[e.i] | (uint32_t(fat1[e.i + 1]) << 8);
  w = e.even ? (w & 0xF000) + value : (w & 0x000F) | ((value * 16) & 0xFFFF);
  const uint8_t lo = uint8_t(w & 0xFF), hi = uint8_t((w >> 8) & 0xFF);
  fat1[e.i] = fat2[e.i] = lo;
  fat1[e.i + 1] = fat2[e.i + 1] = hi;
}

uint32_t FindFreeClusters(Run& run) {
  const Sector& b = run.disk.bootSector;
  const int perCluster = SectorsPerCluster(b);
  // 16-bit integer arithmetic with truncating divisions; no clusters when a cluster
  // holds no sector.
  const int16_t sectors =
      int16_t(TotalSectors(b) - RootEntries(b) / 16 - SectorsPerFat(b) * 2 - 1);
  run.disk.clusterCount = perCluster == 0 ? int16_t(0) : int16_t(sectors / perCluster);
  uint32_t runStart = 0, runLength = 0;
  for (int32_t c = 2; c <= run.disk.clusterCount; ++c) {
    if (GetFatEntry(run, uint32_t(c)) != 0) {
      runLength = 0;
      continue;
    }
    if (runLength++ == 0) runStart = uint32_t(c);
    if (uint32_t(perCluster) * runLength >= 8) return runStart;
  }
  return 0;
}

}  // namespace tsvr
