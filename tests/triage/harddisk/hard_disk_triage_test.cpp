// SPDX-License-Identifier: MIT
// Hard disks made by sfdisk, mkfs.fat --offset, install-mbr and syslinux, infected as
// an MBR virus and Form infect them, triaged and cured into a sparse copy that fsck.fat
// finds clean; a circular extended chain; a 2 GB disk read in a few sectors.
#include "triage/harddisk/triage_hard_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fat12_fixture.h"
#include "tests/support/process.h"
#include "tests/triage/harddisk/hard_disk_fixture.h"
#include "triage/harddisk/clean_mbr.h"
#include "triage/harddisk/cure_hard_disk.h"
#include "triage/harddisk/judge_sector.h"

namespace tsvr::test {
namespace {

// Turns the opener's error text into a test failure and gives null in its place. ADD_FAILURE does
// not end the test, so the caller goes on with that null.
std::unique_ptr<RawHardDisk> Open(const std::string& path) {
  auto opened = OpenRawHardDisk(path);
  if (auto* error = std::get_if<std::string>(&opened)) ADD_FAILURE() << *error;
  return std::holds_alternative<std::string>(opened) ? nullptr : std::move(std::get<0>(opened));
}

// A disk that cannot be opened gives a default report on top of the failure Open recorded, so the
// checks that follow compare against empty values.
HardDiskReport Triage(const std::string& path, HardDiskOptions options = {}) {
  auto disk = Open(path);
  return disk ? TriageHardDisk(*disk, options) : HardDiskReport{};
}

// Looks a partition up by its number, not its position, because numbers have gaps: this fixture's
// disk has 1, 2, 5 and 6. The reference points into the report, which must outlive it; a missing
// number gives the static empty one.
const PartitionReport& Part(const HardDiskReport& r, int number) {
  for (const PartitionReport& p : r.partitions)
    if (p.number == number) return p;
  static const PartitionReport none;
  ADD_FAILURE() << "no partition " << number;
  return none;
}

// A partition without a judged boot sector counts as Clean here, so a check that it is not
// Infected also passes when no sector was judged.
HardDiskVerdict VerdictOf(const PartitionReport& p) {
  return p.bootSector ? p.bootSector->judged.verdict : HardDiskVerdict::Clean;
}

// A disk of five partitions, FAT16 (active), FAT12, and in the extended partition
// FAT16 and FAT32, with the Debian mbr package's record.
class InfectedDisks : public ::testing::Test {
 protected:
  // The order matters: the boot code is installed before the baseline is read, and each test
  // infects only afterwards, so `clean` and `parts` describe the disk before any infection. A
  // missing tool skips the test before its body runs.
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mkfs.fat", "fsck.fat", "install-mbr"})
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    // The third line makes the extended partition and takes number 3; logical partitions count
    // from 5, so the last two lines become 5 and 6. That is why the formats are given for 1, 2, 5
    // and 6.
    ASSERT_TRUE(MakeDisk(disk, 96 << 20, {",16M,6,*", ",8M,1", ",,5", ",8M,6", ",,b"},
                         {{1, 16}, {2, 12}, {5, 16}, {6, 32}}));
    ASSERT_EQ(Shell("install-mbr '" + disk + "'"), 0);
    parts = Partitions(disk);
    clean = ReadFile(disk);
  }

  // The cured copy of the disk at `path`, as PlanHardDiskCure and WriteCuredCopy make it.
  std::string Cure(const std::string& path, const HardDiskReport& r, HardDiskCure* planned = nullptr) {
    const HardDiskCure cure = PlanHardDiskCure(r);
    if (planned) *planned = cure;
    const std::string copy = path + ".cured";
    // O_EXCL makes a second cure of the same path within one test fail instead of writing over the
    // first copy.
    const int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    auto source = Open(path);
    EXPECT_EQ(WriteCuredCopy(*source, cure, fd), "");
    close(fd);
    return copy;
  }

  void ExpectFsckCleanOnEveryPartition(const std::string& path) {
    for (const auto& [number, p] : parts) {
      // Type 05h is the extended partition, a container for the logical ones with no file system
      // of its own to check.
      if (p.type == 0x05) continue;
      std::string output;
      EXPECT_TRUE(FsckClean(path, p, &output)) << "partition " << number << ":\n" << output;
    }
  }

  // The first check covers the 72 bytes from 1B8h to the end of sector 0. The logical partitions
  // are described in the extended records, outside that sector, so the partitions are also read
  // again and compared one by one.
  void ExpectTableAsMade(const std::string& path) {
    const Sector mbr = ReadSectorAt(path, 0);
    EXPECT_TRUE(std::equal(mbr.begin() + 0x1B8, mbr.end(), clean.begin() + 0x1B8)) << "disk signature, table, 55 AA";
    const auto now = Partitions(path);
    ASSERT_EQ(now.size(), parts.size());
    for (const auto& [number, p] : parts) {
      EXPECT_EQ(now.at(number).start, p.start) << number;
      EXPECT_EQ(now.at(number).size, p.size) << number;
    }
  }

  // Must stay declared before `disk`, whose initializer calls it: members are initialized in the
  // order of their declaration.
  TempDir dir;
  const std::string disk = dir.File("disk.img");
  std::map<int, DiskPartition> parts;
  std::vector<uint8_t> clean;
};

class Schemes : public InfectedDisks, public ::testing::WithParamInterface<ScrambleScheme> {};

TEST_P(Schemes, AnMbrVirusAndFormAreFoundWithTheirOriginalsAndTheCopyIsCuredWhole) {
  const ScrambleScheme scheme = GetParam();
  // What comes back is the record as it was before the infection; the original found and the cured
  // sector 0 are both compared with it.
  const Sector mbr = InfectMbr(disk, kNyb, 6, scheme);
  const KeptOriginal boot = InfectPartitionAsForm(disk, parts.at(1), scheme);
  // Taken after both infections, to show later that the cure wrote only to its copy.
  const std::vector<uint8_t> input = ReadFile(disk);

  const HardDiskReport r = Triage(disk);
  EXPECT_EQ(r.verdict, HardDiskVerdict::Infected);
  EXPECT_EQ(r.mbr.judged.virus, "NYB");
  ASSERT_TRUE(r.mbrOriginal.found);
  EXPECT_EQ(r.mbrOriginal.lba, 6u);
  // CHS sectors count from 1, so LBA 6 on the first track is sector 7.
  EXPECT_EQ(r.mbrOriginal.chs.sector, 7);
  EXPECT_EQ(r.mbrOriginal.unscrambled.scheme, scheme);
  EXPECT_EQ(r.mbrOriginal.bytes, mbr);
  const PartitionReport& p1 = Part(r, 1);
  EXPECT_EQ(p1.fat, FatKind::Fat16);
  ASSERT_TRUE(p1.bootSector);
  EXPECT_EQ(p1.bootSector->judged.virus, "Form.A");
  ASSERT_TRUE(p1.original.found);
  EXPECT_EQ(p1.original.area, OriginalArea::BadCluster);
  EXPECT_EQ(p1.original.lba, boot.lba);
  EXPECT_EQ(p1.original.unscrambled.scheme, scheme);
  // These boot sectors were not infected, but the check rules out only Infected, so a merely
  // suspicious verdict would pass.
  for (int n : {2, 5, 6}) EXPECT_NE(VerdictOf(Part(r, n)), HardDiskVerdict::Infected) << n;

  HardDiskCure plan;
  const std::string copy = Cure(disk, r, &plan);
  // The message is evaluated only when the check fails, which is just when `left` has a first
  // element to index.
  EXPECT_TRUE(plan.left.empty()) << plan.left[0].why;
  EXPECT_EQ(ReadFile(disk), input) << "the input was written";
  EXPECT_EQ(ReadSectorAt(copy, 0), mbr);
  // Once the original is back in sector 0, the sector that kept it is zeroed in the copy; the same
  // holds for Form's hiding place below.
  EXPECT_EQ(ReadSectorAt(copy, 6), Sector{});
  EXPECT_EQ(ReadSectorAt(copy, parts.at(1).start), boot.original);
  EXPECT_EQ(ReadSectorAt(copy, boot.lba), Sector{});
  ExpectTableAsMade(copy);
  ExpectFsckCleanOnEveryPartition(copy);
  const HardDiskReport again = Triage(copy);
  EXPECT_NE(again.verdict, HardDiskVerdict::Infected);
  struct stat st;
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), clean.size());
  // st_blocks counts units of 512 bytes whatever the file system's block size. For this disk of 96
  // MiB the copy must take up less than 24 MiB.
  EXPECT_LT(uint64_t(st.st_blocks) * 512, clean.size() / 4) << "the copy is not sparse";
}

// The enumerator's value is the index, so the array must follow the order of the enumeration and
// grow with it. Test names allow no spaces or punctuation.
std::string SchemeName(const ::testing::TestParamInfo<ScrambleScheme>& info) {
  const char* names[] = {"Plain", "SingleByteKey", "OffsetKey", "DescendingCounter"};
  return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(HardDisk, Schemes,
                         ::testing::Values(ScrambleScheme::None, ScrambleScheme::SingleByteKey,
                                           ScrambleScheme::OffsetKey, ScrambleScheme::DescendingCounter),
                         SchemeName);

TEST_F(InfectedDisks, WithoutAnOriginalTheCopyGetsTessivarsRecordWithTheDisksTableByteForByte) {
  if (access(kSyslinuxMbr, R_OK) == 0) {
    // 440 bytes is 1B8h, so only boot code is written and the disk signature and table stay.
    // Without notrunc, dd would cut the image down to those 440 bytes.
    ASSERT_EQ(Shell(std::string("dd if=") + kSyslinuxMbr + " of='" + disk + "' bs=440 count=1 conv=notrunc status=none"), 0);
  }
  // Given 0 as the place, the infection leaves no original to find: the search runs and comes back
  // empty, and the cure has to build a record instead.
  const Sector mbr = InfectMbr(disk, kStonedNoInt, 0);
  const HardDiskReport r = Triage(disk);
  EXPECT_EQ(r.mbr.judged.virus, "Stoned_NoInt");
  EXPECT_TRUE(r.mbrOriginal.searched);
  EXPECT_FALSE(r.mbrOriginal.found);
  const std::string copy = Cure(disk, r);
  const Sector cured = ReadSectorAt(copy, 0);
  EXPECT_EQ(cured, CleanMbrFor(mbr));
  // Stops at 1FEh, before 55 AA: these 70 bytes are the disk signature and the four table entries.
  EXPECT_TRUE(std::equal(cured.begin() + 0x1B8, cured.begin() + 0x1FE, mbr.begin() + 0x1B8));
  ExpectTableAsMade(copy);
  ExpectFsckCleanOnEveryPartition(copy);
  const HardDiskReport again = Triage(copy);
  EXPECT_EQ(again.mbr.judged.verdict, HardDiskVerdict::Clean);
  EXPECT_EQ(again.mbr.judged.knownCode, kCleanMbrName);
}

TEST_F(InfectedDisks, AFat32BootSectorComesBackFromItsOwnBackupWhichStays) {
  const DiskPartition& p6 = parts.at(6);
  const Sector boot = ReadSectorAt(disk, p6.start);
  // Only the volume's first sector is overwritten; the backup that mkfs.fat put in sector 6 of the
  // volume still holds the same boot sector.
  WriteSectorAt(disk, p6.start, Infect(boot, kFormA));
  const HardDiskReport r = Triage(disk);
  const PartitionReport& p = Part(r, 6);
  EXPECT_EQ(p.fat, FatKind::Fat32);
  ASSERT_TRUE(p.original.found);
  EXPECT_EQ(p.original.area, OriginalArea::BackupBootSector);
  EXPECT_EQ(p.original.lba, p6.start + 6);
  const std::string copy = Cure(disk, r);
  EXPECT_EQ(ReadSectorAt(copy, p6.start), boot);
  // Unlike a virus's hiding place, the backup is part of the file system, so the cure copies from
  // it and must not zero it.
  EXPECT_EQ(ReadSectorAt(copy, p6.start + 6), boot);
  ExpectFsckCleanOnEveryPartition(copy);
}

TEST_F(InfectedDisks, WhatACureCannotMendIsLeftAsItIsWithTheReason) {
  const Sector p5 = ReadSectorAt(disk, parts.at(5).start), p2 = ReadSectorAt(disk, parts.at(2).start);
  // Partition 5 is FAT16, which has no backup boot sector, and nothing here stores an original, so
  // the cure has nothing to restore from.
  WriteSectorAt(disk, parts.at(5).start, Infect(p5, kFormA));
  // In the volume's serial and label, where known code is never compared.
  WriteSectorAt(disk, parts.at(2).start, Infect(p2, kFormA, 39));
  const HardDiskReport r = Triage(disk);
  EXPECT_EQ(VerdictOf(Part(r, 5)), HardDiskVerdict::Infected);
  EXPECT_EQ(Part(r, 2).bootSector->judged.knownCode, "mkfs.fat 4.2");
  HardDiskCure plan;
  const std::string copy = Cure(disk, r, &plan);
  // Neither finding leads to a change: one sector has no original and the other holds boot code
  // that is recognised. Both are listed with a reason, in the order of their partitions, and the
  // copy equals the infected disk.
  EXPECT_FALSE(plan.changes());
  ASSERT_EQ(plan.left.size(), 2u);
  EXPECT_EQ(plan.left[0].why, "the boot sector of partition 2: known boot code (mkfs.fat 4.2): left as it is");
  EXPECT_EQ(plan.left[1].why, "the boot sector of partition 5: no original found: left as it is");
  EXPECT_EQ(ReadFile(copy), ReadFile(disk));
}

TEST_F(InfectedDisks, AVirusSectorInTrackZeroIsWipedAndAFixedVhdKeepsItsFooter) {
  const Sector mbr = InfectMbr(disk, kMonkeyA, 2, ScrambleScheme::SingleByteKey);
  // A second sector with the signature, which is no original of anything: the cure has to wipe it
  // without restoring it anywhere.
  WriteSectorAt(disk, 9, Infect(Sector{1, 2, 3}, kMonkeyA));
  const std::string vhd = dir.File("disk.vhd");
  // A fixed VHD holds the raw sectors from the start of the file with a 512-byte footer behind
  // them, so the sector numbers used above stay valid.
  ASSERT_EQ(Shell("qemu-img convert -f raw -O vpc -o subformat=fixed '" + disk + "' '" + vhd + "'"), 0);
  const HardDiskReport r = Triage(vhd);
  EXPECT_EQ(r.kind, "fixed VHD");
  EXPECT_EQ(r.mbrOriginal.lba, 2u);
  ASSERT_GE(r.trackZero.size(), 2u);
  const std::string copy = Cure(vhd, r);
  EXPECT_EQ(ReadSectorAt(copy, 0), mbr);
  EXPECT_EQ(ReadSectorAt(copy, 2), Sector{});
  EXPECT_EQ(ReadSectorAt(copy, 9), Sector{});
  const std::vector<uint8_t> in = ReadFile(vhd), out = ReadFile(copy);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_TRUE(std::equal(in.end() - 512, in.end(), out.end() - 512)) << "the footer";
  EXPECT_NE(Triage(copy).verdict, HardDiskVerdict::Infected);
}

TEST_F(InfectedDisks, ACircularExtendedChainIsReportedAndWalkedToItsEnd) {
  // The last record's link, empty as sfdisk leaves it, made to lead back to the first.
  const uint64_t first = parts.at(5).start - 2048, last = parts.at(6).start - 2048;
  // sfdisk puts each logical partition here 2048 sectors behind its extended record, so going back
  // that far from partitions 5 and 6 gives their records.
  Sector record = ReadSectorAt(disk, last);
  Sector link = ReadSectorAt(disk, first);
  // 1CEh is the second table entry, 1BEh + 16, which holds the link. Copying a whole entry
  // supplies a type and a size; its start is replaced below.
  std::copy(link.begin() + 0x1CE, link.begin() + 0x1DE, record.begin() + 0x1CE);
  // Links count from the start of the extended partition, not of the disk. The first record lies
  // right there, so this comes to 0.
  const uint32_t toFirst = uint32_t(first - parts.at(3).start);
  for (int i = 0; i < 4; ++i) record[0x1CE + 8 + size_t(i)] = uint8_t(toFirst >> 8 * i);
  WriteSectorAt(disk, last, record);
  const HardDiskReport r = Triage(disk);
  ASSERT_EQ(r.tableFindings.size(), 1u);
  const TableFinding& f = r.tableFindings[0];
  EXPECT_EQ(f.problem, TableProblem::Circular);
  EXPECT_TRUE(f.lbaLoop);
  EXPECT_EQ(f.tableLba, last);
  EXPECT_EQ(f.targetLba, first);
  // The loop does not add to the results: both records are counted once, and the four partitions
  // are 1, 2, 5 and 6.
  EXPECT_EQ(r.extendedRecords.size(), 2u);
  EXPECT_EQ(r.partitions.size(), 4u);
  EXPECT_EQ(Part(r, 6).fat, FatKind::Fat32);
}

// What looks at every sector judged (the rules of --rules) sees each one once, with its
// place and the bytes the disk holds there: the record, the extended records and every
// partition's first sector.
TEST_F(InfectedDisks, EverySectorJudgedIsHandedToTheVisitorWithItsBytes) {
  std::vector<std::pair<JudgedSector, Sector>> seen;
  HardDiskOptions options;
  // The span is only a view, so the bytes are copied out for comparison after the triage has
  // ended.
  options.judged = [&](const JudgedSector& where, std::span<const uint8_t, 512> bytes) {
    Sector copy;
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    seen.emplace_back(where, copy);
  };
  const HardDiskReport r = Triage(disk, options);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].first.role, DiskSectorRole::MasterBootRecord);
  std::map<uint64_t, DiskSectorRole> roles;
  for (const auto& [where, bytes] : seen) {
    // emplace reports false when the sector number is already a key, which is how a second visit
    // shows.
    EXPECT_TRUE(roles.emplace(where.lba, where.role).second) << "sector " << where.lba << " seen twice";
    EXPECT_EQ(bytes, ReadSectorAt(disk, where.lba)) << "sector " << where.lba;
  }
  for (const auto& [number, p] : parts) {
    if (p.type == 0x05) continue;
    ASSERT_TRUE(roles.count(p.start)) << "partition " << number;
    EXPECT_EQ(roles[p.start], DiskSectorRole::PartitionBootSector) << "partition " << number;
  }
  // Closes the other direction: nothing beyond these four groups was handed over. With two
  // extended records and four partitions that is 7 plus the track 0 entries.
  EXPECT_EQ(seen.size(), 1 + r.extendedRecords.size() + r.trackZero.size() + r.partitions.size());
}

// Reads of a 2 GB sparse disk: the record, track 0 and one sector per partition for
// the triage; for its copy, what the file holds and not its holes.
TEST(HardDiskTriage, ATwoGigabyteSparseDiskCostsAFewSectorsAndItsCopyOnlyItsData) {
  for (const char* tool : {"sfdisk", "mkfs.fat"})
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  TempDir dir;
  const std::string path = dir.File("big.img");
  ASSERT_TRUE(MakeDisk(path, uint64_t{2} << 30, {",1G,6,*", ",,c"}, {{1, 16}, {2, 32}}));
  auto raw = Open(path);
  ASSERT_TRUE(raw);
  CountingDisk disk(*raw);
  const HardDiskReport r = TriageHardDisk(disk);
  EXPECT_EQ(r.partitions.size(), 2u);
  EXPECT_EQ(r.trackZeroEnd, 63u);
  EXPECT_LE(disk.reads, 4);
  // 63 sectors of track 0, the record included, and one boot sector for each of the two partitions
  // make 65.
  EXPECT_LE(disk.sectorsRead, 65u);

  // A new counter, so that the triage's reads are not charged to the copy.
  CountingDisk source(*raw);
  const std::string copy = dir.File("copy.img");
  const int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // An empty cure changes nothing, which makes this a plain sparse copy.
  EXPECT_EQ(WriteCuredCopy(source, HardDiskCure{}, fd), "");
  close(fd);
  struct stat in, out;
  ASSERT_EQ(stat(path.c_str(), &in), 0);
  ASSERT_EQ(stat(copy.c_str(), &out), 0);
  EXPECT_EQ(out.st_size, in.st_size);
  // st_blocks is in units of 512 bytes and so compares directly with sectors; the added term
  // allows for reads that run past data into a hole.
  EXPECT_LE(source.sectorsRead, uint64_t(in.st_blocks) + 2 * HardDiskImage::kMaxSectorsPerRead * 64);
  EXPECT_LE(out.st_blocks, in.st_blocks);
  // Where the disk holds data the copy holds the same, in no more blocks than the disk.
  auto copied = Open(copy);
  ASSERT_TRUE(copied);
  std::vector<uint8_t> a(512 * 128), b(512 * 128);
  // NextDataSector skips the holes, and each step compares at most 128 sectors, or 64 KiB, the
  // size of both buffers. The loop ends when the next data lies at or past the end of the disk.
  for (uint64_t at = raw->NextDataSector(0); at < raw->sectorCount(); at = raw->NextDataSector(at + 128)) {
    const uint32_t n = uint32_t(std::min<uint64_t>(128, raw->sectorCount() - at));
    ASSERT_EQ(raw->Read(at, n, a.data()), SectorRead::Good);
    ASSERT_EQ(copied->Read(at, n, b.data()), SectorRead::Good);
    ASSERT_TRUE(std::equal(a.begin(), a.begin() + n * 512, b.begin())) << "sector " << at;
  }
}

}  // namespace
}  // namespace tsvr::test
