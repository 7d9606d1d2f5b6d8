// SPDX-License-Identifier: MIT
// What the boot guard stage should leave on a diskette, for the guard tests: the
// loader and the resident sectors as expected, the directory entry, the chain.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run.h"
#include "support/fat12_fixture.h"
#include "support/scenario.h"

namespace tsvr::test {

// The loader as it should be written: the diskette's parameter block, the guard start.
Sector ExpectedLoader(const Sector& bootSector, int guardStart);

// Guard file sector i (0..5): the resident guard as built, zeros after its end.
Sector ExpectedResidentSector(int i);

// The 32 bytes of root directory entry `slot`.
std::vector<uint8_t> DirEntryAt(const Fat12Image& image, int slot);

// The image after a run, laid out as `format`.
Fat12Image After(Scenario& s, Format format);

// "C/H/S" of a logical sector, as FakeDisk::Sectors gives it.
std::string ChsText(const Fat12Image& image, int logical);

// The clusters the guard file takes with this cluster size.
inline int ChainLength(const Fat12Image& image) { return image.sectorsPerCluster() == 1 ? 8 : 4; }

// The guard installed from `firstCluster` on: entry in `slot`, both FAT copies chained,
// resident sectors, the loader with the parameter block of `original` in the boot
// sector and in file sector 6, `saved` in file sector 7.
void ExpectGuard(const Fat12Image& image, int slot, uint32_t firstCluster, const Sector& original,
                 const Sector& saved);

// A diskette of `format` with the guard installed by an unattended run, first cluster 2.
Fat12Image Guarded(Format format);

// How often `text` appears in the transcript.
size_t Occurrences(const std::string& text, const std::string& part);

}  // namespace tsvr::test
