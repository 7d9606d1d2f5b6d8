// SPDX-License-Identifier: MIT
// Finding the boot sector that a virus moved away from a FAT partition's first sector:
// the partition's system area first, then the clusters its FAT marks bad, as the
// search on a diskette goes. Reads only.
#pragma once

#include <cstdint>
#include <span>

#include "media/hard_disk_image.h"
#include "triage/harddisk/fat_layout.h"
#include "triage/harddisk/hard_disk_report.h"

namespace tsvr {

// The most sectors of a partition's system area the search reads (8 MB), and of its
// first FAT when it looks for clusters marked bad: a FAT16 partition's whole system
// area, and the front of a large FAT32 one's.
inline constexpr uint32_t kMaxSystemAreaSearched = 16384;
inline constexpr uint32_t kMaxFatSectorsSearched = 16384;

// Failed reads of the system area that end the search, as on a diskette.
inline constexpr int kMaxBadReads = 4;

// Searches partition `p` of `disk`, whose boot sector is `infected` with the layout
// `layout`, for its original:
// - its sectors 1 to the data area's start (at most kMaxSystemAreaSearched), where a
//   failed read counts and the fourth ends the search (`terminated`);
// - then, unless terminated, the sectors of every cluster that the first FAT (its first
//   kMaxFatSectorsSearched sectors) marks bad; a failed read there is passed over.
// Each sector is unscrambled and passes when it ends 55 AA, its parameter block is a
// FAT volume's that fits the partition, it is not the infected sector itself and it
// carries no known virus's signature (the first that carries one is remembered as the
// infected copy). The first that passes is the original; a FAT32 partition's own
// backup of its boot sector is found as BackupBootSector.
HardDiskOriginal FindPartitionOriginal(HardDiskImage& disk, const PartitionReport& p, const FatLayout& layout,
                                       std::span<const uint8_t, 512> infected, const HardDiskGeometry& geometry);

}  // namespace tsvr
