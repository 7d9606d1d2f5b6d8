// SPDX-License-Identifier: MIT
// The search for the moved original boot sector.
#include "cure/find_original.h"

#include <cstring>

#include "disk/boot_sector.h"
#include "disk/fat12.h"
#include "disk/transfer.h"

namespace tsvr {
namespace {

constexpr int kFirstSearched = 2;  // logical 1 starts FAT copy 1 with the media byte DOS checks
constexpr int kLastOfPresumedArea = 33;  // the system area of a 1.44 MB diskette
constexpr int kMaxBadReads = 4;
constexpr uint32_t kBadCluster = 0xFF7;

int ReadCandidate(Run& run, int logical) {
  run.cure.originalLocation = LogicalToChs(run, logical);
  return TransferSectors(run, run.cure.originalLocation, run.disk.sectorBuffer.data(),
                         TransferMode::Read);
}

// Unscrambles and tests the sector just read; true when it is the original.
bool Examine(Run& run, int logical, OriginalPlace place, OriginalSearch& search) {
  const UnscrambleResult unscrambled = UnscrambleSector(run.disk.sectorBuffer);
  if (TestCandidateSector(run.disk.sectorBuffer, search.relocated) != 1) return false;
  search.found = true;
  search.place = place;
  search.logicalSector = logical;
  search.location = run.cure.originalLocation;
  search.unscrambled = unscrambled;
  search.original = run.disk.sectorBuffer;
  return true;
}

// FAT copies and root directory; on a damaged boot sector the area of the largest
// format is searched, as its geometry cannot be trusted.
void SearchSystemArea(Run& run, OriginalSearch& search) {
  const int last = LastOfSystemAreaSearched(run);
  for (int s = kFirstSearched; s <= last; ++s) {
    const int status = ReadCandidate(run, s);
    if (run.control.RestartScan == 1) {
      search.diskChanged = true;
      return;
    }
    if (status == 0) {
      if (Examine(run, s, OriginalPlace::SystemArea, search)) return;
    } else if (++search.badReads == kMaxBadReads) {
      search.terminated = true;
      return;
    }
  }
}

// The sectors of one bad cluster. A sector that cannot be read cleanly may still have
// delivered its bytes (a checksum error), so every read is tested; the buffer is
// cleared first so that a read that delivered nothing is not taken for the sector
// before it.
bool SearchCluster(Run& run, uint32_t cluster, OriginalSearch& search) {
  const int perCluster = SectorsPerCluster(run.disk.bootSector);
  const int first = int(cluster - 2) * perCluster + int(run.disk.dataStart);
  for (int s = first; s < first + perCluster; ++s) {
    run.disk.sectorBuffer.fill(0);
    ReadCandidate(run, s);
    if (Examine(run, s, OriginalPlace::BadCluster, search)) {
      search.cluster = cluster;
      return true;
    }
  }
  return false;
}

// Whether any of the 48 bytes at p is F7h or FFh: the bytes that set the 12 bits of a
// bad entry's FF7h are an even cluster's low byte F7h or an odd cluster's high byte FFh.
// Sixteen bytes at a time: a byte of F7h or FFh is FFh once bit 3 is set.
bool MayHoldBadEntry(const uint8_t* p) {
  using Bytes = uint8_t __attribute__((vector_size(16)));
  Bytes any{};
  for (int k = 0; k < 3; ++k) {
    Bytes v;
    std::memcpy(&v, p + 16 * k, 16);
    any |= Bytes((v | 0x08) == 0xFF);
  }
  uint64_t halves[2];
  std::memcpy(halves, &any, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// Clusters marked bad, which DOS never hands to a file: a safe place for a virus. Data
// clusters are numbered from 2, so the last of ClusterCount clusters is ClusterCount + 1;
// viruses like the end of the diskette, and that cluster is searched too.
void SearchBadClusters(Run& run, OriginalSearch& search) {
  search.badClustersSearched = true;
  TransferFats(run, 1, TransferMode::Read);
  run.disk.IgnoreTransferErrors = 1;
  // One sweep over the bytes of FAT copy 1, which the search of a cluster leaves alone.
  const std::span<const uint8_t> fat = run.disk.fat1;
  const int32_t last = int32_t(run.disk.clusterCount) + 1;
  if (last >= 2)
    for (uint32_t c = NextBadCluster(fat, 2, uint32_t(last)); c != 0;
         c = c == uint32_t(last) ? 0 : NextBadCluster(fat, c + 1, uint32_t(last)))
      if (SearchCluster(run, c, search)) break;
  run.disk.IgnoreTransferErrors = 0;
}

}  // namespace

// Every 48 bytes hold the entries of 32 clusters, none of them reaching into the next
// 48; a group whose bytes could make no bad entry is passed over whole.
uint32_t NextBadCluster(std::span<const uint8_t> fat, uint32_t from, uint32_t last) {
  const size_t groups = fat.size() / 48;
  for (uint32_t c = from; c <= last;) {
    if (c % 32 == 0) {
      size_t g = c / 32;
      while (g < groups && g * 32 <= last && !MayHoldBadEntry(fat.data() + g * 48)) ++g;
      if (g * 32 > c) {
        c = uint32_t(g * 32);
        continue;
      }
    }
    if (Fat12Entry(fat, c) == kBadCluster) return c;
    ++c;
  }
  return 0;
}

int LastOfSystemAreaSearched(const Run& run) {
  const bool standard = run.disk.diskClass == disk_class::kStandard;
  return standard ? int(run.disk.dataStart) - 1 : kLastOfPresumedArea;
}

OriginalSearch FindOriginalBootSector(Run& run) {
  OriginalSearch search;
  run.cure.OriginalFound = 0;
  SearchSystemArea(run, search);
  if (!search.found && !search.terminated && !search.diskChanged &&
      run.disk.diskClass == disk_class::kStandard)
    SearchBadClusters(run, search);
  return search;
}

}  // namespace tsvr
