// SPDX-License-Identifier: MIT
// FAT partition layouts and FAT entries.
#include "triage/harddisk/fat_layout.h"

#include "media/hard_disk_image.h"

namespace tsvr {
namespace {

// Derives a FAT volume's layout from its boot sector and picks single entries out of raw FAT
// bytes. FatLayoutOf works out the areas first, then the cluster count, since the kind, the backup
// sector and the last check on the FAT's size follow from it. BadMark, EntryHalfBytes and FatEntry
// then choose by that kind. The little-endian read helpers check no bounds, so their callers must.
uint32_t Read16(std::span<const uint8_t> s, size_t at) { return uint32_t(s[at] | s[at + 1] << 8); }
uint32_t Read32(std::span<const uint8_t> s, size_t at) { return Read16(s, at) | Read16(s, at + 2) << 16; }

}  // namespace

uint32_t FatLayout::BadMark() const {
  return kind == FatKind::Fat12 ? 0xFF7 : kind == FatKind::Fat16 ? 0xFFF7 : 0x0FFFFFF7;
}

uint32_t FatLayout::EntryHalfBytes() const { return kind == FatKind::Fat12 ? 3 : kind == FatKind::Fat16 ? 4 : 8; }

std::optional<FatLayout> FatLayoutOf(std::span<const uint8_t, 512> boot) {
  if (!HasFatParameterBlock(boot) || Read16(boot, 11) != 512) return std::nullopt;
  FatLayout f;
  f.sectorsPerCluster = boot[13];
  f.reservedSectors = Read16(boot, 14);
  f.fatCount = boot[16];
  // A zero 16-bit count sends the reader to the 32-bit field, as on FAT32; the total of sectors
  // below works alike.
  f.sectorsPerFat = Read16(boot, 22) ? Read16(boot, 22) : Read32(boot, 36);
  // Entries take 32 bytes, rounded up to whole sectors: 512 entries give 32 sectors.
  f.rootSectors = (Read16(boot, 17) * 32 + 511) / 512;
  f.totalSectors = Read16(boot, 19) ? Read16(boot, 19) : Read32(boot, 32);
  // Summed in 64 bits, as a large FAT size times the FAT count would wrap in 32. The test below
  // also keeps the subtraction for `clusters` from going negative.
  const uint64_t system = uint64_t(f.reservedSectors) + uint64_t(f.fatCount) * f.sectorsPerFat + f.rootSectors;
  if (system >= f.totalSectors) return std::nullopt;
  f.dataStart = uint32_t(system);
  f.clusters = (f.totalSectors - f.dataStart) / f.sectorsPerCluster;
  f.kind = f.clusters < 4085 ? FatKind::Fat12 : f.clusters < 65525 ? FatKind::Fat16 : FatKind::Fat32;
  // A FAT32 volume keeps its root directory in clusters; a root area means the block lies.
  if (f.kind == FatKind::Fat32 && f.rootSectors != 0) return std::nullopt;
  if (f.kind == FatKind::Fat32) {
    const uint32_t backup = Read16(boot, 50);
    if (backup != 0 && backup != 0xFFFF && backup < f.reservedSectors) f.backupBootSector = backup;
  }
  // The FAT must have an entry for every cluster.
  if (uint64_t(f.sectorsPerFat) * 512 * 2 < (uint64_t(f.clusters) + 2) * f.EntryHalfBytes()) return std::nullopt;
  return f;
}

uint32_t FatEntry(std::span<const uint8_t> fat, FatKind kind, uint32_t cluster) {
  switch (kind) {
    case FatKind::Fat12: {
      // Two entries share three bytes: the odd one takes the high twelve bits.
      const size_t at = cluster + cluster / 2;
      if (at + 1 >= fat.size()) return 0;
      const uint32_t pair = Read16(fat, at);
      return cluster & 1 ? pair >> 4 : pair & 0xFFF;
    }
    case FatKind::Fat16: return size_t(cluster) * 2 + 1 < fat.size() ? Read16(fat, size_t(cluster) * 2) : 0;
    case FatKind::Fat32:
      return size_t(cluster) * 4 + 3 < fat.size() ? Read32(fat, size_t(cluster) * 4) & 0x0FFFFFFF : 0;
    case FatKind::None: return 0;
  }
  return 0;
}

const char* FatKindName(FatKind kind) {
  switch (kind) {
    case FatKind::Fat12: return "FAT12";
    case FatKind::Fat16: return "FAT16";
    case FatKind::Fat32: return "FAT32";
    case FatKind::None: return "";
  }
  return "";
}

}  // namespace tsvr
