// SPDX-License-Identifier: MIT
// Test diskettes carrying the boot guard, laid out as the installer lays them out.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "tests/boot/pc_harness.h"

namespace tsvr::test {

// A FAT12 diskette format: geometry and the parameter block fields that matter here.
struct DisketteFormat {
  const char* name;
  int cylinders, heads, sectors;
  uint8_t sectorsPerCluster;
  uint16_t rootEntries;
  uint16_t totalSectors;
  uint8_t media;
  uint16_t sectorsPerFat;
};
inline constexpr DisketteFormat kFormat1440 = {"1.44 MB", 80, 2, 18, 1, 224, 2880, 0xF0, 9};
inline constexpr DisketteFormat kFormat360 = {"360 KB", 40, 2, 9, 2, 112, 720, 0xFD, 2};

// The first data sector: an empty diskette's first free cluster, where the guard goes.
int FirstDataSector(const DisketteFormat& f);

// The 51-byte parameter block of the format, with its extension, for offsets 11..61.
std::array<uint8_t, 51> ParameterBlock(const DisketteFormat& f);

// The loader as the installer writes it: the format's parameter block, the guard start.
std::array<uint8_t, 512> PatchedLoader(const DisketteFormat& f, int guardStart);

// The generic boot sector with the format's parameter block: the "original" boot sector.
std::array<uint8_t, 512> OriginalBootSector(const DisketteFormat& f);

// A diskette with the loader as boot sector and the guard file at guardStart:
// the resident image in file sectors 0..5, the loader copy in 6, `original` in 7.
DiskImage GuardedDiskette(const DisketteFormat& f, std::span<const uint8_t> original,
                          int guardStart);
DiskImage GuardedDiskette(const DisketteFormat& f = kFormat1440);

// A byte in sector `lba` that tells it apart from every other sector of a test disk.
void MarkSectors(DiskImage& d, uint32_t first, uint32_t count);

}  // namespace tsvr::test
