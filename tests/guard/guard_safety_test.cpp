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
