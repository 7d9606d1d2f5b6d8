// SPDX-License-Identifier: MIT
// Tessivar's master boot record at boot: on the emulated PC it hands the active
// partition's boot sector control as DOS's record does, and says why when it cannot;
// on QEMU's BIOS it boots the first partition of a cured copy.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "tests/boot/pc_harness.h"
#include "tests/boot/qemu_pc.h"
#include "tests/support/process.h"
#include "tests/triage/harddisk/hard_disk_fixture.h"
#include "triage/harddisk/clean_mbr.h"
#include "triage/harddisk/cure_hard_disk.h"
#include "triage/harddisk/triage_hard_disk.h"

namespace tsvr::test {
namespace {

constexpr int kCylinders = 20, kHeads = 16, kSectors = 63;

// Entry `index` of the table: a partition starting on head `head` of cylinder 0.
void PutEntry(Sector& mbr, int index, uint8_t boot, int head) {
  uint8_t* e = mbr.data() + 0x1BE + 16 * index;
  e[0] = boot;
  e[1] = uint8_t(head);
  e[2] = 1;  // sector 1, cylinder 0
  e[3] = 0;
  e[4] = 0x06;
}

// The partition boot sector the record is to load: a marker, and 55 AA.
Sector PartitionBootSector(int head) {
  Sector s{};
  s[0] = 0xEB, s[1] = 0xFE, s[2] = uint8_t(head);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

struct Boot {
  const char* name;
  std::function<void(Sector& table, DiskImage& disk)> build;
  DiskFault fault;
  Stop stop;
  const char* screen;  // what the record says, or "" when it hands over
  int reads;           // of the boot sector, each after a reset but the first
};

TEST(CleanMbrBoot, TheActivePartitionsBootSectorGetsControlOrTheRecordSaysWhyNot) {
  // Reads of the boot sector fail `failures` times, then succeed.
  auto failing = [](int failures) {
    auto seen = std::make_shared<int>(0);
    return DiskFault([failures, seen](const Transfer& t, size_t) {
      return t.function == 0x02 && t.lba == 2 * kSectors && (*seen)++ < failures ? kDiskBadCrc : kDiskOk;
    });
  };
  const Boot cases[] = {
      {"the second entry active", [](Sector& t, DiskImage&) { PutEntry(t, 1, 0x80, 2); }, {}, Stop::BootSector, "", 1},
      {"a read that fails twice", [](Sector& t, DiskImage&) { PutEntry(t, 1, 0x80, 2); }, failing(2),
       Stop::BootSector, "", 3},
      {"no entry active", [](Sector& t, DiskImage&) { PutEntry(t, 1, 0x00, 2); }, {}, Stop::WaitingForKey,
       "No active partition.", 0},
      {"two entries active",
       [](Sector& t, DiskImage&) {
         PutEntry(t, 0, 0x80, 1);
         PutEntry(t, 1, 0x80, 2);
       },
       {}, Stop::WaitingForKey, "Partition table not valid.", 0},
      {"a boot indicator of 01h",
       [](Sector& t, DiskImage&) {
         PutEntry(t, 1, 0x80, 2);
         PutEntry(t, 3, 0x01, 3);
       },
       {}, Stop::WaitingForKey, "Partition table not valid.", 0},
  };
  for (const Boot& c : cases) {
    PcHarness pc;
    DiskImage disk = DiskImage::Blank(kCylinders, kHeads, kSectors);
    for (int head : {1, 2, 3}) {
      const Sector s = PartitionBootSector(head);
      std::copy(s.begin(), s.end(), disk.Sector(uint32_t(head * kSectors)).begin());
    }
    Sector table{};
    c.build(table, disk);
    const Sector mbr = CleanMbrFor(table);
    std::copy(mbr.begin(), mbr.end(), disk.Sector(0).begin());
    pc.SetHardDisk(0x80, disk);
    if (c.fault) pc.SetDiskFault(c.fault);
    pc.BootWith(mbr);
    ASSERT_EQ(pc.Run(), c.stop) << c.name << "\n" << pc.ScreenDump();
    int reads = 0, resets = 0;
    for (const Transfer& t : pc.Transfers()) {
      EXPECT_EQ(t.drive, 0x80) << c.name;
      reads += t.function == 0x02;
      resets += t.function == 0x00;
    }
    EXPECT_EQ(reads, c.reads) << c.name;
    EXPECT_EQ(resets, std::max(0, c.reads - 1)) << c.name;
    if (c.stop == Stop::BootSector) {
      const Sector boot = PartitionBootSector(2);
      EXPECT_EQ(pc.Peek(0x7C00, 512), std::vector<uint8_t>(boot.begin(), boot.end())) << c.name;
      EXPECT_EQ(pc.AtStop().dx & 0xFF, 0x80) << c.name << ": the boot drive";
      EXPECT_EQ(pc.Reg(UC_X86_REG_SI), 0x7CE) << c.name << ": DS:SI at the active entry";
      EXPECT_EQ(pc.AtStop().ds, 0) << c.name;
    } else {
      EXPECT_NE(pc.ScreenDump().find(c.screen), std::string::npos) << c.name << "\n" << pc.ScreenDump();
      EXPECT_NE(pc.ScreenDump().find("Press a key to restart."), std::string::npos) << c.name;
      pc.PressKeys(" ");
      EXPECT_EQ(pc.Run(), Stop::Bootstrap) << c.name;
    }
  }
}

// The copies boot with SeaBIOS, whose translation for the disk QEMU guesses from the
// table's end addresses: sfdisk's partitions end off the cylinders, so the guess does
// not agree with the start addresses, the read by CHS fails, and the one by LBA boots.
struct QemuBoot {
  const char* name;
  std::function<void(const std::string& copy, const DiskPartition& first)> change;
  const char* screen;
};

TEST(CleanMbrBoot, CuredCopiesOfADiskThatLostItsRecordBootOnQemuOrSayWhyNot) {
  std::string why;
  if (!QemuPc::Available(&why)) GTEST_SKIP() << why;
  for (const char* tool : {"sfdisk", "mkfs.fat", "install-mbr"})
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  TempDir dir;
  const std::string disk = dir.File("disk.img"), cured = dir.File("cured.img"), floppy = dir.File("empty.img");
  ASSERT_TRUE(MakeDisk(disk, 32 << 20, {",16M,6,*", ",,6"}, {{1, 16}, {2, 16}}));
  ASSERT_EQ(Shell("install-mbr '" + disk + "'"), 0);
  InfectMbr(disk, kStonedNoInt, 0);
  auto opened = OpenRawHardDisk(disk);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RawHardDisk>>(opened));
  RawHardDisk& raw = *std::get<std::unique_ptr<RawHardDisk>>(opened);
  const HardDiskCure cure = PlanHardDiskCure(TriageHardDisk(raw));
  ASSERT_EQ(cure.writes.size(), 1u);
  const int fd = open(cured.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(WriteCuredCopy(raw, cure, fd), "");
  close(fd);
  // SeaBIOS finds no boot sector on the empty diskette and goes on to the hard disk.
  ASSERT_EQ(Shell("truncate -s 1474560 '" + floppy + "'"), 0);
  const DiskPartition first = Partitions(cured).at(1);

  const QemuBoot cases[] = {
      {"as cured", [](const std::string&, const DiskPartition&) {}, "This is not a bootable disk"},
      {"its boot sector wiped",
       [](const std::string& copy, const DiskPartition& p) { WriteSectorAt(copy, p.start, Sector{}); },
       "No boot sector in the partition."},
      {"its entry past the disk",
       [](const std::string& copy, const DiskPartition&) {
         Sector mbr = ReadSectorAt(copy, 0);
         const uint8_t beyond[] = {0xFE, 0xFF, 0xFF, 0x06, 0xFE, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x10};
         std::copy(std::begin(beyond), std::end(beyond), mbr.begin() + 0x1BF);
         WriteSectorAt(copy, 0, mbr);
       },
       "Cannot read the boot sector."},
  };
  for (const QemuBoot& c : cases) {
    const std::string copy = dir.File("boot.img");
    ASSERT_EQ(Shell("cp --sparse=always '" + cured + "' '" + copy + "'"), 0);
    c.change(copy, first);
    QemuPc::Options options;
    options.hardDisk = copy;
    QemuPc pc(floppy, options);
    ASSERT_TRUE(pc.Start(&why)) << why;
    EXPECT_TRUE(pc.WaitForText(c.screen, std::chrono::seconds(20))) << c.name << "\n" << pc.LastScreen() << pc.Log();
  }
}

}  // namespace
}  // namespace tsvr::test
