// SPDX-License-Identifier: MIT
// The boot-time images the installer writes: the loader boot sector and the resident guard.
#pragma once

#include <cstdint>
#include <span>

#include "guard/boot/boot_layout.h"  // generated from layout.inc: the offsets below

namespace tsvr {

// The loader boot sector as built: 512 bytes with the parameter block of a 1.44 MB
// diskette at boot_layout::kLoaderParamBlock (51 bytes, offsets 11..61) and the guard
// start sector 33 at boot_layout::kLoaderGuardStartSector (offset 62, little-endian).
// The installer copies it, puts the diskette's own parameter block and guard start
// sector into the copy, and writes it as the boot sector and as guard file sector 6.
std::span<const uint8_t, 512> LoaderImage();

// The resident guard as built, its real length (at most boot_layout::kResidentMaxSize,
// six sectors). The installer writes it from the start of guard file sector 0 on,
// with zeros after its end. As built, firstRun (kResidentFirstRun) is 1 and the saved
// disk entry (kResidentSavedDiskEntry, kResidentSavedEntryBytes) holds nothing learnt.
std::span<const uint8_t> ResidentImage();

}  // namespace tsvr
