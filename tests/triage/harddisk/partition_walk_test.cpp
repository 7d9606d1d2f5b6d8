// SPDX-License-Identifier: MIT
// The walk of the partition tables: sfdisk's chains as sfdisk reads them, and chains
// built to trap a walk (circular, endless, overlapping, broken), each reported and
// walked to its end.
#include "triage/harddisk/partition_walk.h"

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/triage/harddisk/hard_disk_fixture.h"

namespace tsvr::test {
namespace {

// A DOS-era layout: 16 heads of 63 sectors, so that head h of cylinder 0 starts at 63 h.
constexpr HardDiskGeometry kGeometry{16, 63, true};
constexpr uint8_t kExtended = 0x05, kFat16 = 0x06;

// One table entry to be written. The LBA and CHS addresses are set apart from each other so that a
// test can make them disagree; type 0 stands for an empty entry.
struct Entry {
  uint8_t type = 0;
  uint32_t lba = 0;  // as the entry holds it: relative to its base
  uint32_t sectors = 0;
  uint64_t chsOf = 0;  // the sector whose CHS address the entry gives
  uint8_t boot = 0;
};

// Writes one entry at 1BEh + 16 * index, leaves the other three alone and signs the record. A test
// that wants an unsigned record must therefore clear the signature afterwards.
void Put(MemoryHardDisk& disk, uint64_t record, int index, const Entry& e) {
  auto s = disk.At(record);
  uint8_t* p = s.data() + 0x1BE + 16 * index;
  const Chs chs = kGeometry.ChsOf(e.chsOf);
  p[0] = e.boot;
  p[1] = uint8_t(chs.head);
  // The low six bits hold the sector and the top two hold bits 8 and 9 of the cylinder. Sector 63
  // is cylinder 0, head 1, sector 1, so the three CHS bytes become 01 01 00.
  p[2] = uint8_t((chs.cylinder >> 8 & 3) << 6 | chs.sector);
  p[3] = uint8_t(chs.cylinder);
  p[4] = e.type;
  for (int i = 0; i < 4; ++i) {
    p[8 + i] = uint8_t(e.lba >> 8 * i);
    p[12 + i] = uint8_t(e.sectors >> 8 * i);
  }
  s[510] = 0x55, s[511] = 0xAA;
}

// A disk of 16 MB whose extended partition starts on head 1 and holds records on heads
// 1, 2, 3...; the caller links them.
class Chains : public ::testing::Test {
 public:
  // The extended partition covers sectors 63 to 32062. The disk has 32768, which leaves room
  // behind it for entries that are on the disk but outside the extended partition.
  static constexpr uint64_t kBase = 63, kSize = 32000;
  MemoryHardDisk disk{32768};
  PartitionWalk Walk() { return WalkPartitions(disk, disk.At(0), kGeometry); }
  // Record on head h: a logical partition of 10 sectors behind it, and a link.
  void Record(int h, const Entry& link) {
    // A logical partition's start counts from its own record: for head 2 the record is sector 126
    // and the partition is 127 to 136.
    Put(disk, 63 * uint64_t(h), 0, {kFat16, 1, 10, 63 * uint64_t(h) + 1});
    // An empty link writes nothing, so entry 1 keeps what it held; on a new disk that ends the
    // chain.
    if (link.type) Put(disk, 63 * uint64_t(h), 1, link);
  }
  // A link's LBA counts from the extended partition, whichever record holds it, while its CHS
  // address is absolute. LinkTo(2) gives 126 - 63 = 63, and LinkTo(1) gives 0.
  Entry LinkTo(int h, uint8_t type = kExtended) const {
    return {type, uint32_t(63 * h - kBase), 20, 63 * uint64_t(h)};
  }
  void SetUp() override { Put(disk, 0, 0, {kExtended, uint32_t(kBase), uint32_t(kSize), kBase}); }
};

// Keeps the order of the findings, so comparing with a list checks their number and sequence too.
std::vector<TableProblem> Problems(const PartitionWalk& w) {
  std::vector<TableProblem> p;
  for (const TableFinding& f : w.findings) p.push_back(f.problem);
  return p;
}

TEST_F(Chains, ALinkBackToAnEarlierRecordIsCircularAndTheWalkEndsThere) {
  Record(1, LinkTo(2));
  Record(2, LinkTo(3));
  Record(3, LinkTo(1));
  const PartitionWalk w = Walk();
  ASSERT_EQ(w.partitions.size(), 3u);
  EXPECT_EQ(w.partitions[0].number, 5);
  // Logical partitions are numbered from 5, so three records give 5, 6 and 7 although the table
  // has only one primary entry.
  EXPECT_EQ(w.partitions[2].number, 7);
  EXPECT_EQ(w.partitions[2].firstLba, 3 * 63 + 1u);
  EXPECT_EQ(w.records.size(), 3u);
  ASSERT_EQ(Problems(w), std::vector{TableProblem::Circular});
  const TableFinding& f = w.findings[0];
  EXPECT_EQ(f.tableLba, 3 * 63u);
  EXPECT_EQ(f.entryIndex, 1);
  EXPECT_EQ(f.targetLba, 63u);
  EXPECT_TRUE(f.lbaLoop);
  EXPECT_FALSE(f.guardSeesIt) << "the guard finds only an entry that names its own record";
}

struct SelfLink {
  const char* name;
  uint8_t type;
  uint8_t boot;
  bool guardSeesIt;
};

TEST_F(Chains, ARecordNamingItselfIsCircularAndTheGuardSeesItOnlyAsItsCheckAtBootDoes) {
  const SelfLink cases[] = {
      {"type 05h", kExtended, 0x00, true},
      {"type 0Fh", 0x0F, 0x00, false},
      {"type 05h marked active", kExtended, 0x80, false},
  };
  for (const SelfLink& c : cases) {
    Entry self = LinkTo(2, c.type);
    self.boot = c.boot;
    // The disk is shared by the cases, but both records have their entries 0 and 1 rewritten each
    // time, so nothing of the previous case remains.
    Record(1, LinkTo(2));
    Record(2, self);
    const PartitionWalk w = Walk();
    ASSERT_EQ(Problems(w), std::vector{TableProblem::Circular}) << c.name;
    EXPECT_TRUE(w.findings[0].lbaLoop) << c.name;
    EXPECT_EQ(w.findings[0].guardSeesIt, c.guardSeesIt) << c.name;
    // The partition beside the looping link still counts.
    EXPECT_EQ(w.partitions.size(), 2u) << c.name;
  }
}

TEST_F(Chains, TheMasterBootRecordsOwnExtendedEntryNamingItIsCircularAsTheGuardSeesIt) {
  // LBA 0 and the CHS address of sector 0 both name the master boot record itself.
  Put(disk, 0, 0, {kExtended, 0, uint32_t(kSize), 0});
  Put(disk, 0, 1, {kFat16, 32100, 600, 32100, 0x80});
  const PartitionWalk w = Walk();
  ASSERT_EQ(Problems(w), std::vector{TableProblem::Circular});
  EXPECT_TRUE(w.findings[0].lbaLoop);
  EXPECT_TRUE(w.findings[0].guardSeesIt);
  EXPECT_TRUE(w.records.empty());
  ASSERT_EQ(w.partitions.size(), 1u);
  // A primary partition's number is its place in the table: entry 1 is partition 2, even though
  // entry 0 yielded none.
  EXPECT_EQ(w.partitions[0].number, 2);
}

TEST_F(Chains, AnAddressThatNamesItsOwnRecordOnlyByCHSIsSeenByTheGuardAndWalkedOnByLBA) {
  Entry link = LinkTo(2);
  link.chsOf = 63;  // the CHS of record 1 itself, the LBA of record 2
  Record(1, link);
  Record(2, {});
  const PartitionWalk w = Walk();
  ASSERT_EQ(Problems(w), std::vector{TableProblem::Circular});
  EXPECT_FALSE(w.findings[0].lbaLoop);
  EXPECT_TRUE(w.findings[0].guardSeesIt);
  // The finding does not stop the walk here: by LBA the link leads to record 2, which is read.
  EXPECT_EQ(w.records.size(), 2u);
}

TEST_F(Chains, AnEndlessChainIsWalkedToTheBoundAndSaidToGoOn) {
  // All 200 records differ and lie within the extended partition, the last at sector 12600, so
  // only the bound can end this walk.
  for (int h = 1; h <= 200; ++h) {
    const uint64_t at = 63 * uint64_t(h);
    Put(disk, at, 0, {kFat16, 1, 10, at + 1});
    if (h < 200) Put(disk, at, 1, {kExtended, uint32_t(at + 63 - kBase), 20, at + 63});
  }
  const PartitionWalk w = Walk();
  EXPECT_EQ(w.records.size(), size_t(kMaxExtendedRecords));
  EXPECT_EQ(w.partitions.size(), size_t(kMaxExtendedRecords));
  EXPECT_EQ(w.partitions.back().number, 4 + kMaxExtendedRecords);
  EXPECT_EQ(Problems(w), std::vector{TableProblem::ChainTooLong});
}

TEST_F(Chains, BrokenChainsEndAtTheirFaultAndOddEntriesAreReported) {
  struct Case {
    const char* name;
    std::function<void(Chains&)> build;
    std::vector<TableProblem> problems;
    size_t partitions;
  };
  // The third and fourth cases differ by where the target falls. The link leads to 63 + 40000 =
  // 40063, past the disk's 32768 sectors; the partition starts at 63 + 32100 = 32163, on the disk
  // but behind the extended partition's last sector, 32062.
  const Case cases[] = {
      {"an unsigned record",
       [](Chains& c) {
         c.Record(1, c.LinkTo(2));
         c.disk.At(63)[511] = 0;
       },
       {TableProblem::Unsigned}, 0},
      {"an unreadable record",
       [](Chains& c) {
         c.Record(1, c.LinkTo(2));
         // Sector 126 is record 2, so the partition of record 1 has already been found when the
         // read fails.
         c.disk.faults[126] = SectorRead::DataError;
       },
       {TableProblem::Unreadable}, 1},
      {"a link past the disk", [](Chains& c) { c.Record(1, {kExtended, 40000, 20, 40063}); },
       {TableProblem::BeyondDisk}, 1},
      {"a logical partition outside its extended one",
       [](Chains& c) { Put(c.disk, 63, 0, {kFat16, 32100, 10, 63}); },
       {TableProblem::OutsideExtended}, 1},
      {"two logical partitions sharing sectors",
       [](Chains& c) {
         c.Record(1, c.LinkTo(2));
         // Lengthened to 80 sectors, it covers 64 to 143 and so runs over the second partition's
         // 127 to 136.
         Put(c.disk, 63, 0, {kFat16, 1, 80, 64});
         c.Record(2, {});
       },
       {TableProblem::Overlap}, 2},
      {"a second link in one record",
       [](Chains& c) {
         c.Record(1, c.LinkTo(2));
         // Entry 1 already links to record 2. The walk follows that one, and the partitions found
         // are those of records 1 and 2.
         Put(c.disk, 63, 2, c.LinkTo(3));
         c.Record(2, {});
       },
       {TableProblem::ExtraLink}, 2},
  };
  for (const Case& c : cases) {
    // A new disk drops the entries and read faults of the previous case. It is blank, so SetUp has
    // to write the master boot record again.
    disk = MemoryHardDisk(32768);
    SetUp();
    c.build(*this);
    const PartitionWalk w = Walk();
    EXPECT_EQ(Problems(w), c.problems) << c.name;
    EXPECT_EQ(w.partitions.size(), c.partitions) << c.name;
  }
}

TEST(PartitionWalk, SfdisksPrimaryAndLogicalPartitionsAreThoseSfdiskReads) {
  if (!Have("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
  TempDir dir;
  const std::string path = dir.File("disk.img");
  ASSERT_TRUE(MakeDisk(path, 96 << 20, {",16M,6,*", ",8M,1", ",,5", ",8M,6", ",8M,b", ",,83"}, {}));
  MemoryHardDisk disk(ReadFile(path));
  const PartitionWalk w = WalkPartitions(disk, disk.At(0), GeometryFromTable(disk.At(0)));
  EXPECT_TRUE(w.findings.empty()) << w.findings[0].text;
  EXPECT_EQ(w.records.size(), 3u);
  auto expected = Partitions(path);
  // The walk does not list the extended partition among its partitions, so it is taken out of
  // sfdisk's list before the two are compared.
  std::erase_if(expected, [](const auto& p) { return p.second.type == 0x05; });
  ASSERT_EQ(w.partitions.size(), expected.size());
  for (const PartitionReport& p : w.partitions) {
    // Checked first because at() throws on a number that is not there.
    ASSERT_EQ(expected.count(p.number), 1u) << p.number;
    const DiskPartition& e = expected.at(p.number);
    EXPECT_EQ(p.firstLba, e.start) << p.number;
    EXPECT_EQ(p.sectors, e.size) << p.number;
    EXPECT_EQ(p.type, e.type) << p.number;
    EXPECT_EQ(p.logical, p.number >= 5) << p.number;
  }
  EXPECT_TRUE(w.partitions[0].active);
  const HardDiskGeometry g = GeometryFromTable(disk.At(0));
  EXPECT_TRUE(g.fromTable);
  EXPECT_EQ(g.heads, 255);
  EXPECT_EQ(g.sectorsPerTrack, 63);
}

}  // namespace
}  // namespace tsvr::test
