// SPDX-License-Identifier: MIT
// The guard file TESSIVAR.SYS: its sectors assembled in memory, its directory entry,
// and where its clusters and sectors lie on the diskette.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "run/run.h"

namespace tsvr {

// The first seven sectors of the guard file as they are written: the resident guard
// from the start of sector 0 on (zeros after its end) and the patched loader in
// sector 6. Sector 7, the former boot sector, is kept there by WriteBootSector.
using GuardImage = std::array<Sector, 7>;
constexpr int kGuardImageSectors = 7;
constexpr int kGuardFileSectors = 8;

// A boot sector record whose fileSystemType is not "FAT12   " gets, in memory, the
// extension of a FAT12 parameter block: no hidden sectors, no 32-bit total, drive
// number and reserved byte 20h, signature 29h, serial 0, a label of eleven blanks.
void FixUpParameterBlock(Sector& bootSector);

// The resident guard in sectors 0..5 and the loader carrying the record's parameter
// block (bytes 11 to 61) in sector 6; its guardStartSector is not set yet.
GuardImage AssembleGuardImage(const Sector& bootSector);

// The loader's guardStartSector (offsets 62 and 63 of sector 6), little-endian.
void SetGuardStartSector(GuardImage& image, int16_t guardStart);

// The 32-byte root directory entry of the guard file.
using DirEntry = std::array<uint8_t, 32>;
constexpr int kDirEntrySize = 32;
constexpr int kDirEntryFirstCluster = 26;
constexpr uint8_t kFreeEntry = 0x00, kDeletedEntry = 0xE5;

// "TESSIVARSYS", attributes 07h (read-only, hidden, system), 10:28:16 on 13 May 1999,
// the first cluster, 4096 bytes.
DirEntry MakeGuardDirEntry(uint16_t firstCluster);

// Whether the entry's first 11 bytes are "TESSIVARSYS", exactly.
bool IsGuardDirEntry(const uint8_t* entry);

// The clusters the guard file takes: 8 at one sector a cluster, 4 at two; 0 for any
// other cluster size, where its eight sectors would not fill whole clusters.
int GuardClusters(const Sector& bootSector);

// Sectors of the root directory: a partly used last sector counts.
int RootDirSectors(const Sector& bootSector);

// Reads the root directory from RootDirStart into `sectors`, sector by sector (at most
// `limit` of them), until `enough` says so of a sector just read. False at the first
// sector that cannot be read: `sectors` then ends with it, and what was read before it
// stays.
bool ReadRootDirectory(Run& run, std::vector<Sector>& sectors, int limit = 1 << 16,
                       const std::function<bool(const Sector&)>& enough = {});

// The logical sector of the first sector of the cluster, from the record's parameter
// block (one reserved sector and two FAT copies), as the 16-bit value the loader keeps.
int16_t GuardStartSector(const Sector& bootSector, uint32_t firstCluster);

// Whether a guard file from this cluster on lies inside the data area (clusters 2 to
// ClusterCount + 1, as FindFreeClusters last counted them).
bool GuardFitsDataArea(const Run& run, uint32_t firstCluster);

// Sets the entries of the guard file's clusters to 0 (free) in both FAT arrays.
void FreeGuardChain(Run& run, uint32_t firstCluster);

// Whether the sector is this program's loader with some diskette's parameter block and
// guard start sector: its jump, and every byte from offset 64 on (the message, the code
// and the version tag at 1E4h) as built.
bool IsLoaderBootSector(const Sector& sector);

}  // namespace tsvr
