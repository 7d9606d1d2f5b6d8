// SPDX-License-Identifier: MIT
// Builds the guarded test diskettes from the embedded images.
#include "tests/boot/guarded_diskette.h"

#include <algorithm>
#include <cstring>

#include "cure/generic_boot_sector.h"
#include "guard/boot/boot_images.h"

namespace tsvr::test {
namespace {

using namespace boot_layout;

// Stores the low byte first, the order the boot sector's 16-bit fields use, whatever the host's
// own byte order.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// A root entry takes 32 bytes, so 16 fit a sector; two FATs and the one boot sector come before
// the data. 1.44 MB: 224 / 16 + 2 * 9 + 1 = 33; 360 KB: 7 + 4 + 1 = 12.
int FirstDataSector(const DisketteFormat& f) {
  return f.rootEntries / 16 + 2 * f.sectorsPerFat + 1;
}

std::array<uint8_t, 51> ParameterBlock(const DisketteFormat& f) {
  // Fields not set below stay zero, among them the hidden sectors and the drive number.
  std::array<uint8_t, 51> b{};
  uint8_t* p = b.data() - 11;  // so that p[n] is boot sector offset n
  Put16(p + 11, 512);
  p[13] = f.sectorsPerCluster;
  Put16(p + 14, 1);
  p[16] = 2;
  Put16(p + 17, f.rootEntries);
  Put16(p + 19, f.totalSectors);
  p[21] = f.media;
  Put16(p + 22, f.sectorsPerFat);
  Put16(p + 24, static_cast<uint16_t>(f.sectors));
  Put16(p + 26, static_cast<uint16_t>(f.heads));
  // This signature says that the serial number, label and file system type follow.
  p[38] = 0x29;
  const uint8_t serial[4] = {0x78, 0x56, 0x34, 0x12};
  std::memcpy(p + 39, serial, 4);
  // 11 bytes of label and 8 of type end at offset 61, the block's last; the string's terminating
  // zero is not copied.
  std::memcpy(p + 43, "NO NAME    FAT12   ", 19);
  return b;
}

std::array<uint8_t, 512> PatchedLoader(const DisketteFormat& f, int guardStart) {
  std::array<uint8_t, 512> s;
  // The image goes in first: the array starts uninitialised, and the two patches below must land
  // on top of it.
  std::ranges::copy(LoaderImage(), s.begin());
  const auto block = ParameterBlock(f);
  std::ranges::copy(block, s.begin() + kLoaderParamBlock);
  Put16(s.data() + kLoaderGuardStartSector, static_cast<uint16_t>(guardStart));
  return s;
}

std::array<uint8_t, 512> OriginalBootSector(const DisketteFormat& f) {
  std::array<uint8_t, 512> s;
  std::ranges::copy(GenericBootSector(), s.begin());
  const auto block = ParameterBlock(f);
  std::ranges::copy(block, s.begin() + kLoaderParamBlock);
  return s;
}

DiskImage GuardedDiskette(const DisketteFormat& f, std::span<const uint8_t> original,
                          int guardStart) {
  DiskImage d = DiskImage::Blank(f.cylinders, f.heads, f.sectors);
  const auto loader = PatchedLoader(f, guardStart);
  std::ranges::copy(loader, d.Sector(0).begin());
  const auto guard = static_cast<uint32_t>(guardStart);
  auto resident = ResidentImage();
  // The resident image spans several sectors, so it is copied by byte offset instead of through
  // the one-sector view.
  std::ranges::copy(resident, d.bytes.begin() + guard * 512);
  std::ranges::copy(loader, d.Sector(guard + kGuardLoaderCopySector).begin());
  std::ranges::copy(original, d.Sector(guard + kGuardSavedBootSector).begin());
  return d;
}

DiskImage GuardedDiskette(const DisketteFormat& f) {
  const auto original = OriginalBootSector(f);
  return GuardedDiskette(f, original, FirstDataSector(f));
}

// Overwrites bytes 500 and 501 with the low 16 bits of the sector number, so sector 41 gets 29h,
// 00h. Use it only on sectors whose content there does not matter.
void MarkSectors(DiskImage& d, uint32_t first, uint32_t count) {
  for (uint32_t lba = first; lba < first + count; ++lba) {
    auto s = d.Sector(lba);
    s[500] = static_cast<uint8_t>(lba);
    s[501] = static_cast<uint8_t>(lba >> 8);
  }
}

}  // namespace tsvr::test
