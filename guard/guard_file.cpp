// SPDX-License-Identifier: MIT
// The guard file's image, directory entry and position.
#include "guard/guard_file.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "disk/boot_sector.h"
#include "disk/bytes.h"
#include "disk/fat12.h"
#include "disk/transfer.h"
#include "disk/write_boot_sector.h"
#include "guard/boot/boot_images.h"

namespace tsvr {
namespace {

namespace bl = boot_layout;

// These tie the constants of the C++ side to the layout the boot code is assembled from; a change
// on one side alone stops the build instead of writing sectors where the loader does not look.
static_assert(kGuardFileSectors == int(bl::kGuardFileSectors));
static_assert(kGuardImageSectors == int(bl::kGuardLoaderCopySector) + 1);
static_assert(kAreaNewBootSector == int(bl::kGuardLoaderCopySector));
static_assert(kAreaSavedBootSector == int(bl::kGuardSavedBootSector));
static_assert(bl::kLoaderParamBlock == unsigned(bs::kParameterBlock));
static_assert(bl::kLoaderParamBlockSize == unsigned(bs::kParameterBlockSize));

constexpr std::string_view kGuardName = "TESSIVARSYS";
constexpr uint8_t kGuardAttributes = 0x07;  // read-only 01h, hidden 02h, system 04h
// Packed as DOS does, with seconds halved: 5388h is 10 << 11 | 28 << 5 | 8. The date counts years
// from 1980: 26ADh is 19 << 9 | 5 << 5 | 13.
constexpr uint16_t kGuardTime = 0x5388;     // 10:28:16
constexpr uint16_t kGuardDate = 0x26AD;     // 13 May 1999
constexpr uint32_t kGuardFileBytes = kGuardFileSectors * 512;

}  // namespace

void FixUpParameterBlock(Sector& b) {
  std::memcpy(&b[bs::kFileSystemType], kFat12Type.data(), kFat12Type.size());
  Write32(&b[bs::kHiddenSectors], 0);
  Write32(&b[bs::kTotalSectors32], 0);
  b[bs::kDriveNumber] = 0x20;
  b[bs::kReservedByte] = 0x20;
  b[bs::kExtendedSignature] = 0x29;
  Write32(&b[bs::kSerialNumber], 0);
  std::memset(&b[bs::kVolumeLabel], ' ', 11);
}

GuardImage AssembleGuardImage(const Sector& bootSector) {
  // Zeroed first, so whatever the resident does not fill is written as zeros. The resident must
  // end within sectors 0 to 5, since the loader copied below takes all of sector 6.
  GuardImage image{};
  const auto resident = ResidentImage();
  // Contiguous across the sector boundaries: the loader loads the sectors end to end.
  for (size_t i = 0; i < resident.size(); ++i) image[i / 512][i % 512] = resident[i];
  Sector& loader = image[bl::kGuardLoaderCopySector];
  std::ranges::copy(LoaderImage(), loader.begin());
  // Has to follow the copy of the loader, which would otherwise put the built-in parameter block
  // back over the diskette's.
  CopyParameterBlock(bootSector, loader);
  return image;
}

// Call after AssembleGuardImage, which leaves the start sector the loader was built with in this
// field.
void SetGuardStartSector(GuardImage& image, int16_t guardStart) {
  Write16(&image[bl::kGuardLoaderCopySector][bl::kLoaderGuardStartSector], uint16_t(guardStart));
}

DirEntry MakeGuardDirEntry(uint16_t firstCluster) {
  DirEntry e{};
  std::memcpy(e.data(), kGuardName.data(), kGuardName.size());
  e[11] = kGuardAttributes;
  Write16(&e[22], kGuardTime);
  Write16(&e[24], kGuardDate);
  Write16(&e[kDirEntryFirstCluster], firstCluster);
  Write32(&e[28], kGuardFileBytes);
  return e;
}

bool IsGuardDirEntry(const uint8_t* entry) {
  return std::memcmp(entry, kGuardName.data(), kGuardName.size()) == 0;
}

// Callers must rule out 0 before using the cluster size or the chain; InstallBootGuard does so
// first of all.
int GuardClusters(const Sector& bootSector) {
  switch (SectorsPerCluster(bootSector)) {
    case 1: return kGuardFileSectors;
    case 2: return kGuardFileSectors / 2;
    default: return 0;
  }
}

int RootDirSectors(const Sector& bootSector) {
  const int entries = RootEntries(bootSector);
  // The division alone would put the guard file over the last directory sector of a
  // directory whose entries do not fill it.
  return entries > 0 ? (entries + 15) / 16 : 0;
}

bool ReadRootDirectory(Run& run, std::vector<Sector>& sectors, int limit,
                       const std::function<bool(const Sector&)>& enough) {
  const int count = std::min(RootDirSectors(run.disk.bootSector), limit);
  sectors.clear();
  for (int k = 0; k < count; ++k) {
    // Added before the read, so after a failure the last element is the sector that could not be
    // read and must not be used as directory contents.
    sectors.emplace_back();
    if (TransferSectors(run, LogicalToChs(run, run.disk.rootDirStart + k), sectors.back().data(),
                        TransferMode::Read) != 0)
      return false;
    if (enough && enough(sectors.back())) break;
  }
  return true;
}

int16_t GuardStartSector(const Sector& b, uint32_t firstCluster) {
  // With 224 root entries and 9 sectors per FAT this is 14 + 18 + 1 = 33, the sector of cluster 2.
  // At one sector per cluster, cluster 10 then starts at 41.
  const int32_t firstData = RootDirSectors(b) + 2 * SectorsPerFat(b) + 1;
  return int16_t(SectorsPerCluster(b) * (int32_t(firstCluster) - 2) + firstData);
}

bool GuardFitsDataArea(const Run& run, uint32_t firstCluster) {
  const int clusters = GuardClusters(run.disk.bootSector);
  // Compares the last cluster of the file with the last one of the diskette: with 2847 clusters,
  // numbered 2 to 2848, an eight-cluster file can start at 2841 at the latest.
  return firstCluster >= 2 &&
         int32_t(firstCluster) + clusters - 1 <= int32_t(run.disk.clusterCount) + 1;
}

void FreeGuardChain(Run& run, uint32_t firstCluster) {
  const int clusters = GuardClusters(run.disk.bootSector);
  // Frees consecutive clusters without following the links in the FAT, so it also works on a chain
  // only partly set. The change is in memory until the FATs are written.
  for (int k = 0; k < clusters; ++k) SetFatEntry(run, firstCluster + uint32_t(k), 0);
}

bool IsLoaderBootSector(const Sector& s) {
  const auto loader = LoaderImage();
  // The bytes between the two compared ranges include the OEM name, so a loader with another name
  // there is still recognised.
  constexpr size_t kJump = bl::kLoaderOemName, kOwn = bl::kLoaderGuardStartSector + 2;
  return std::memcmp(s.data(), loader.data(), kJump) == 0 &&
         std::memcmp(s.data() + kOwn, loader.data() + kOwn, bl::kLoaderSize - kOwn) == 0;
}

}  // namespace tsvr
