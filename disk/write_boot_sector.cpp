// SPDX-License-Identifier: MIT
// WriteBootSector: the former boot sector kept, the new one installed.
#include "disk/write_boot_sector.h"

#include "disk/transfer.h"

namespace tsvr {
namespace {

constexpr Chs kBootSectorChs{0, 0, 1};

}  // namespace

int WriteBootSector(Run& run, int areaStart) {
  Sector buffer{};
  int status = TransferSectors(run, kBootSectorChs, buffer.data(), TransferMode::Read);
  if (status != 0) return status;
  status = TransferSectors(run, LogicalToChs(run, areaStart + kAreaSavedBootSector), buffer.data(),
                           TransferMode::Write);
  // Without the former boot sector kept, installing the new one would lose it for good.
  if (status != 0) return status;
  // The sector as it lies on the diskette, not as it was meant to be written.
  status = TransferSectors(run, LogicalToChs(run, areaStart + kAreaNewBootSector), buffer.data(),
                           TransferMode::Read);
  if (status != 0) return status;
  return InstallBootSector(run, buffer.data());
}

int InstallBootSector(Run& run, uint8_t* sector) {
  if (run.machine.dos.Version() != kDos710)
    return TransferSectors(run, kBootSectorChs, sector, TransferMode::Write);
  ExtendedAbsoluteWrite(run, sector);
  return 0;
}

void ExtendedAbsoluteWrite(Run& run, const uint8_t* sector) {
  // The disk address packet of the call: logical sector 0, one sector, this buffer.
  constexpr uint32_t kFirstSector = 0;
  run.machine.dos.ExtendedAbsoluteWrite(uint8_t(run.control.DriveIndex + 1), kFirstSector, sector);
}

}  // namespace tsvr
