// SPDX-License-Identifier: MIT
// The standard-boot-sector test, the derived geometry, and the recognition of a
// damaged boot sector's format from its FAT copies.
#include "disk/boot_sector.h"

#include <gtest/gtest.h>

#include "cure/generic_boot_sector.h"
#include "platform/bios_status.h"
#include "support/fat12_fixture.h"
#include "support/scenario.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

using test::DiskAccess;
using test::Fat12Image;
using test::Format;

Sector Generic() { return test::GenericSector(); }

std::string ChsOf(const Fat12Image& image, int logical) {
  const Chs c = image.ChsOf(logical);
  return std::to_string(c.cylinder) + "/" + std::to_string(c.head) + "/" + std::to_string(c.sector);
}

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

// The medium's shape decides what the classification cannot tell from the block alone:
// more than 21 sectors a track (a 2.88 MB diskette has 36), and the sectors per track
// and heads the sectors are found with.
TEST(IsStandardBootSector, TheMediumsShape) {
  struct Case {
    const char* what;
    int perTrack, heads;                  // in the parameter block
    std::optional<tsvr::Geometry> medium;
    int diskClass, perTrackAfter, headsAfter;
  } cases[] = {
      {"2.88 MB on its drive", 36, 2, tsvr::Geometry{80, 2, 36}, 1, 36, 2},
      {"2.88 MB block on a 1.44 MB diskette", 36, 2, tsvr::Geometry{80, 2, 18}, 2, 18, 2},
      {"36 sectors, one head, on a 2.88 MB diskette", 36, 1, tsvr::Geometry{80, 2, 36}, 2, 36, 2},
      {"single-sided 160 KB", 8, 1, tsvr::Geometry{40, 1, 8}, 1, 8, 1},
      {"mkfs.fat's 16 sectors on 2 heads for 160 KB", 16, 2, tsvr::Geometry{40, 1, 8}, 1, 8, 1},
      {"shape unknown: 2 heads", 8, 1, std::nullopt, 1, 8, 2},
      {"shape unknown: 36 sectors", 36, 2, std::nullopt, 2, 36, 2},
  };
  for (const Case& c : cases) {
    Sector s = Generic();
    Write16(&s[24], uint16_t(c.perTrack));
    Write16(&s[26], uint16_t(c.heads));
    EXPECT_EQ(IsStandardBootSector(s, c.medium), c.diskClass) << c.what;
    EXPECT_EQ(SectorsPerTrack(s), c.perTrackAfter) << c.what;
    EXPECT_EQ(HeadCount(s), c.headsAfter) << c.what;
  }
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

// Every format by the medium's shape, confirmed by FAT copy 1, or by copy 2 when copy 1
// is damaged; no sector off the medium is read.
TEST_F(Recognition, EveryFormatByItsShape) {
  for (const Format format : test::kEveryFormat) {
    for (const bool firstFatDamaged : {false, true}) {
      SCOPED_TRACE(std::to_string(int(format)) + (firstFatDamaged ? " FAT 1 damaged" : ""));
      test::Scenario fresh;
      Fat12Image image = Fat12Image::Make(format);
      if (firstFatDamaged) image.SetFat(0, 0, /*bothCopies=*/false);
      Sector boot = image.BootSector();
      boot[510] = boot[511] = 0;
      image.Put(0, boot);
      fresh.disk.Insert(0, image.bytes());
      tsvr::Run& r = fresh.disinfector->run();
      InitStandardFormats(r, GenericBootSector());
      EXPECT_EQ(ReadAndClassifyBootSector(r), 3);
      for (const int field : {13, 17, 19, 21, 22, 24, 26})
        EXPECT_EQ(r.disk.repairBuffer[size_t(field)], boot[size_t(field)]) << "offset " << field;
      EXPECT_EQ(r.disk.FatsMayBeDamaged, firstFatDamaged ? 1 : 0);
      EXPECT_EQ(r.disk.SystemAreasCorrupted, 0);
      EXPECT_EQ(r.disk.dataStart, image.dataStart());
      EXPECT_EQ(fresh.disk.Sectors(DiskAccess::Read),
                (std::vector<std::string>{"0/0/1", "0/0/2", ChsOf(image, 1 + image.sectorsPerFat())}));
      EXPECT_EQ(r.disk.DiskErrorReported, 0);
    }
  }
}

// A diskette of DOS 1.x: no parameter block, no signature, the format in the FAT's
// media byte. Standard, with the format's block in the record; the sector itself is
// left as it is.
TEST_F(Recognition, ADiskWithoutParameterBlockIsStandardByItsFat) {
  struct Case {
    const char* sector;  // in the shared boot code: PC-DOS 1.0, Compaq MS-DOS 1.11
    Format format;
  } cases[] = {{"diskette/pcjs-3f242c92617e6361.bin", Format::K160},
               {"diskette/pcjs-413eedbf86f9c602.bin", Format::K320}};
  for (const Case& c : cases) {
    const std::string path = test::SharedBootCode(c.sector);
    if (path.empty()) GTEST_SKIP() << c.sector << " is not in ../shared/bootcode";
    SCOPED_TRACE(c.sector);
    test::Scenario fresh;
    Fat12Image image = Fat12Image::Make(c.format);
    const Sector formatted = image.BootSector();  // the format's DOS parameter block
    const std::vector<uint8_t> bytes = test::ReadFile(path);
    Sector dos{};
    std::copy_n(bytes.begin(), 512, dos.begin());
    image.Put(0, dos);
    fresh.disk.Insert(0, image.bytes());
    tsvr::Run& r = fresh.disinfector->run();
    InitStandardFormats(r, GenericBootSector());
    EXPECT_EQ(ReadAndClassifyBootSector(r), 1);
    EXPECT_EQ(r.disk.NoParameterBlock, 1);
    EXPECT_EQ(r.disk.SystemAreasCorrupted + r.disk.FatsMayBeDamaged + r.disk.DiskErrorReported, 0);
    EXPECT_TRUE(std::equal(&r.disk.bootSector[11], &r.disk.bootSector[28], &formatted[11]));
    EXPECT_TRUE(std::equal(&r.disk.bootSector[62], &r.disk.bootSector[512], &dos[62]));
    EXPECT_EQ(r.disk.dataStart, image.dataStart());
    for (const std::string& chs : fresh.disk.Sectors(DiskAccess::Read))
      EXPECT_LE(std::stoi(chs.substr(chs.rfind('/') + 1)), 8) << chs;
  }
}

// No boot sector and no FAT: one byte over and over, as a diskette never formatted (or
// freshly formatted by a low-level format, F6h) holds.
TEST_F(Recognition, ABlankDisketteIsToldApartFromADamagedOne) {
  for (const uint8_t fill : {0x00, 0xF6}) {
    test::Scenario fresh;
    fresh.disk.Insert(0, std::vector<uint8_t>(1440 * 1024, fill));
    tsvr::Run& r = fresh.disinfector->run();
    InitStandardFormats(r, GenericBootSector());
    EXPECT_EQ(ReadAndClassifyBootSector(r), 3);
    EXPECT_EQ(r.disk.BlankDiskette, 1) << int(fill);
    EXPECT_EQ(r.disk.SystemAreasCorrupted, 0);
  }
  // A damaged boot sector of zeros over a FAT is no blank diskette.
  Fat12Image image = Fat12Image::Make(Format::M144);
  image.Put(0, Sector{});
  EXPECT_EQ(Classify(image), 3);
  EXPECT_EQ(run().disk.BlankDiskette, 0);
  EXPECT_EQ(run().disk.SystemAreasCorrupted, 0);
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
