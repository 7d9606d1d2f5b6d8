// SPDX-License-Identifier: MIT
// The standard-boot-sector test, the derived geometry, and the recognition of a
// damaged boot sector's format from its FAT copies.
#include "disk/boot_sector.h"

#include <gtest/gtest.h>

#include "cure/generic_boot_sector.h"
#include "platform/bios_status.h"
#include "support/fat12_fixture.h"
#include "support/scenario.h"

namespace tsvr {
namespace {

using test::DiskAccess;
using test::Fat12Image;
using test::Format;

Sector Generic() { return test::GenericSector(); }

TEST(IsStandardBootSector, Classes) {
  struct Case {
    const char* what;
    int offset, value, width;  // a field changed in the generic image
    int diskClass;
  } cases[] = {
      {"standard", 0, 0xEB, 1, 1},
      {"1024 bytes per sector", 11, 1024, 2, 2},
      {"2 reserved sectors", 14, 2, 2, 2},
      {"3 FATs", 16, 3, 1, 2},
      {"21 sectors per track", 24, 21, 2, 1},
      {"22 sectors per track", 24, 22, 2, 2},
      {"negative sectors per track", 24, 0xFFF7, 2, 1},
      {"no signature", 510, 0, 2, 3},
  };
  for (const Case& c : cases) {
    Sector s = Generic();
    Write16(&s[26], 7);
    if (c.width == 2)
      Write16(&s[size_t(c.offset)], uint16_t(c.value));
    else
      s[size_t(c.offset)] = uint8_t(c.value);
    EXPECT_EQ(IsStandardBootSector(s), c.diskClass) << c.what;
    EXPECT_EQ(HeadCount(s), 2) << c.what;
  }
  Sector s = Generic();
  Write16(&s[11], 1024);
  Write16(&s[510], 0);
  EXPECT_EQ(IsStandardBootSector(s), 3);
}

class Geometry : public ::testing::Test {
 protected:
  tsvr::Run& run() { return s.disinfector->run(); }
  test::Scenario s;
};

TEST_F(Geometry, DerivedWithHalfToEvenRounding) {
  struct Case {
    int sectorsPerFat, rootEntries, totalSectors, perCluster;
    int rootDirStart, dataStart, clusterCount;
  } cases[] = {
      {9, 224, 2880, 1, 19, 33, 2847},  // 1.44 MB
      {2, 112, 720, 2, 5, 12, 354},     // 360 KB
      {9, 100, 2880, 1, 19, 25, 2855},  // 25.25
      {9, 104, 2880, 1, 19, 26, 2854},  // 25.5 goes to the even 26
      {9, 120, 2880, 1, 19, 26, 2854},  // 26.5 goes to the even 26
      {2, 112, 721, 2, 5, 12, 354},     // 354.5 goes to the even 354
      {9, 224, 2880, 0, 19, 33, 0},     // no sectors per cluster: no clusters
  };
  for (const Case& c : cases) {
    Sector b = Generic();
    Write16(&b[22], uint16_t(c.sectorsPerFat));
    Write16(&b[17], uint16_t(c.rootEntries));
    Write16(&b[19], uint16_t(c.totalSectors));
    b[13] = uint8_t(c.perCluster);
    ComputeGeometry(run(), b);
    EXPECT_EQ(run().disk.rootDirStart, c.rootDirStart);
    EXPECT_EQ(run().disk.dataStart, c.dataStart) << c.rootEntries;
    EXPECT_EQ(run().disk.clusterCount, c.clusterCount) << c.totalSectors;
  }
}

// A diskette whose boot sector lost its signature, and whose FAT copies say the rest.
class Recognition : public ::testing::Test {
 protected:
  int Classify(Fat12Image& image) {
    Sector boot = image.BootSector();
    boot[510] = boot[511] = 0;
    image.Put(0, boot);
    s.disk.Insert(0, image.bytes());
    InitStandardFormats(run(), GenericBootSector());
    return ReadAndClassifyBootSector(run());
  }
  int RepairField(int offset) { return Read16(&run().disk.repairBuffer[size_t(offset)]); }
  tsvr::Run& run() { return s.disinfector->run(); }
  test::Scenario s;
};

TEST_F(Recognition, A720KbDiskette) {
  Fat12Image image = Fat12Image::Make(Format::K720);
  EXPECT_EQ(Classify(image), 3);
  EXPECT_EQ(s.disk.Sectors(DiskAccess::Read),
            (std::vector<std::string>{"0/0/1", "0/0/2", "0/0/5"}));
  EXPECT_EQ(RepairField(19), 1440);
  EXPECT_EQ(run().disk.repairBuffer[21], 0xF9);
  EXPECT_EQ(run().disk.dataStart, 14);
  EXPECT_EQ(SectorsPerTrack(run().disk.bootSector), 9);
  EXPECT_EQ(run().disk.FatsMayBeDamaged + run().disk.SystemAreasCorrupted, 0);
}

TEST_F(Recognition, A12MbDisketteByItsShapeAndFirstFat) {
  // F9h is the media byte of 720 KB and 1.2 MB alike: the drive's 15 sectors a track
  // decide, and FAT copy 2 is read where the 1.2 MB layout has it.
  Fat12Image image = Fat12Image::Make(Format::M12);
  EXPECT_EQ(Classify(image), 3);
  EXPECT_EQ(s.disk.Sectors(DiskAccess::Read), (std::vector<std::string>{"0/0/1", "0/0/2", "0/0/9"}));
  EXPECT_EQ(RepairField(19), 2400);
  EXPECT_EQ(SectorsPerTrack(run().disk.bootSector), 15);
}

TEST_F(Recognition, FirstFatDamagedSecondMatches) {
  Fat12Image image = Fat12Image::Make(Format::M144);
  image.SetFat(0, 0, /*bothCopies=*/false);  // FAT copy 1 starts 00
  EXPECT_EQ(Classify(image), 3);
  EXPECT_EQ(run().disk.FatsMayBeDamaged, 1);
  EXPECT_EQ(RepairField(19), 2880);
}

TEST_F(Recognition, NoFatMatchesKeepsTheOldGeometryAndReadsOnlyTheDiskette) {
  Fat12Image image = Fat12Image::Make(Format::K360);
  image.SetFat(0, 0);
  run().disk.dataStart = 777;
  EXPECT_EQ(Classify(image), 3);
  EXPECT_EQ(run().disk.SystemAreasCorrupted, 1);
  EXPECT_EQ(RepairField(19), 720);
  EXPECT_EQ(run().disk.dataStart, 777);
  // No probe asks for a sector the 9-sector track does not have.
  EXPECT_EQ(s.disk.Sectors(DiskAccess::Read), (std::vector<std::string>{"0/0/1", "0/0/2", "0/0/4"}));
  EXPECT_EQ(run().disk.DiskErrorReported, 0);
}

TEST_F(Recognition, UnreadableBootSectorIsClassFour) {
  s.disk.Insert(0, Fat12Image::Make(Format::M144).bytes());
  s.disk.Fault(0, 0, 1, bios::kCrcError, test::FakeDisk::On::Read);
  InitStandardFormats(run(), GenericBootSector());
  EXPECT_EQ(ReadAndClassifyBootSector(run()), 4);
  EXPECT_EQ(s.disk.Count(DiskAccess::Read), 5);
}

}  // namespace
}  // namespace tsvr
