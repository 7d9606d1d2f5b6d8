// SPDX-License-Identifier: MIT
// The replacement: the generic image's parameter block, write protection, failing
// writes and their bound, and what stays untouched when the write does not succeed.
#include "cure/replace_boot_sector.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cure/generic_boot_sector.h"
#include "disk/boot_sector.h"
#include "platform/bios_status.h"
#include "tests/cure/infected_disk.h"

namespace tsvr {
namespace {

using test::DiskAccess;
using test::FakeDisk;
using test::Format;
using test::InfectedDisk;
using test::Scenario;

Sector Generic() { return test::GenericSector(); }

// A boot sector of the kind older formats wrote: boot code from offset 30 on, where
// the extended fields now stand.
Sector WithoutExtension(Sector s) {
  for (int i = 28; i < 62; ++i) s[size_t(i)] = uint8_t(0xB0 + i);
  return s;
}

// The generic image with the diskette's fields up to offset 27 and the FAT12 extension.
Sector FixedGeneric(const Sector& disk) {
  Sector s = Generic();
  std::copy_n(&disk[11], 17, &s[11]);
  const uint8_t extension[] = {0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x20, 0x29, 0, 0, 0, 0};
  std::memcpy(&s[28], extension, sizeof extension);
  std::memset(&s[43], ' ', 11);
  std::memcpy(&s[54], "FAT12   ", 8);
  return s;
}

TEST(PrepareGenericImage, TakesTheDiskettesParameterBlockAndMendsItsType) {
  const Sector disk = test::Fat12Image::Make(Format::K360).BootSector();
  Sector formatRow = Generic();  // as the classification leaves it for class 2 or 3
  formatRow[13] = 2, formatRow[17] = 112;

  GenericReplacement own = PrepareGenericImage(Generic(), disk, 1);
  Sector expected = Generic();
  std::copy_n(&disk[11], 51, &expected[11]);
  EXPECT_EQ(own.image, expected);
  EXPECT_FALSE(own.typeFixed);

  GenericReplacement old = PrepareGenericImage(Generic(), WithoutExtension(disk), 1);
  EXPECT_EQ(old.image, FixedGeneric(disk));
  EXPECT_TRUE(old.typeFixed);

  for (int diskClass : {2, 3}) {
    GenericReplacement damaged = PrepareGenericImage(formatRow, WithoutExtension(disk), diskClass);
    EXPECT_EQ(damaged.image, formatRow) << diskClass;
    EXPECT_FALSE(damaged.typeFixed) << diskClass;
  }
}

TEST(ReplaceBootSector, TheGenericSectorAndTheBootSectorRecord) {
  for (bool extension : {true, false}) {
    InfectedDisk d = InfectedDisk::Make(Format::K720);
    const Sector virus = extension ? d.image.BootSector() : WithoutExtension(d.image.BootSector());
    d.image.Put(0, virus);
    Scenario s;
    s.disk.Insert(0, d.image.bytes());
    s.keys.Type("\ry");
    s.Run();
    ASSERT_TRUE(s.Shows("Original boot sector not found!\n")) << s.Text();
    const Sector written = test::SectorOf(s.disk.Image(), 0);
    Sector expected = Generic();
    std::copy_n(&virus[11], 51, &expected[11]);
    EXPECT_EQ(written, extension ? expected : FixedGeneric(virus)) << extension;
    // The record is the diskette's sector, with the written parameter block once mended.
    Sector record = virus;
    if (!extension) std::copy_n(&written[11], 51, &record[11]);
    EXPECT_EQ(s.disinfector->run().disk.bootSector, record) << extension;
  }
}

TEST(ReplaceBootSector, WriteProtection) {
  const std::string prompt =
      "Disinfect? [y/n]\nDisk is write protected!\nDisable write protection,\n"
      "then press any key to continue,\nor press ESC to abort disinfection.\n";
  InfectedDisk d = InfectedDisk::Make(Format::M144);
  const int kept = d.KeepInBadCluster(1234);

  // Protection taken off before the key: the second write succeeds.
  Scenario s;
  s.disk.Insert(0, d.image.bytes());
  s.disk.Fault(0, 0, 1, bios::kWriteProtected, FakeDisk::On::Write, 1);
  s.keys.Type("\ry ");
  s.Run();
  EXPECT_TRUE(s.Shows(prompt + "Virus has been removed!\n")) << s.Text();
  EXPECT_EQ(s.console.ColorOf("Disk is write protected!"), color::kYellow);
  EXPECT_EQ(s.console.ColorOf("Disable write protection,"), color::kWhite);
  EXPECT_EQ(s.console.ColorOf("or press ESC to abort disinfection."), color::kWhite);
  EXPECT_EQ(s.disk.Image(), d.Cured(kept));

  // Still protected at the first key, ESC at the second: nothing changes.
  Scenario t;
  t.disk.Insert(0, d.image.bytes());
  t.disk.Medium(0).writeProtected_ = true;
  t.keys.Type("\ryx\x1b");
  t.Run();
  EXPECT_TRUE(t.Shows(prompt + "Disk is write protected!\nDisable write protection,\n"
                               "then press any key to continue,\n"
                               "or press ESC to abort disinfection.\nDisinfection aborted!\n"
                               "Warning! Virus not removed.\n"))
      << t.Text();
  EXPECT_EQ(t.console.ColorOf("Disinfection aborted!"), color::kYellow);
  EXPECT_EQ(t.disk.Sectors(DiskAccess::Write), (std::vector<std::string>{"0/0/1", "0/0/1"}));
  EXPECT_EQ(t.disk.Image(), d.image.bytes());
}

TEST(ReplaceBootSector, FailingWritesAreTriedABoundedNumberOfTimes) {
  struct Case {
    const char* what;
    int status, times;  // of the writes to sector 1
    int failedLines;    // "Disinfection failed!"
    bool removed;
  } cases[] = {
      {"one write's five attempts fail", bios::kSectorNotFound, 5, 1, true},
      {"two writes fail", bios::kCrcError, 10, 2, true},
      {"every write fails", bios::kSectorNotFound, -1, kReplacementWrites, false},
      {"the diskette was changed", bios::kDiskChanged, 1, 0, false},
  };
  for (const Case& c : cases) {
    InfectedDisk d = InfectedDisk::Make(Format::M144);
    d.KeepAt(30);  // in the root directory
    Scenario s;
    s.disk.Insert(0, d.image.bytes());
    s.disk.Fault(0, 0, 1, c.status, FakeDisk::On::Write, c.times);
    s.keys.Type("\ry");
    s.Run();
    const std::string text = s.Text();
    size_t failed = 0;
    for (size_t at = text.find("Disinfection failed!\n"); at != std::string::npos;
         at = text.find("Disinfection failed!\n", at + 1))
      ++failed;
    EXPECT_EQ(failed, size_t(c.failedLines)) << c.what << text;
    EXPECT_EQ(s.Shows("Virus has been removed!"), c.removed) << c.what;
    EXPECT_EQ(s.Shows("Warning! Virus not removed.\n"), !c.removed) << c.what;
    if (c.removed) {
      EXPECT_EQ(test::SectorOf(s.disk.Image(), 0), d.original) << c.what;
      EXPECT_EQ(test::SectorOf(s.disk.Image(), 30), Sector{}) << c.what;
    } else {
      // No wipe: the original's place keeps the only clean copy.
      EXPECT_EQ(s.disk.Image(), d.image.bytes()) << c.what;
      for (const std::string& w : s.disk.Sectors(DiskAccess::Write)) EXPECT_EQ(w, "0/0/1");
    }
  }
  // Each failed write is five attempts of the BIOS.
  InfectedDisk d = InfectedDisk::Make(Format::M144);
  Scenario s;
  s.disk.Insert(0, d.image.bytes());
  s.disk.Fault(0, 0, 1, bios::kSectorNotFound, FakeDisk::On::Write);
  s.keys.Type("\ry");
  s.Run();
  EXPECT_EQ(s.disk.Count(DiskAccess::Write), 5 * kReplacementWrites);
  EXPECT_TRUE(s.Shows("Error: Sector Not Found  at CHS  0 , 0 , 1 \nDisinfection failed!\n"));
  EXPECT_EQ(s.console.ColorOf("Disinfection failed!"), color::kYellow);
}

TEST(ReplaceBootSector, AFailedWipeIsReportedAndTheCureStands) {
  InfectedDisk d = InfectedDisk::Make(Format::K360);
  d.KeepAt(11);
  Scenario s;
  s.disk.Insert(0, d.image.bytes());
  s.disk.Fault(0, 1, 3, bios::kCrcError, FakeDisk::On::Write);
  s.keys.Type("\ry");
  s.Run();
  EXPECT_TRUE(s.Shows("Virus has been removed!\nError: Uncorrectable CRC or ECC Error  at CHS  0 "
                      ", 1 , 3 \n"))
      << s.Text();
  EXPECT_FALSE(s.Shows("Warning! Virus not removed."));
  EXPECT_EQ(test::SectorOf(s.disk.Image(), 0), d.original);
  EXPECT_EQ(s.disinfector->run().cure.OriginalFound, 0);
  EXPECT_EQ(s.disinfector->run().cure.BootSectorReplaced, 1);
}

}  // namespace
}  // namespace tsvr
