// SPDX-License-Identifier: MIT
// The boot sector write path of the boot guard: the diskette's boot sector kept in an
// area of eight sectors, and the sector prepared there put in its place.
#pragma once

#include <cstdint>

#include "run/run.h"

namespace tsvr {

// Within the area: the boot sector to install, and the place the replaced one is kept.
constexpr int kAreaNewBootSector = 6;
constexpr int kAreaSavedBootSector = 7;

// The DOS version word (major in the low byte) of DOS 7.10, the one DOS whose boot
// sector is written through DOS: it locks the volume against direct BIOS writes.
constexpr uint16_t kDos710 = 0x0A07;

// Reads the boot sector of DriveIndex and writes it to area sector 7 (logical
// areaStart + 7), then reads area sector 6 and writes it as the boot sector: through
// ExtendedAbsoluteWrite under DOS 7.10, through the BIOS otherwise. Stops at the first
// transfer that fails and returns its status (0 when all were done), so that a buffer
// never read from the diskette is neither kept nor installed; the failing transfer
// has shown its own message.
int WriteBootSector(Run& run, int areaStart);

// Writes the sector as the boot sector of DriveIndex: through ExtendedAbsoluteWrite
// under DOS 7.10, through the BIOS otherwise. The status of the BIOS write, or 0 (a
// DOS write is not examined).
int InstallBootSector(Run& run, uint8_t* sector);

// Writes the 512 bytes to logical sector 0 of DriveIndex through DOS (INT 21h
// AX=7305h, SI=1, DL = DriveIndex + 1). Nothing is examined: DOS reports no status the
// program looks at.
void ExtendedAbsoluteWrite(Run& run, const uint8_t* sector);

}  // namespace tsvr
