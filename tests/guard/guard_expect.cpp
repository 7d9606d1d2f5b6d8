// SPDX-License-Identifier: MIT
// The expectations of the guard tests.
#include "tests/guard/guard_expect.h"

#include <algorithm>
#include <cstring>

#include "disk/bytes.h"
#include "guard/boot/boot_images.h"

namespace tsvr::test {

// Builds the sectors and images that the guard tests compare with, and checks a finished diskette
// against them. ExpectGuard follows the directory entry to the FAT chains and then to eight
// consecutive sectors: six of resident code, a copy of the boot sector, and the saved sector.
// Guarded gets its diskette from a real unattended run, and After copies drive 0 out of the
// scenario.
Sector ExpectedLoader(const Sector& bootSector, int guardStart) {
  Sector loader;
  std::ranges::copy(LoaderImage(), loader.begin());
  // Bytes 11 to 61 come from the diskette, ending just before the guard start word at 62.
  std::copy_n(bootSector.begin() + 11, 51, loader.begin() + 11);
  Write16(&loader[62], uint16_t(guardStart));
  return loader;
}

Sector ExpectedResidentSector(int i) {
  Sector s{};
  const auto resident = ResidentImage();
  // The second condition stops at the end of the resident image, so the rest of the sector keeps
  // its zeros.
  for (size_t k = 0; k < 512 && size_t(i) * 512 + k < resident.size(); ++k)
    s[k] = resident[size_t(i) * 512 + k];
  return s;
}

std::vector<uint8_t> DirEntryAt(const Fat12Image& image, int slot) {
  const auto at = image.bytes().begin() + image.rootDirStart() * 512 + slot * 32;
  return {at, at + 32};
}

Fat12Image After(Scenario& s, Format format) {
  // Make supplies the layout that the sector arithmetic relies on, so format must match the
  // diskette in the drive.
  Fat12Image image = Fat12Image::Make(format);
  image.bytes() = s.disk.Image(0);
  return image;
}

std::string ChsText(const Fat12Image& image, int logical) {
  const Chs c = image.ChsOf(logical);
  return std::to_string(c.cylinder) + "/" + std::to_string(c.head) + "/" + std::to_string(c.sector);
}

void ExpectGuard(const Fat12Image& image, int slot, uint32_t firstCluster, const Sector& original,
                 const Sector& saved) {
  const std::vector<uint8_t> entry = DirEntryAt(image, slot);
  EXPECT_EQ(std::string(entry.begin(), entry.begin() + 11), "TESSIVARSYS");
  EXPECT_EQ(entry[11], 0x07);
  EXPECT_TRUE(std::all_of(entry.begin() + 12, entry.begin() + 22, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(Read16(&entry[22]), 0x5388);
  EXPECT_EQ(Read16(&entry[24]), 0x26AD);
  EXPECT_EQ(Read16(&entry[26]), firstCluster);
  // 4096 bytes are the eight sectors checked below, whatever the cluster size.
  EXPECT_EQ(Read32(&entry[28]), 4096u);
  const uint32_t n = uint32_t(ChainLength(image));
  for (int copy = 1; copy <= 2; ++copy)
    for (uint32_t k = 0; k < n; ++k)
      EXPECT_EQ(image.GetFat(firstCluster + k, copy), k + 1 < n ? firstCluster + k + 1 : 0xFFF)
          << "copy " << copy << ", cluster " << firstCluster + k;
  const int start = image.ClusterSector(firstCluster);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(image.Get(start + i), ExpectedResidentSector(i)) << i;
  EXPECT_EQ(image.BootSector(), ExpectedLoader(original, start));
  EXPECT_EQ(image.Get(start + 6), image.BootSector());
  EXPECT_EQ(image.Get(start + 7), saved);
}

Fat12Image Guarded(Format format) {
  Scenario s;
  s.disk.Insert(0, Fat12Image::Make(format).bytes());
  EXPECT_EQ(s.Run("AVD"), 0);
  EXPECT_TRUE(s.Shows("Tessivar driver has been installed!")) << s.Text();
  return After(s, format);
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Stepping by one character counts overlapping matches too: "aa" occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace tsvr::test
