// SPDX-License-Identifier: MIT
// The search for a FAT partition's moved boot sector.
#include "triage/harddisk/find_partition_original.h"

#include <algorithm>
#include <vector>

#include "scan/scan_boot_sector.h"
#include "scan/verdict.h"
#include "triage/harddisk/read_sectors.h"

namespace tsvr {
namespace {

// Looks for a FAT partition's moved boot sector, first in its system area, then in the clusters
// its first FAT marks bad. The second stage runs only if the first found nothing and was not ended
// by failed reads. Both hand their sectors to one PartitionSearch, which writes into the shared
// result; the first sector that passes ends the search, so the reading order, not a ranking,
// decides. The callbacks return true to go on and false to stop.
class PartitionSearch {
 public:
  PartitionSearch(const PartitionReport& p, const FatLayout& layout, std::span<const uint8_t, 512> infected,
                  const HardDiskGeometry& geometry, HardDiskOriginal& out)
      : p_(p), layout_(layout), infected_(infected), geometry_(geometry), out_(out) {}

  // True when the sector at `lba` is the original; it is then in `out`.
  bool Test(uint64_t lba, std::span<const uint8_t, 512> read, OriginalArea area, uint32_t cluster) {
    ++out_.examined;
    Sector s;
    std::copy(read.begin(), read.end(), s.begin());
    const UnscrambleResult unscrambled = UnscrambleSector(s);
    // The cheap tests come before the signature scan, so an infected copy is noted only if it also
    // looks like a boot sector of this partition.
    if (!Passes(s)) return false;
    const ScanResult scan = ScanBootSector(s);
    if (scan.virusIndex != 0) {
      if (!out_.infectedCopy) {
        out_.infectedCopy = lba;
        out_.infectedCopyReport = std::string(TrimmedFlagsText(scan.flagsText));
      }
      return false;
    }
    out_.found = true;
    out_.lba = lba;
    out_.chs = geometry_.ChsOf(lba);
    // The backup's number is relative to the partition: with a start at LBA 63 and a backup at 6,
    // LBA 69 matches. A layout without a backup has 0, which cannot match, as the system area is
    // searched from sector 1.
    out_.area = lba - p_.firstLba == layout_.backupBootSector && area == OriginalArea::SystemArea
                    ? OriginalArea::BackupBootSector
                    : area;
    out_.cluster = cluster;
    out_.unscrambled = unscrambled;
    out_.bytes = s;
    return true;
  }

 private:
  bool Passes(const Sector& s) const {
    if (s[510] != 0x55 || s[511] != 0xAA || std::equal(s.begin(), s.end(), infected_.begin())) return false;
    const auto layout = FatLayoutOf(s);
    // A volume may be smaller than its partition, but not larger.
    return layout && layout->totalSectors <= p_.sectors;
  }

  const PartitionReport& p_;
  const FatLayout& layout_;
  std::span<const uint8_t, 512> infected_;
  const HardDiskGeometry& geometry_;
  HardDiskOriginal& out_;
};

void SearchSystemArea(HardDiskImage& disk, const PartitionReport& p, const FatLayout& layout,
                      PartitionSearch& search, HardDiskOriginal& out) {
  const uint64_t count = std::min<uint64_t>(layout.dataStart - 1, kMaxSystemAreaSearched);
  // `cut` records that part of the area went unread, so a search without a find is not taken for a
  // complete one.
  out.cut = layout.dataStart - 1 > kMaxSystemAreaSearched;
  ForEachSector(disk, p.firstLba + 1, count, [&](uint64_t lba, auto bytes, SectorRead read) {
    if (read != SectorRead::Good) {
      // The fourth failed read sets `terminated`, which also keeps the bad clusters from being
      // searched.
      out.terminated = ++out.badReads >= kMaxBadReads;
      return !out.terminated;
    }
    return !search.Test(lba, bytes, OriginalArea::SystemArea, 0);
  });
}

// The clusters the first FAT marks bad, read from the part of it the search reads.
std::vector<uint32_t> BadClusters(HardDiskImage& disk, const PartitionReport& p, const FatLayout& layout,
                                  HardDiskOriginal& out) {
  const uint32_t fatSectors = std::min(layout.sectorsPerFat, kMaxFatSectorsSearched);
  out.cut = out.cut || layout.sectorsPerFat > kMaxFatSectorsSearched;
  std::vector<uint8_t> fat;
  fat.reserve(size_t(fatSectors) * 512);
  ForEachSector(disk, p.firstLba + layout.reservedSectors, fatSectors, [&](uint64_t, auto bytes, SectorRead) {
    // Appended whatever the read's result, because FatEntry finds entries by their offset and a
    // missing sector would shift all that follow.
    fat.insert(fat.end(), bytes.begin(), bytes.end());
    return true;
  });
  std::vector<uint32_t> bad;
  // Cluster numbers start at 2, so 100 clusters are 2 to 101. Entries past the part that was read
  // come back as 0, which is no bad mark.
  for (uint32_t c = 2; c < layout.clusters + 2; ++c)
    if (FatEntry(fat, layout.kind, c) == layout.BadMark()) bad.push_back(c);
  return bad;
}

void SearchBadClusters(HardDiskImage& disk, const PartitionReport& p, const FatLayout& layout,
                       PartitionSearch& search, HardDiskOriginal& out) {
  for (uint32_t cluster : BadClusters(disk, p, layout, out)) {
    const bool more = ForEachSector(disk, p.firstLba + layout.ClusterSector(cluster), layout.sectorsPerCluster,
                                    [&](uint64_t lba, auto bytes, SectorRead read) {
                                      // Failed reads are expected in clusters marked bad, so they
                                      // neither count nor end the search.
                                      if (read != SectorRead::Good) return true;
                                      return !search.Test(lba, bytes, OriginalArea::BadCluster, cluster);
                                    });
    // False means the callback stopped at the original; the remaining clusters are not read.
    if (!more) return;
  }
}

}  // namespace

HardDiskOriginal FindPartitionOriginal(HardDiskImage& disk, const PartitionReport& p, const FatLayout& layout,
                                       std::span<const uint8_t, 512> infected, const HardDiskGeometry& geometry) {
  HardDiskOriginal out;
  out.searched = true;
  PartitionSearch search(p, layout, infected, geometry, out);
  SearchSystemArea(disk, p, layout, search, out);
  if (!out.found && !out.terminated) SearchBadClusters(disk, p, layout, search, out);
  return out;
}

}  // namespace tsvr
