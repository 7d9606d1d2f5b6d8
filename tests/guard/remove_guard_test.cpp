// SPDX-License-Identifier: MIT
// Removing the boot guard through whole runs: the chain freed in both FAT copies, the
// saved boot sector put back, the write-protect prompt, an unreadable saved sector.
#include "guard/remove_guard.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/bios_status.h"
#include "tests/guard/guard_expect.h"
#include "tests/support/scenario_expect.h"

namespace tsvr {
namespace {

using test::After;
using test::ChainLength;
using test::ChsText;
using test::DirEntryAt;
using test::DiskAccess;
using test::Fat12Image;
using test::FakeDisk;
using test::Format;
using test::Guarded;
using test::InteractiveRunShows;
using test::Scenario;

// A guarded diskette whose cluster behind the guard file belongs to another file.
Fat12Image GuardedWithNeighbour(Format format) {
  Fat12Image image = Guarded(format);
  image.SetFat(uint32_t(2 + ChainLength(image)), 0xFFF);
  return image;
}

TEST(RemoveBootGuard, RemovalFreesTheChainAndPutsTheBootSectorBack) {
  for (Format format : {Format::K720, Format::M144}) {
    SCOPED_TRACE(int(format));
    const Fat12Image image = GuardedWithNeighbour(format);
    const Sector original = Fat12Image::Make(format).BootSector();
    const uint32_t n = uint32_t(ChainLength(image));  // 4 on 720 KB, 8 on 1.44 MB
    Scenario s;
    EXPECT_TRUE(
        InteractiveRunShows(s, image.bytes(), "\rmy\x1b",
                            "Remove Tessivar driver? Are you sure? [y/n]\n"
                            "Tessivar driver has been removed!\nRescanning...\n"
                            "Boot sector is not infected....\nProcessing of this disk is complete.\n"));
    EXPECT_EQ(s.console.ColorOf("Tessivar driver has been removed!"), color::kLightGreen);
    Fat12Image after = After(s, format);
    EXPECT_EQ(after.BootSector(), original);
    std::vector<uint8_t> deleted = DirEntryAt(image, 0);
    deleted[0] = 0xE5;
    EXPECT_EQ(DirEntryAt(after, 0), deleted);
    for (int copy = 1; copy <= 2; ++copy) {
      for (uint32_t c = 2; c < 2 + n; ++c) EXPECT_EQ(after.GetFat(c, copy), 0u) << c;
      EXPECT_EQ(after.GetFat(2 + n, copy), 0xFFFu) << "the neighbour keeps its entry";
    }
    // Directory, boot sector, then the two FAT copies.
    std::vector<std::string> writes = {ChsText(image, image.rootDirStart()), "0/0/1"};
    for (int k = 1; k <= 2 * image.sectorsPerFat(); ++k) writes.push_back(ChsText(image, k));
    EXPECT_EQ(s.disk.Sectors(DiskAccess::Write), writes);
  }
}

TEST(RemoveBootGuard, WriteProtectPromptAtTheBootSector) {
  const Fat12Image image = Guarded(Format::M144);
  const Sector original = Fat12Image::Make(Format::M144).BootSector();
  {
    Scenario s;  // a key after correcting: written
    s.disk.Fault(0, 0, 1, bios::kWriteProtected, FakeDisk::On::Write, 1);
    EXPECT_TRUE(InteractiveRunShows(s, image.bytes(), "\rmyx\x1b",
                                    "Are you sure? [y/n]\nDisk is write protected or\n"
                                    "has been removed from the drive!\nPlease correct,\n"
                                    "then press any key to continue,\nor press ESC to abort .\n"
                                    "Tessivar driver has been removed!\n"));
    EXPECT_EQ(After(s, Format::M144).BootSector(), original);
  }
  {
    Scenario s;  // ESC: the entry stays deleted, the loader and the chain stay
    s.disk.Fault(0, 0, 1, bios::kWriteProtected, FakeDisk::On::Write);
    EXPECT_TRUE(
        InteractiveRunShows(s, image.bytes(), "\rmy\x1b\x1b",
                            "or press ESC to abort .\nDriver installation aborted!\nRescanning...\n"));
    EXPECT_EQ(s.console.ColorOf("Driver installation aborted!"), color::kYellow);
    Fat12Image after = After(s, Format::M144);
    EXPECT_EQ(DirEntryAt(after, 0)[0], 0xE5);
    EXPECT_EQ(after.BootSector(), image.BootSector());
    for (uint32_t c = 2; c < 10; ++c) EXPECT_EQ(after.GetFat(c), image.GetFat(c)) << c;
  }
}

// Nothing read is nothing to put back: the loader and the FAT stay, and the directory
// entry comes back, so that the next run finds the guard instead of installing a
// second one over it.
TEST(RemoveBootGuard, UnreadableSavedBootSectorRemovesNothing) {
  const Fat12Image image = Guarded(Format::M144);
  Scenario s;
  const Chs saved = image.ChsOf(image.ClusterSector(2) + 7);
  s.disk.Fault(saved.cylinder, saved.head, saved.sector, bios::kCrcError, FakeDisk::On::Read);
  EXPECT_TRUE(InteractiveRunShows(s, image.bytes(), "\rmy\x1b",
                                  "Error: Uncorrectable CRC or ECC Error  at CHS  1 , 0 , 5 \n"
                                  "Saved boot sector could not be read!\n"
                                  "Tessivar driver has not been removed!\nRescanning...\n"));
  EXPECT_EQ(s.console.ColorOf("Saved boot sector could not be read!"), color::kLightRed);
  EXPECT_EQ(s.console.ColorOf("has not been removed!"), color::kLightRed);
  EXPECT_EQ(s.disk.Image(), image.bytes());
  EXPECT_EQ(std::ranges::count(s.disk.Sectors(DiskAccess::Write), "0/0/1"), 0);
}

}  // namespace
}  // namespace tsvr
