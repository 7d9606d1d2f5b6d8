// SPDX-License-Identifier: MIT
// Writing a clean boot sector over an infected one: the original the search found, or
// the generic boot sector carrying the diskette's parameter block.
#pragma once

#include "run/run.h"

namespace tsvr {

// How many times the boot sector is written before a failing diskette is given up
// (each write is itself up to five attempts of the BIOS).
constexpr int kReplacementWrites = 3;

// The generic image as it replaces an infected boot sector, from RepairBuffer (the
// generic boot sector, with the recognised format's parameter block for class 2 or 3):
// on class 1 the diskette's own parameter block (bytes 11 to 61 of `bootSector`) goes
// in. When the type at offset 54 is then not "FAT12   ", the extended fields are made
// those of a FAT12 diskette: type "FAT12   ", hidden sectors 0, 32-bit total 0, drive
// number and reserved byte 20h, signature 29h, serial 0, label eleven blanks, and
// `typeFixed` tells the caller that the boot sector record must take the same block.
struct GenericReplacement {
  Sector image;
  bool typeFixed = false;
};
GenericReplacement PrepareGenericImage(const Sector& repairBuffer, const Sector& bootSector,
                                       int diskClass);

// PrepareGenericImage on the run: RepairBuffer receives the image, and the BootSector
// record its parameter block when the type was fixed.
void PrepareGenericBootSector(Run& run);

// Writes SectorBuffer (OriginalFound) or the prepared generic image to cylinder 0,
// head 0, sector 1; gives 1 when it was written, else 0. On success: the outcome
// VirusRemoved, BootSectorReplaced, and, for the original, OriginalPutBack and 512 zero
// bytes over the place the virus kept it (OriginalLocation). A write-protected
// diskette: the question kDisinfectWriteProtected; yes writes again, no gives 0. A
// changed diskette gives 0 at once. Any other failure: the outcome DisinfectionFailed
// and another write, kReplacementWrites in all, then 0. With 0 nothing else is written.
// Clears OriginalFound whatever happened.
int ReplaceBootSector(Run& run);

}  // namespace tsvr
