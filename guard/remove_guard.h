// SPDX-License-Identifier: MIT
// Taking the boot guard off a diskette: its clusters freed, the saved boot sector back.
#pragma once

#include <cstdint>

#include "run/run.h"

namespace tsvr {

enum class RemovalResult {
  kRemoved,  // boot sector put back, both FAT copies written
  kAborted,  // ESC at the write-protect prompt; nothing written
  kFailed,   // the saved boot sector could not be read or put back; nothing written
};

// Called once the guard file's directory entry is marked deleted on the diskette, with
// the FAT copies read. Frees the guard file's chain in both FAT arrays, reads the boot
// sector kept in guard file sector 7 and writes it as the boot sector (through the
// write-protect prompt), then writes both FAT copies and prints "Tessivar driver has
// been removed!" in green. When that sector cannot be read, or the write fails with
// another status, neither the boot sector nor the FAT is written: the diskette keeps
// its loader and chain, and a red line says the driver was not removed.
RemovalResult RemoveBootGuard(Run& run, uint32_t firstCluster);

}  // namespace tsvr
