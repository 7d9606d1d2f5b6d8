// SPDX-License-Identifier: MIT
// InstallBootGuard: the directory search, the question, and the writes in their order.
#include "guard/install_guard.h"

#include <cstring>
#include <optional>
#include <vector>

#include "cure/generic_boot_sector.h"
#include "disk/boot_sector.h"
#include "disk/bytes.h"
#include "disk/fat12.h"
#include "disk/transfer.h"
#include "disk/write_boot_sector.h"
#include "guard/boot/boot_images.h"
#include "guard/guard_file.h"
#include "guard/remove_guard.h"
#include "guard/write_protect_prompt.h"
#include "platform/bios_status.h"

namespace tsvr {
namespace {

constexpr uint32_t kLastCluster = 0xFFF;
constexpr Chs kBootSectorChs{0, 0, 1};

// The root directory as read, and the entry the guard file has or gets.
struct GuardDirectory {
  std::vector<Sector> sectors;
  int sector = -1;  // the remembered position: sector index within the directory
  int offset = 0;   // and byte offset within it; sector -1: none
  bool guardFound = false;
  DirEntry entry{};
  uint32_t firstCluster = 0;
  // Set when sector 0 is a loader without its guard file: what file sector 7 keeps in
  // place of the loader.
  std::optional<Sector> keptBootSector;
};

// False when a sector could not be read: a directory sector never read must not be
// written back with the guard's entry in it.
bool ReadRootDirectory(Run& run, GuardDirectory& dir) {
  return ReadRootDirectory(run, dir.sectors);
}

// The first free or deleted entry, unless the guard file's own entry comes later; the
// search goes past entries that start with 00h, which need not end a diskette's
// directory.
void SearchRootDirectory(GuardDirectory& dir) {
  for (int k = 0; k < int(dir.sectors.size()); ++k) {
    for (int offset = 0; offset < 512; offset += kDirEntrySize) {
      const uint8_t* e = &dir.sectors[size_t(k)][size_t(offset)];
      const bool isFree = e[0] == kFreeEntry || e[0] == kDeletedEntry;
      if ((isFree && dir.sector < 0) || IsGuardDirEntry(e)) dir.sector = k, dir.offset = offset;
      if (!IsGuardDirEntry(e)) continue;
      dir.guardFound = true;
      std::memcpy(dir.entry.data(), e, kDirEntrySize);
      dir.firstCluster = Read16(e + kDirEntryFirstCluster);
      return;
    }
  }
}

// Puts the entry, its first byte as given, into the directory sector held in memory.
uint8_t* StoreEntry(GuardDirectory& dir, uint8_t firstByte) {
  Sector& s = dir.sectors[size_t(dir.sector)];
  std::memcpy(&s[size_t(dir.offset)], dir.entry.data(), kDirEntrySize);
  s[size_t(dir.offset)] = firstByte;
  return s.data();
}

Chs DirSectorChs(const Run& run, const GuardDirectory& dir) {
  return LogicalToChs(run, run.disk.rootDirStart + dir.sector);
}

// The first write of the stage; false when nothing more may be written.
bool WriteEntry(Run& run, GuardDirectory& dir, uint8_t firstByte) {
  const int status = WriteWithPrompt(run, DirSectorChs(run, dir), StoreEntry(dir, firstByte));
  if (status == 0) return true;
  // Without its directory entry the guard file would be clusters of no file.
  if (status != kWriteAborted) run.report->Report(Outcome::GuardInstallationAborted);
  return false;
}

// Sectors 0..6 of the guard file, each cluster chained once its last sector is written.
// Gives the first failing status: a loader copy that never reached the diskette must
// not become its boot sector.
int WriteGuardFile(Run& run, GuardImage& image, int guardStart, uint32_t firstCluster) {
  const int perCluster = SectorsPerCluster(run.disk.bootSector);
  int firstFailure = 0;
  for (int i = 0; i < kGuardImageSectors; ++i) {
    const int status = TransferSectors(run, LogicalToChs(run, guardStart + i),
                                       image[size_t(i)].data(), TransferMode::Write);
    if (firstFailure == 0) firstFailure = status;
    const uint32_t k = uint32_t((i + 1) / perCluster - 1);
    if ((i + 1) % perCluster == 0) SetFatEntry(run, firstCluster + k, firstCluster + k + 1);
  }
  SetFatEntry(run, firstCluster + uint32_t(GuardClusters(run.disk.bootSector)) - 1, kLastCluster);
  return firstFailure;
}

// Both copies; the first failing status. A chain missing from a FAT leaves the guard
// file's clusters to the next file DOS writes, the saved boot sector with them.
int WriteFats(Run& run) {
  const int fat1 = TransferFats(run, 1, TransferMode::Write);
  const int fat2 = TransferFats(run, 2, TransferMode::Write);
  return fat1 != 0 ? fat1 : fat2;
}

// A guard file without the former boot sector in it must not stay: a later refresh
// would put the loader over the only boot sector the diskette has. Not done when the
// diskette in the drive has been changed and may be another one.
void TakeBack(Run& run, GuardDirectory& dir, int status) {
  if (status != bios::kDiskChanged) {
    TransferSectors(run, DirSectorChs(run, dir), StoreEntry(dir, kDeletedEntry), TransferMode::Write);
    FreeGuardChain(run, dir.firstCluster);
    WriteFats(run);
  }
  run.report->Report(Outcome::GuardNotInstalled);
}

// WriteBootSector with the sector to keep given instead of read from sector 0.
int KeepAndInstall(Run& run, const Sector& kept, int guardStart) {
  Sector buffer = kept;
  int status = TransferSectors(run, LogicalToChs(run, guardStart + kAreaSavedBootSector),
                               buffer.data(), TransferMode::Write);
  if (status != 0) return status;
  status = TransferSectors(run, LogicalToChs(run, guardStart + kAreaNewBootSector), buffer.data(),
                           TransferMode::Read);
  if (status != 0) return status;
  return InstallBootSector(run, buffer.data());
}

void FreshInstall(Run& run, GuardDirectory& dir, int guardStart) {
  const int status = dir.keptBootSector ? KeepAndInstall(run, *dir.keptBootSector, guardStart)
                                        : WriteBootSector(run, guardStart);
  if (status != 0) return TakeBack(run, dir, status);
  run.report->Report(Outcome::GuardInstalled);
}

// The loader as read back from file sector 6 is written as the boot sector when it is
// a sound boot sector; otherwise the loader as built, from memory. Never through
// WriteBootSector: the boot sector it would keep in file sector 7 is (normally) the
// loader itself, in place of the one saved at installation.
void Refresh(Run& run, GuardImage& image, int guardStart) {
  Sector& boot = run.disk.bootSector;
  const int readBack = TransferSectors(run, LogicalToChs(run, guardStart + kAreaNewBootSector),
                                       boot.data(), TransferMode::Read);
  const int status = readBack == 0 && IsStandardBootSector(boot, run.disk.medium) == 1
                         ? TransferSectors(run, kBootSectorChs, boot.data(), TransferMode::Write)
                         : InstallBootSector(run, image[kAreaNewBootSector].data());
  if (status == 0)
    run.report->Report(Outcome::GuardRefreshed);
  else
    run.report->Report(Outcome::GuardNotRefreshed);
}

void Remove(Run& run, GuardDirectory& dir) {
  if (RemoveBootGuard(run, dir.firstCluster) != RemovalResult::kFailed) return;
  // The boot sector and FAT still hold the guard: its entry goes back, so that the next
  // run finds it and does not install a second guard over the first.
  TransferSectors(run, DirSectorChs(run, dir), StoreEntry(dir, dir.entry[0]), TransferMode::Write);
}

// A boot sector that can stand for the diskette's own: sound, not a loader (a guard
// file whose saved sector is the loader boots round in circles), and made for this
// diskette's format (bytes per sector up to sectors per FAT, which installation copies
// unchanged into the loader).
bool IsSavedOriginal(const Sector& candidate, const Sector& loader,
                     const std::optional<Geometry>& medium) {
  constexpr size_t kFormatFields = bs::kSectorsPerFat + 2 - bs::kParameterBlock;
  Sector copy = candidate;  // the classification sets the head count
  return IsStandardBootSector(copy, medium) == 1 && !IsLoaderBootSector(candidate) &&
         std::memcmp(&candidate[bs::kParameterBlock], &loader[bs::kParameterBlock],
                     kFormatFields) == 0;
}

// Sector 0 is a loader, but the directory has no guard file (DOS deleted it): the loader
// is not the diskette's boot sector and must not be kept as if it were. Its old file's
// clusters may still hold the saved one, at the loader's guard start sector + 7; if they
// do not, the generic boot sector with the diskette's parameter block is kept instead.
// False when that sector cannot be read: it may still be the original, and the new
// guard file would take its place.
bool ChooseKeptBootSector(Run& run, GuardDirectory& dir) {
  const Sector& loader = run.disk.bootSector;
  run.report->Report(Outcome::OrphanLoader);
  const int oldStart = int16_t(Read16(&loader[boot_layout::kLoaderGuardStartSector]));
  const int saved = oldStart + kAreaSavedBootSector;
  if (oldStart >= run.disk.dataStart && saved < uint16_t(TotalSectors(loader))) {
    Sector candidate{};
    if (TransferSectors(run, LogicalToChs(run, saved), candidate.data(), TransferMode::Read) != 0) {
      run.report->Report(Outcome::GuardInstallationAborted);
      return false;
    }
    if (IsSavedOriginal(candidate, loader, run.disk.medium)) {
      run.report->Report(Outcome::OldOriginalFound);
      dir.keptBootSector = candidate;
      return true;
    }
  }
  run.report->Report(Outcome::OldOriginalNotFound);
  run.report->Report(Outcome::GenericSavedInstead);
  Sector generic;
  std::ranges::copy(GenericBootSector(), generic.begin());
  CopyParameterBlock(loader, generic);
  dir.keptBootSector = generic;
  return true;
}

// Steps up to the question: the image, the FAT, the directory search. False when the
// stage ends here.
bool Prepare(Run& run, GuardImage& image, GuardDirectory& dir) {
  Sector& boot = run.disk.bootSector;
  if (FileSystemType(boot) != kFat12Type) FixUpParameterBlock(boot);
  image = AssembleGuardImage(boot);
  // A reset of drive 0 resets the diskette controller, and with it every drive.
  ResetDrive(run, 0);
  // A FAT sector that could not be read holds zeros, which would pass for free
  // clusters and be written back over the diskette's own.
  const int fat1 = TransferFats(run, 1, TransferMode::Read);
  const int fat2 = TransferFats(run, 2, TransferMode::Read);
  if (fat1 != 0 || fat2 != 0) {
    run.report->Report(Outcome::GuardInstallationAborted);
    return false;
  }
  dir.firstCluster = FindFreeClusters(run);
  dir.entry = MakeGuardDirEntry(uint16_t(dir.firstCluster));
  if (!ReadRootDirectory(run, dir)) {
    run.report->Report(Outcome::GuardInstallationAborted);
    return false;
  }
  SearchRootDirectory(dir);
  if (dir.firstCluster == 0 || !GuardFitsDataArea(run, dir.firstCluster)) {
    run.report->Report(Outcome::NoRoomForGuard);
    return false;
  }
  if (dir.sector < 0) return false;
  return dir.guardFound || !IsLoaderBootSector(boot) || ChooseKeptBootSector(run, dir);
}

}  // namespace

void InstallBootGuard(Run& run) {
  if (GuardClusters(run.disk.bootSector) == 0) {
    run.report->Report(Outcome::GuardCannotBeInstalled);
    return;
  }
  GuardImage image;
  GuardDirectory dir;
  if (!Prepare(run, image, dir)) return;
  const int result =
      run.report->Ask(dir.guardFound ? dialogue::kGuardFound : dialogue::kInstallGuard);
  if (result == dialogue::kNo) return;
  run.control.RestartScan = 1;
  const uint8_t first = result == dialogue::kGuardRemove ? kDeletedEntry : dir.entry[0];
  if (!WriteEntry(run, dir, first)) return;
  if (result == dialogue::kGuardRemove) return Remove(run, dir);
  const int16_t guardStart = GuardStartSector(run.disk.bootSector, dir.firstCluster);
  SetGuardStartSector(image, guardStart);
  int status = WriteGuardFile(run, image, guardStart, dir.firstCluster);
  if (status == 0) status = WriteFats(run);
  if (status != 0 && !dir.guardFound) return TakeBack(run, dir, status);
  // A guard file half rewritten keeps its old boot sector: the loader there still
  // reads the saved original, or refuses a resident it does not know.
  if (status != 0) return run.report->Report(Outcome::GuardNotRefreshed);
  if (dir.guardFound)
    Refresh(run, image, guardStart);
  else
    FreshInstall(run, dir, guardStart);
}

}  // namespace tsvr
