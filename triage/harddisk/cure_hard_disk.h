// SPDX-License-Identifier: MIT
// The cured copy of an infected hard disk: what it changes, and writing it, sparse,
// to a file the caller made. The disk itself is only read.
#pragma once

#include <string>

#include "media/hard_disk_image.h"
#include "triage/harddisk/hard_disk_report.h"

namespace tsvr {

// What the copy of the disk `report` describes changes:
// - an infected master boot record: its original (FindOriginalMbr) written back to
//   sector 0 and the sector it was kept in wiped with zeros; without an original,
//   Tessivar's own record with the disk's partition table and disk signature
//   (CleanMbrFor) in its place;
// - an infected FAT boot sector: its original written back to the partition's first
//   sector, and the sector it was kept in wiped (but not a FAT32 partition's own
//   backup of its boot sector); without an original it is left as it is, and so is an
//   infected start of a partition that is no FAT volume;
// - every sector of track 0 that carries a known virus's signature: wiped, as it is
//   the virus's.
// Known boot code is never replaced, not even with a signature in it; a suspicious
// sector (heuristic flags only) is cured only with `cureSuspicious`, else left as it is.
// Each sector left infected is named in `left` with the reason.
HardDiskCure PlanHardDiskCure(const HardDiskReport& report, bool cureSuspicious = false);

// Copies every sector of `disk` to `fd` (a new, empty regular file open for writing)
// with the cure's sectors in place of the disk's, then the disk's trailer (a fixed
// VHD's footer). The copy is sparse: blocks of zeros are not written, and holes of the
// disk (NextDataSector) are not even read. A sector that cannot be read is copied as
// zeros and counted in `unreadable`. Gives an error text with the system's words
// ("No space left on device"), or "" once the copy is whole; the caller then flushes
// it and gives it its name.
std::string WriteCuredCopy(HardDiskImage& disk, const HardDiskCure& cure, int fd, uint64_t* unreadable = nullptr);

}  // namespace tsvr
