// SPDX-License-Identifier: MIT
// The layout of a FAT12, FAT16 or FAT32 partition, from its boot sector's parameter
// block, and the entries of its FAT.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "triage/harddisk/hard_disk_report.h"

namespace tsvr {

// Sector numbers are relative to the partition's first sector.
struct FatLayout {
  FatKind kind = FatKind::None;
  uint32_t sectorsPerCluster = 1;
  uint32_t reservedSectors = 1;
  uint32_t fatCount = 2;
  uint32_t sectorsPerFat = 0;
  uint32_t rootSectors = 0;      // 0 on FAT32, whose root directory is a cluster chain
  uint32_t totalSectors = 0;
  uint32_t dataStart = 0;        // the first sector of cluster 2
  uint32_t clusters = 0;         // clusters 2 .. clusters + 1 exist
  uint32_t backupBootSector = 0; // FAT32: where its own copy of the boot sector is, or 0

  uint64_t ClusterSector(uint32_t cluster) const {
    return dataStart + uint64_t(cluster - 2) * sectorsPerCluster;
  }
  // The entry value that marks a cluster bad: FF7h, FFF7h, 0FFFFFF7h.
  uint32_t BadMark() const;
  // The bytes of one FAT entry times two (3 for FAT12's one and a half).
  uint32_t EntryHalfBytes() const;
};

// The layout the parameter block of `boot` describes, when it is a FAT volume of
// 512-byte sectors (HasFatParameterBlock) whose areas fit its total of sectors. The
// kind follows from the count of clusters, as DOS and Windows tell it: below 4085
// FAT12, below 65525 FAT16, else FAT32.
std::optional<FatLayout> FatLayoutOf(std::span<const uint8_t, 512> boot);

// Entry `cluster` of a FAT whose first bytes are `fat`; 0 when the bytes end first.
// A FAT32 entry's top four bits are not part of it.
uint32_t FatEntry(std::span<const uint8_t> fat, FatKind kind, uint32_t cluster);

const char* FatKindName(FatKind kind);  // "FAT12", "FAT16", "FAT32", or "" for None

}  // namespace tsvr
