// SPDX-License-Identifier: MIT
// The replacement of an infected boot sector and the wipe of the virus's copy.
#include "cure/replace_boot_sector.h"

#include <cstring>

#include "disk/boot_sector.h"
#include "disk/bytes.h"
#include "disk/transfer.h"
#include "platform/bios_status.h"

namespace tsvr {
namespace {

constexpr Chs kBootSectorChs{0, 0, 1};

// The extended fields of a FAT12 diskette, for a parameter block from a format that
// had boot code where they stand now.
void MakeFat12Extension(Sector& s) {
  std::memcpy(&s[bs::kFileSystemType], kFat12Type.data(), kFat12Type.size());
  Write32(&s[bs::kHiddenSectors], 0);
  s[bs::kExtendedSignature] = 0x29;
  Write32(&s[bs::kTotalSectors32], 0);
  s[bs::kReservedByte] = 0x20;
  s[bs::kDriveNumber] = 0x20;
  Write32(&s[bs::kSerialNumber], 0);
  std::memset(&s[bs::kVolumeLabel], ' ', 11);
}

// False when the operator gave up.
bool AskToRemoveWriteProtection(Run& run) {
  return run.report->Ask(dialogue::kDisinfectWriteProtected) == dialogue::kYes;
}

// 1 when the image is on the diskette's boot sector, else 0.
int WriteUntilDone(Run& run, Sector& image) {
  for (int failedWrites = 0;;) {
    const int status = TransferSectors(run, kBootSectorChs, image.data(), TransferMode::Write);
    if (status == bios::kOk) return 1;
    if (status == bios::kDiskChanged) return 0;  // the transfer has told the operator
    if (status == bios::kWriteProtected) {
      if (!AskToRemoveWriteProtection(run)) return 0;
      continue;
    }
    run.report->Report(Outcome::DisinfectionFailed);
    if (++failedWrites == kReplacementWrites) return 0;
  }
}

// The virus loads the original from where it kept it; nothing should find it there.
void WipeVirusCopy(Run& run) {
  Sector zeros{};
  TransferSectors(run, run.cure.originalLocation, zeros.data(), TransferMode::Write);
}

}  // namespace

GenericReplacement PrepareGenericImage(const Sector& repairBuffer, const Sector& bootSector,
                                       int diskClass) {
  GenericReplacement r{repairBuffer, false};
  if (diskClass == disk_class::kStandard) CopyParameterBlock(bootSector, r.image);
  if (FileSystemType(r.image) != kFat12Type) {
    MakeFat12Extension(r.image);
    r.typeFixed = true;
  }
  return r;
}

void PrepareGenericBootSector(Run& run) {
  const GenericReplacement r =
      PrepareGenericImage(run.disk.repairBuffer, run.disk.bootSector, run.disk.diskClass);
  run.disk.repairBuffer = r.image;
  if (r.typeFixed) CopyParameterBlock(r.image, run.disk.bootSector);
}

int ReplaceBootSector(Run& run) {
  const bool original = IsSet(run.cure.OriginalFound);
  if (!original) PrepareGenericBootSector(run);
  Sector& image = original ? run.disk.sectorBuffer : run.disk.repairBuffer;
  const int result = WriteUntilDone(run, image);
  if (result == 1) {
    run.report->Report(Outcome::VirusRemoved);
    run.cure.BootSectorReplaced = 1;
    if (original) run.cure.OriginalPutBack = 1;
    if (original) WipeVirusCopy(run);
  }
  run.cure.OriginalFound = 0;
  return result;
}

}  // namespace tsvr
