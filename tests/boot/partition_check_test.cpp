// SPDX-License-Identifier: MIT
// The partition check of a normal start: circular extended partitions and the walk.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

#include "tests/boot/guard_fixture.h"

namespace tsvr::test {
namespace {

using namespace boot_layout;

constexpr uint8_t kExtended = 0x05;
constexpr uint8_t kFat16 = 0x06;

struct Entry {
  uint8_t bootIndicator = 0;
  uint8_t head = 0;
  uint16_t cx = 0;  // INT 13h CX form: cylinder low in the high byte, sector in bits 0..5
  uint8_t type = 0;
};

uint16_t Cx(int cylinder, int sector) {
  return static_cast<uint16_t>((cylinder & 0xFF) << 8 | (cylinder >> 8 & 3) << 6 | sector);
}

// The hard disk's sectors on cylinder 0: the master boot record and two more records.
class PartitionCheck : public GuardTest {
 protected:
  DiskImage hd = HardDisk();
  const uint32_t mbr = 0, head1 = hd.Lba(0, 1, 1), head2 = hd.Lba(0, 2, 1);

  void Table(uint32_t lba, std::array<Entry, 4> entries, DiskImage* disk = nullptr) {
    auto s = (disk ? *disk : hd).Sector(lba);
    for (size_t i = 0; i < 4; ++i) {
      uint8_t* e = s.data() + 0x1BE + 16 * i;
      e[0] = entries[i].bootIndicator;
      e[1] = entries[i].head;
      e[2] = static_cast<uint8_t>(entries[i].cx);
      e[3] = static_cast<uint8_t>(entries[i].cx >> 8);
      e[4] = entries[i].type;
    }
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  uint8_t TypeOnDisk(uint8_t drive, uint32_t lba, int entry) {
    return pc.Drive(drive).Sector(lba)[0x1BE + 16 * static_cast<size_t>(entry) + 4];
  }
  Stop BootWithHardDisk() {
    pc.SetHardDisk(0x80, hd);
    return Boot();
  }
  void ExpectCircularScreen() {
    EXPECT_EQ(pc.Text(11, 18, 43), "   Circular extended partition found on HDD") << pc.ScreenDump();
  }
  std::vector<Transfer> HardDiskWrites() {
    std::vector<Transfer> w;
    for (const Transfer& t : pc.Writes()) if (t.drive >= 0x80) w.push_back(t);
    return w;
  }
};

TEST_F(PartitionCheck, CircularEntryIsDisabledWithYAndTheBootGoesOn) {
  Table(mbr, {Entry{0x80, 1, Cx(0, 1), kFat16}, Entry{0, 0, Cx(0, 1), kExtended}});
  ASSERT_EQ(BootWithHardDisk(), Stop::WaitingForKey);
  ExpectCircularScreen();
  EXPECT_EQ(pc.Attr(11, 18), 0x4E);
  pc.PressKeys("q");
  ASSERT_EQ(pc.Run(), Stop::WaitingForKey);  // only Y and N answer
  pc.PressKeys("y");
  ASSERT_EQ(pc.Run(), Stop::BootSector);
  ASSERT_EQ(HardDiskWrites().size(), 1u);
  EXPECT_EQ(HardDiskWrites()[0].lba, mbr);
  EXPECT_EQ(TypeOnDisk(0x80, mbr, 1), 0x00);
  EXPECT_EQ(TypeOnDisk(0x80, mbr, 0), kFat16);
  EXPECT_EQ(pc.AtStop().dx, 0);  // the diskette's own boot sector runs
}

TEST_F(PartitionCheck, CircularEntryIsLeftWithN) {
  Table(mbr, {Entry{0, 0, Cx(0, 1), kExtended}});
  ASSERT_EQ(BootWithHardDisk(), Stop::WaitingForKey);
  ExpectCircularScreen();
  pc.PressKeys("N");
  ASSERT_EQ(pc.Run(), Stop::BootSector);
  EXPECT_TRUE(HardDiskWrites().empty());
  EXPECT_EQ(TypeOnDisk(0x80, mbr, 0), kExtended);
}

// After an answer the other entries of the same table are examined; the N keeps its
// entry out of a later write of the same table.
TEST_F(PartitionCheck, RemainingEntriesAreExaminedAfterAnAnswer) {
  Table(mbr, {Entry{0, 0, Cx(0, 1), kExtended}, Entry{0, 1, Cx(0, 1), kExtended},
              Entry{0, 0, Cx(0, 1), kExtended}});
  ASSERT_EQ(BootWithHardDisk(), Stop::WaitingForKey);
  pc.PressKeys("n");
  ASSERT_EQ(pc.Run(), Stop::WaitingForKey);
  ExpectCircularScreen();  // the second circular entry, drawn over the first
  pc.PressKeys("y");
  ASSERT_EQ(pc.Run(), Stop::BootSector);
  ASSERT_EQ(HardDiskWrites().size(), 1u);
  EXPECT_EQ(TypeOnDisk(0x80, mbr, 0), kExtended);
  EXPECT_EQ(TypeOnDisk(0x80, mbr, 2), 0x00);
  EXPECT_EQ(Count(0x02, 0x80, head1), 1u);  // the entry between them was followed
}

TEST_F(PartitionCheck, ExtendedPartitionOnHead1IsFollowedAndItsTableExamined) {
  Table(mbr, {Entry{0, 1, Cx(0, 1), kExtended}});
  Table(head1, {Entry{}, Entry{0, 1, Cx(0, 1), kExtended}});  // points to itself
  ASSERT_EQ(BootWithHardDisk(), Stop::WaitingForKey);
  ExpectCircularScreen();
  pc.PressKeys("y");
  ASSERT_EQ(pc.Run(), Stop::BootSector);
  ASSERT_EQ(HardDiskWrites().size(), 1u);
  EXPECT_EQ(HardDiskWrites()[0].lba, head1);
  EXPECT_EQ(TypeOnDisk(0x80, head1, 1), 0x00);
  EXPECT_EQ(TypeOnDisk(0x80, mbr, 0), kExtended);
}

// Only cylinder 0 is followed: the cylinder's bits 8 and 9 lie in bits 6 and 7 of CL,
// so CX 0041h is cylinder 256 (sector 1) though CH is 0. Nothing but the master boot
// record and the record on head 1 is read.
class FarExtendedPartition : public PartitionCheck, public ::testing::WithParamInterface<int> {};

TEST_P(FarExtendedPartition, IsNotFollowed) {
  const int cylinder = GetParam();
  Table(mbr, {Entry{0, 1, Cx(0, 1), kExtended}, Entry{0, 0, Cx(cylinder, 1), kExtended}});
  Table(head1, {Entry{}});
  if (cylinder < 20) Table(hd.Lba(cylinder, 0, 1), {Entry{0, 0, Cx(cylinder, 1), kExtended}});
  ASSERT_EQ(BootWithHardDisk(), Stop::BootSector) << pc.ScreenDump();
  std::vector<uint32_t> reads;
  for (const Transfer& t : pc.Transfers())
    if (t.function == 0x02 && t.drive == 0x80) reads.push_back(t.lba);
  EXPECT_EQ(reads, (std::vector<uint32_t>{mbr, head1}));
}

INSTANTIATE_TEST_SUITE_P(Cylinders, FarExtendedPartition, ::testing::Values(1, 256, 512, 768, 1023));

// Two records that point to each other: not circular by the rule, but the walk ends.
TEST_F(PartitionCheck, ChainBackToAnEarlierRecordEndsAtTheBound) {
  Table(mbr, {Entry{0, 1, Cx(0, 1), kExtended}});
  Table(head1, {Entry{0, 2, Cx(0, 1), kExtended}});
  Table(head2, {Entry{0, 1, Cx(0, 1), kExtended}});
  ASSERT_EQ(BootWithHardDisk(), Stop::BootSector) << pc.ScreenDump();
  EXPECT_EQ(Count(0x02, 0x80, mbr) + Count(0x02, 0x80, head1) + Count(0x02, 0x80, head2),
            kPartitionRecordsPerDrive);
  EXPECT_TRUE(HardDiskWrites().empty());
}

TEST_F(PartitionCheck, EveryReadyHardDiskIsExamined) {
  DiskImage second = HardDisk();
  Table(mbr, {Entry{0, 0, Cx(0, 1), kExtended}}, &second);
  pc.SetHardDisk(0x81, second);
  ASSERT_EQ(BootWithHardDisk(), Stop::WaitingForKey);
  ExpectCircularScreen();
  pc.PressKeys("y");
  ASSERT_EQ(pc.Run(), Stop::BootSector);
  ASSERT_EQ(HardDiskWrites().size(), 1u);
  EXPECT_EQ(HardDiskWrites()[0].drive, 0x81);
  EXPECT_EQ(Count(0x10, 0x82, 0), 2u);  // asked for the next drive, before and after a reset
}

TEST_F(PartitionCheck, UnsignedTableIsNotExamined) {
  Table(mbr, {Entry{0, 0, Cx(0, 1), kExtended}});
  hd.Sector(mbr)[511] = 0;
  EXPECT_EQ(BootWithHardDisk(), Stop::BootSector);
}

TEST_F(PartitionCheck, UnreadableFirstDiskEndsTheCheck) {
  hd.faults[mbr] = {};
  DiskImage second = HardDisk();
  Table(mbr, {Entry{0, 0, Cx(0, 1), kExtended}}, &second);
  pc.SetHardDisk(0x81, second);
  EXPECT_EQ(BootWithHardDisk(), Stop::BootSector);
  EXPECT_EQ(Count(0x02, 0x80, mbr), 1u);  // one attempt
  EXPECT_EQ(Count(0x10, 0x81, 0), 0u);
}

// The ready test of a BIOS that reads the controller's status without selecting the
// drive: with one hard disk the absent second one is still selected from start-up, and
// drive 80h seems not ready until something selects it. The check must still get to
// the disk, whether the BIOS counted it at start-up or not, and a drive that is not
// there still ends it.
struct OneDisk {
  const char* name;
  bool disk;
  int listed;  // the BIOS data area's count; -1: the disks attached
};
void PrintTo(const OneDisk& c, std::ostream* os) { *os << c.name; }

class OneDiskController : public PartitionCheck, public ::testing::WithParamInterface<OneDisk> {};

TEST_P(OneDiskController, CircularEntryIsStillFoundAndAMissingDiskStillEndsTheCheck) {
  const OneDisk& c = GetParam();
  Table(mbr, {Entry{0, 0, Cx(0, 1), kExtended}});
  if (c.disk) pc.SetHardDisk(0x80, hd);
  if (c.listed >= 0) pc.SetListedHardDisks(static_cast<uint8_t>(c.listed));
  pc.SetSelectedAtStart(0x81);
  const Stop stop = Boot();
  if (!c.disk) {
    EXPECT_EQ(stop, Stop::BootSector) << pc.ScreenDump();
    EXPECT_EQ(Count(0x02, 0x80, 0), 0u);
    return;
  }
  ASSERT_EQ(stop, Stop::WaitingForKey) << pc.ScreenDump();
  ExpectCircularScreen();
  pc.PressKeys("y");
  ASSERT_EQ(pc.Run(), Stop::BootSector);
  EXPECT_EQ(TypeOnDisk(0x80, mbr, 0), 0x00);
  // A counted disk is read at once; one the BIOS did not count fails its ready test,
  // gets a reset, passes the second test.
  const bool counted = c.listed != 0;
  EXPECT_EQ(Count(0x10, 0x80, 0), counted ? 0u : 2u);
  EXPECT_EQ(Count(0x00, 0x80, 0), counted ? 0u : 1u);
  EXPECT_EQ(Count(0x02, 0x80, mbr), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneDiskController,
                         ::testing::Values(OneDisk{"CountedByTheBios", true, -1},
                                           OneDisk{"NotCounted", true, 0},
                                           OneDisk{"NoHardDisk", false, -1}),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace tsvr::test
