// SPDX-License-Identifier: MIT
// WriteBootSector: the former boot sector kept in area sector 7, area sector 6
// installed through the BIOS or, under DOS 7.10, through DOS; a failed transfer stops it.
#include "disk/write_boot_sector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "platform/bios_status.h"
#include "support/fat12_fixture.h"
#include "support/scenario.h"

namespace tsvr {
namespace {

using test::DiskAccess;
using test::Fat12Image;
using test::FakeDisk;
using test::Format;

constexpr int kArea = 33;  // the first data sector of a 1.44 MB diskette

Sector Filled(uint8_t value) {
  Sector s;
  s.fill(value);
  return s;
}

std::string ChsText(Chs c) {
  return std::to_string(c.cylinder) + "/" + std::to_string(c.head) + "/" + std::to_string(c.sector);
}

class WriteBootSectorTest : public ::testing::Test {
 protected:
  // A fresh run with a 1.44 MB diskette in `drive`: the sector to install in area
  // sector 6, something else in area sector 7.
  void Start(int drive = 0) {
    s = std::make_unique<test::Scenario>();
    image.Put(kArea + 6, Filled(0x66));
    image.Put(kArea + 7, Filled(0x77));
    if (drive == 1) s->disk.Insert(0, Fat12Image::Make(Format::M144).bytes());
    s->disk.Insert(drive, image.bytes());
    run().control.DriveIndex = drive;
    run().disk.bootSector = image.BootSector();
  }
  Sector OnDisk(int logical, int drive = 0) {
    Sector out;
    std::copy_n(s->disk.Image(drive).begin() + logical * 512, 512, out.begin());
    return out;
  }
  size_t WritesTo(Chs chs) {
    return size_t(std::ranges::count(s->disk.Sectors(DiskAccess::Write), ChsText(chs)));
  }
  tsvr::Run& run() { return s->disinfector->run(); }
  std::unique_ptr<test::Scenario> s;
  Fat12Image image = Fat12Image::Make(Format::M144);
};

TEST_F(WriteBootSectorTest, OnlyDos710WritesTheBootSectorThroughDos) {
  struct Case {
    uint16_t version;
    int biosWrites, dosWrites;
  } cases[] = {{0x0A07, 1, 1}, {0x0007, 2, 0}, {0x1606, 2, 0}, {0x0008, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Start();
    s->dos.version = c.version;
    EXPECT_EQ(WriteBootSector(run(), kArea), 0);
    EXPECT_EQ(OnDisk(kArea + 7), image.BootSector());
    EXPECT_EQ(OnDisk(0), Filled(0x66));
    EXPECT_EQ(s->disk.Sectors(DiskAccess::Write).front(), ChsText(image.ChsOf(kArea + 7)));
    EXPECT_EQ(s->disk.Count(DiskAccess::Write), c.biosWrites);
    ASSERT_EQ(s->dos.dosWrites.size(), size_t(c.dosWrites));
    if (c.dosWrites) {
      EXPECT_EQ(s->dos.dosWrites[0].driveFromOne, 1);
      EXPECT_EQ(s->dos.dosWrites[0].first, 0u);
    }
  }
}

TEST_F(WriteBootSectorTest, DriveBGoesToDosAsDriveTwo) {
  Start(1);
  s->dos.version = kDos710;
  EXPECT_EQ(WriteBootSector(run(), kArea), 0);
  ASSERT_EQ(s->dos.dosWrites.size(), 1u);
  EXPECT_EQ(s->dos.dosWrites[0].driveFromOne, 2);
  EXPECT_EQ(OnDisk(0, 1), Filled(0x66));
  EXPECT_EQ(OnDisk(0, 0), Fat12Image::Make(Format::M144).BootSector()) << "A: untouched";
}

// A failed transfer ends the exchange: a buffer never read is neither kept nor installed.
TEST_F(WriteBootSectorTest, StopsAtTheFirstFailedTransfer) {
  struct Case {
    const char* what;
    int logical;
    FakeDisk::On on;
    bool areaKept;
  } cases[] = {
      {"boot sector read", 0, FakeDisk::On::Read, false},
      {"area sector 7 write", kArea + 7, FakeDisk::On::Write, false},
      {"area sector 6 read", kArea + 6, FakeDisk::On::Read, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start();
    s->dos.version = kDos710;
    const Chs at = image.ChsOf(c.logical);
    s->disk.Fault(at.cylinder, at.head, at.sector, bios::kCrcError, c.on);
    EXPECT_EQ(WriteBootSector(run(), kArea), bios::kCrcError);
    EXPECT_EQ(OnDisk(kArea + 7), c.areaKept ? image.BootSector() : Filled(0x77));
    EXPECT_EQ(OnDisk(0), image.BootSector());
    EXPECT_EQ(WritesTo(Chs{0, 0, 1}), 0u);
    EXPECT_TRUE(s->dos.dosWrites.empty());
    EXPECT_TRUE(s->Shows("Error: Uncorrectable CRC or ECC Error")) << s->Text();
  }
}

}  // namespace
}  // namespace tsvr
