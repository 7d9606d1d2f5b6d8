// SPDX-License-Identifier: MIT
// The boot guard stage where a failed write must leave a diskette that still boots and
// still holds its files: a removal whose boot sector write fails, an installation whose
// loader write fails, and the root directory's partly used last sector.
#include <gtest/gtest.h>

#include "disk/bytes.h"
#include "guard/guard_file.h"
#include "platform/bios_status.h"
#include "tests/guard/guard_expect.h"
#include "tests/support/scenario_expect.h"

namespace tsvr {
namespace {

using test::After;
using test::ChainLength;
using test::DirEntryAt;
using test::FakeDisk;
using test::Fat12Image;
using test::Format;
using test::Guarded;
using test::InteractiveRunShows;
using test::Scenario;
using test::SectorOf;

TEST(GuardSafety, ARemovalWhoseBootSectorWriteFailsKeepsTheChain) {
  // The loader stays in sector 0 and loads the guard file from its clusters: they must
  // stay taken in both FAT copies, and the entry must come back.
  for (Format format : {Format::M144, Format::K720}) {
    SCOPED_TRACE(int(format));
    const Fat12Image image = Guarded(format);
    Scenario s;
    s.disk.Fault(0, 0, 1, bios::kCrcError, FakeDisk::On::Write);
    EXPECT_TRUE(InteractiveRunShows(s, image.bytes(), "\rmy\x1b",
                                    "Error: Uncorrectable CRC or ECC Error  at CHS  0 , 0 , 1 \n"
                                    "Tessivar driver has not been removed!\n"));
    Fat12Image after = After(s, format);
    EXPECT_EQ(after.BootSector(), image.BootSector());
    EXPECT_EQ(DirEntryAt(after, 0), DirEntryAt(image, 0));
    const uint32_t n = uint32_t(ChainLength(image));
    for (int copy = 1; copy <= 2; ++copy)
      for (uint32_t c = 2; c < 2 + n; ++c)
        EXPECT_EQ(after.GetFat(c, copy), c + 1 == 2 + n ? 0xFFFu : c + 1) << copy << ":" << c;
    EXPECT_EQ(after.bytes(), image.bytes());
  }
}

TEST(GuardSafety, AnInstallationWhoseLoaderWriteFailsIsTakenBackOff) {
  // The last write of an installation: the boot sector keeps the diskette's own, and the
  // guard file's entry and chain go: both FAT copies are as they were.
  for (Format format : {Format::M144, Format::K720}) {
    SCOPED_TRACE(int(format));
    const Fat12Image image = Fat12Image::Make(format);
    Scenario s;
    s.disk.Insert(0, image.bytes());
    s.disk.Fault(0, 0, 1, bios::kCrcError, FakeDisk::On::Write);
    s.Run("AVD");
    EXPECT_TRUE(s.Shows("Error: Uncorrectable CRC or ECC Error  at CHS  0 , 0 , 1 \n"
                        "Tessivar driver has not been installed!\n"))
        << s.Text();
    Fat12Image after = After(s, format);
    EXPECT_EQ(after.BootSector(), image.BootSector());
    EXPECT_EQ(DirEntryAt(after, 0)[0], 0xE5);
    for (int k = 1; k <= 2 * image.sectorsPerFat(); ++k)
      EXPECT_EQ(after.Get(k), image.Get(k)) << "FAT sector " << k;
  }
}

// The loader's write finds another diskette in the drive: nothing is taken back there
// (the entry and chain to take back are the first diskette's), and the pass that
// follows scans the new diskette without writing to it.
TEST(GuardSafety, AnInstallationThatMeetsAChangedDisketteTakesNothingBackOnTheNewOne) {
  const Fat12Image first = Fat12Image::Make(Format::M144);
  Fat12Image second = Fat12Image::Make(Format::K720);
  second.PutDirEntry(0, "LETTER  TXT", 0x20, 2, 100);
  Scenario s;
  s.disk.Insert(0, first.bytes());
  s.disk.Insert(0, second.bytes());
  s.disk.SwapDisketteAt(0, 0, 1, FakeDisk::On::Write);
  s.keys.Type("\ry\x1b");
  EXPECT_EQ(s.Run(), 1);
  EXPECT_TRUE(s.Shows("Tessivar driver has not been installed!\nRescanning...\nBoot sector is not infected....\n"))
      << s.Text();
  EXPECT_EQ(s.disk.Image(0, 1), second.bytes()) << "the second diskette was written to";
  EXPECT_EQ(Fat12Image::Make(Format::M144).BootSector(), SectorOf(s.disk.Image(0, 0), 0));
}

// A FAT sector that cannot be written leaves a chain missing from that copy: the file's
// clusters would go to the next file DOS writes, the saved boot sector with them. The
// installation is taken back, the boot sector stays; a good one chains both copies.
TEST(GuardSafety, AFailedFatWriteDuringInstallationIsTakenBack) {
  for (int logical : {1, 10}) {  // the first sector of FAT copy 1, of copy 2
    SCOPED_TRACE(logical);
    const Fat12Image image = Fat12Image::Make(Format::M144);
    Scenario s;
    const Chs c = image.ChsOf(logical);
    s.disk.Fault(c.cylinder, c.head, c.sector, bios::kCrcError, FakeDisk::On::Write, 5);
    EXPECT_TRUE(InteractiveRunShows(s, image.bytes(), "\ry\x1b", "Tessivar driver has not been installed!\n"));
    EXPECT_FALSE(s.Shows("has been installed!"));
    Fat12Image after = After(s, Format::M144);
    EXPECT_EQ(after.BootSector(), image.BootSector());
    EXPECT_EQ(DirEntryAt(after, 0)[0], 0xE5);
    for (int copy = 1; copy <= 2; ++copy)
      for (uint32_t k = 2; k < 10; ++k) EXPECT_EQ(after.GetFat(k, copy), 0u) << copy << ":" << k;
  }
}

TEST(GuardSafety, RootDirectorySectorsCountAPartlyUsedLastOne) {
  struct Case {
    int rootEntries, sectors;
  } cases[] = {{224, 14}, {112, 7}, {16, 1}, {17, 2}, {100, 7}, {1, 1}, {240, 15}};
  for (const Case& c : cases) {
    Sector boot = Fat12Image::Make(Format::M144).BootSector();
    Write16(&boot[17], uint16_t(c.rootEntries));
    EXPECT_EQ(RootDirSectors(boot), c.sectors) << c.rootEntries;
  }
}

}  // namespace
}  // namespace tsvr
