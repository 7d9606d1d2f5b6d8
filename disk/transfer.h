// SPDX-License-Identifier: MIT
// Sector transfer through the BIOS with retries, and the drive error messages.
#pragma once

#include <cstdint>

#include "run/run.h"

namespace tsvr {

enum class TransferMode { Read, Write };

// Moves `count` sectors of one track at `chs` between `buffer` and the diskette in
// DriveIndex: at most five attempts with a drive reset between them, none after
// status 0, 03h or 06h. Reports a failure itself (a disk error, a drive not ready, a
// changed diskette), and returns the final status (0 = done; always 0 while
// IgnoreTransferErrors is 1). The caller tests the status and RestartScan.
int TransferSectors(Run& run, Chs chs, uint8_t* buffer, TransferMode mode, int count = 1);

// BIOS reset of the drive; nothing is examined.
void ResetDrive(Run& run, int drive);

// Logical sector to CHS with the geometry of the BootSector record, in 16-bit signed
// arithmetic. A geometry that would divide by zero gives sector 0, which no diskette
// has, so the transfer fails with "Sector Not Found" instead of the program.
Chs LogicalToChs(const Run& run, int logicalSector);

// CX for INT 13h: cylinder bits 0-7 in CH, bits 8-9 in CL bits 6-7, the sector below.
uint16_t EncodeCx(int cylinder, int sector);

// Reports the disk error of a failed transfer and sets DiskErrorReported. Silent for
// 03h and 06h.
void ReportDiskError(Run& run, int status, Chs chs);

// An empty or not-ready drive (80h, AAh): reported, and the run ends when no one sees
// to it (then the drive is not reset); a changed diskette (06h): reported and
// RestartScan set, unless DiskChangeQuiet. The drive is reset.
void HandleDriveNotReady(Run& run, int status);

}  // namespace tsvr
