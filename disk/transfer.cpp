// SPDX-License-Identifier: MIT
// TransferSectors and its companions.
#include "disk/transfer.h"

#include "disk/boot_sector.h"
#include "platform/bios_status.h"

namespace tsvr {
namespace {

constexpr int kMaxRetries = 4;  // five attempts in all


// Write protection and a changed diskette end the loop like success does, so their status reaches
// the caller from the attempt that met it, without a reset in between.
bool EndsAttempts(int status) {
  return status == bios::kOk || status == bios::kWriteProtected || status == bios::kDiskChanged;
}

int CallBios(Run& run, Chs chs, uint8_t* buffer, TransferMode mode, int count) {
  const uint16_t cx = EncodeCx(chs.cylinder, chs.sector);
  const uint8_t dh = uint8_t(chs.head);
  const uint8_t drive = uint8_t(run.control.DriveIndex);
  BiosDisk& bios = run.machine.bios;
  return mode == TransferMode::Write ? bios.Write(drive, cx, dh, uint8_t(count), buffer)
                                     : bios.Read(drive, cx, dh, uint8_t(count), buffer);
}

}  // namespace

// Cylinder 300 (12Ch), sector 5: 2C00h + 40h + 5 = 2C45h. The sector is added unmasked, so one
// above 63 would spill into the cylinder bits.
uint16_t EncodeCx(int cylinder, int sector) {
  // The three parts are added, in 32 bits, and reduced to 16 bits.
  int32_t cx = (cylinder & 0xFF) * 256 + (cylinder & 0x300) / 4 + sector;
  return uint16_t(cx & 0xFFFF);
}

int TransferSectors(Run& run, Chs chs, uint8_t* buffer, TransferMode mode, int count) {
  int status = 0;
  for (int attempt = 0;; ++attempt) {
    status = CallBios(run, chs, buffer, mode, count);
    if (EndsAttempts(status) || attempt == kMaxRetries) break;
    ResetDrive(run, run.control.DriveIndex);
  }
  // Must come before the tests below: a status cleared here shows no message, sets neither
  // DiskErrorReported nor RestartScan, and causes no further reset.
  if (IsSet(run.disk.IgnoreTransferErrors)) status = 0;
  if (status == bios::kNotReady || status == bios::kTimedOut || status == bios::kDiskChanged)
    HandleDriveNotReady(run, status);
  else if (status != 0)
    ReportDiskError(run, status, chs);
  return status;
}

void ResetDrive(Run& run, int drive) { run.machine.bios.Reset(uint8_t(drive)); }

// With 18 sectors per track and 2 heads, logical sector 100 gives cylinder 100 / 36 = 2, rest 28,
// head 1, sector 11.
Chs LogicalToChs(const Run& run, int logicalSector) {
  const int16_t s = int16_t(logicalSector);
  const int16_t perTrack = SectorsPerTrack(run.disk.bootSector);
  const int16_t heads = HeadCount(run.disk.bootSector);
  const int16_t perCylinder = int16_t(perTrack * heads);
  // The product can be zero with neither factor zero: 256 x 256 wraps to 0 in 16 bits.
  if (perTrack == 0 || perCylinder == 0) return Chs{0, 0, 0};
  Chs chs;
  chs.cylinder = int16_t(s / perCylinder);
  const int16_t rest = int16_t(s - heads * chs.cylinder * perTrack);
  chs.head = int16_t(rest / perTrack);
  chs.sector = int16_t(rest - perTrack * chs.head + 1);
  return chs;
}

void ReportDiskError(Run& run, int status, Chs chs) {
  if (status == bios::kWriteProtected || status == bios::kDiskChanged) return;
  run.report->DiskError(status, chs);
  run.disk.DiskErrorReported = 1;
}

void HandleDriveNotReady(Run& run, int status) {
  if (status == bios::kNotReady || status == bios::kTimedOut) {
    if (!run.report->DriveNotReady(run.control.DriveIndex)) return EndRun(run, kExitAborted);
  } else if (status == bios::kDiskChanged && run.disk.DiskChangeQuiet == 0) {
    run.report->DisketteChanged();
    run.control.RestartScan = 1;
  }
  // Also reached by a change that DiskChangeQuiet silences. The failed transfer is not repeated
  // here; TransferSectors still returns its status.
  ResetDrive(run, run.control.DriveIndex);
}

}  // namespace tsvr
