// SPDX-License-Identifier: MIT
// tsvr-scan on hard disks made by sfdisk, mkfs.fat --offset and install-mbr, infected
// as NYB and Form infect them, and kept as the users keep them (raw, VHD, VMDK, qcow2,
// EWF, inside zip and tar.gz): the records of the disk and of each partition, the
// originals found, the cured copy checked by sfdisk and fsck.fat; known and unknown MBR
// code; a circular chain; and a partitioned disk never taken for a diskette, by tsvr-scan
// whatever its options nor by tsvr.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/fat12_fixture.h"
#include "tests/support/process.h"
#include "tests/triage/harddisk/hard_disk_fixture.h"
#include "triage/rules/yara_library.h"
#include "tests/triage/schema_check.h"

namespace tsvr::test {
namespace {

using Json = nlohmann::json;

std::string Q(const std::string& s) { return "'" + s + "'"; }

// The image records of a --json run, in order.
std::vector<Json> ImageRecords(const std::string& out) {
  std::vector<Json> records;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (Json j = Json::parse(line, nullptr, false); !j.is_discarded() && j["record"] == "image") records.push_back(j);
  return records;
}

const Json& Record(const std::vector<Json>& records, const std::string& path) {
  for (const Json& r : records)
    if (r["path"] == path) return r;
  static const Json none = Json::object();
  ADD_FAILURE() << "no record of " << path;
  return none;
}

// A 64 MB disk of four partitions: FAT16 (active), FAT12, and in the extended
// partition FAT16 and an empty one, with the Debian mbr package's record.
class ScannedDisks : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mkfs.fat", "fsck.fat", "install-mbr"})
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(MakeDisk(disk, 64 << 20, {",16M,6,*", ",8M,1", ",,5", ",16M,6", ",,83"}, {{1, 16}, {2, 12}, {5, 16}}));
    ASSERT_EQ(Shell("install-mbr " + Q(disk)), 0);
    parts = Partitions(disk);
    clean = ReadFile(disk);
  }

  ProcessResult Scan(std::vector<std::string> args) {
    args.insert(args.begin(), "tsvr-scan");
    return RunProgram(args, "", 120);
  }

  // The copy at `copy` (raw sectors; `footer` bytes of a fixed VHD after them) holds the
  // original record and the disk's table, and every FAT partition passes fsck.fat. A
  // VHD's disk may be longer than the raw one, by zeros: qemu-img rounds it to whole
  // cylinders.
  void ExpectCured(const std::string& copy, const Sector& mbr, const KeptOriginal& boot, size_t footer = 0) {
    std::vector<uint8_t> bytes = ReadFile(copy);
    ASSERT_GE(bytes.size(), clean.size() + footer) << copy;
    EXPECT_TRUE(std::all_of(bytes.begin() + long(clean.size()), bytes.end() - long(footer), [](uint8_t b) { return b == 0; }));
    if (bytes.size() != clean.size()) {
      bytes.resize(clean.size());
      WriteFile(copy, bytes);
    }
    EXPECT_EQ(ReadSectorAt(copy, 0), mbr) << copy;
    EXPECT_EQ(ReadSectorAt(copy, 6), Sector{}) << copy << ": the virus's copy of the record";
    EXPECT_EQ(ReadSectorAt(copy, parts.at(1).start), boot.original) << copy;
    EXPECT_EQ(ReadSectorAt(copy, boot.lba), Sector{}) << copy;
    const auto now = Partitions(copy);
    ASSERT_EQ(now.size(), parts.size()) << copy;
    for (const auto& [number, p] : parts) {
      EXPECT_EQ(now.at(number).start, p.start) << copy << " partition " << number;
      EXPECT_EQ(now.at(number).size, p.size) << copy << " partition " << number;
      if (number == 1 || number == 2 || number == 5) {
        std::string out;
        EXPECT_TRUE(FsckClean(copy, p, &out)) << copy << " partition " << number << ":\n" << out;
      }
    }
  }

  TempDir dir;
  const std::string disk = dir.File("disk.img");
  std::map<int, DiskPartition> parts;
  std::vector<uint8_t> clean;
};

// The same infected disk in every kind of file it is kept in: found with both originals
// and cured into raw sectors, never a byte of the input written.
TEST_F(ScannedDisks, AnInfectedDiskInEveryKindIsFoundWithItsOriginalsAndCuredIntoARawCopy) {
  for (const char* tool : {"qemu-img", "ewfacquirestream", "zip", "tar"})
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  const Sector mbr = InfectMbr(disk, kNyb, 6, ScrambleScheme::OffsetKey);
  const KeptOriginal boot = InfectPartitionAsForm(disk, parts.at(1));
  const std::string in = dir.File("in");
  ASSERT_EQ(Shell("mkdir " + Q(in) + " && cd " + Q(in) + " && cp ../disk.img . && "
                  "qemu-img convert -O vpc -o subformat=fixed disk.img fixed.vhd && "
                  "qemu-img convert -O vpc disk.img dynamic.vhd && qemu-img convert -O vmdk disk.img sparse.vmdk && "
                  "qemu-img convert -O vmdk -o subformat=monolithicFlat disk.img flat.vmdk && "
                  "qemu-img convert -O qcow2 disk.img disk.qcow2 && ewfacquirestream -q -t disk -c fast < disk.img >/dev/null && "
                  "zip -q disks.zip disk.img && tar czf disks.tgz disk.img"),
            0);
  const struct {
    const char* input;  // below in/
    const char* record;
    const char* copy;   // below the cure directory
    size_t footer;
  } kinds[] = {
      {"disk.img", "disk.img", "disk.img", 0},
      {"fixed.vhd", "fixed.vhd", "fixed.vhd", 512},
      {"dynamic.vhd", "dynamic.vhd", "dynamic.vhd.img", 0},
      {"sparse.vmdk", "sparse.vmdk", "sparse.vmdk.img", 0},
      {"flat.vmdk", "flat.vmdk", "flat.vmdk.img", 0},
      {"disk.qcow2", "disk.qcow2", "disk.qcow2.img", 0},
      {"disk.E01", "disk.E01", "disk.E01.img", 0},
      {"disks.zip", "disks.zip!disk.img", "disks.zip/disk.img", 0},
      {"disks.tgz", "disks.tgz!disk.img", "disks.tgz/disk.img", 0},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.input);
    const std::string input = in + "/" + k.input, cured = dir.File(std::string("cured-") + k.input);
    const std::vector<uint8_t> before = ReadFile(input);
    const ProcessResult run = Scan({"--json", "--cure-to", cured, input});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<Json> records = ImageRecords(run.out);
    const std::string name = in + "/" + k.record;
    const Json& d = Record(records, name);
    EXPECT_EQ(d["status"], "infected") << d;
    EXPECT_EQ(d["virus"], "NYB");
    EXPECT_EQ(d["medium"], "hard disk");
    EXPECT_EQ(d["original"]["logicalSector"], 6);
    EXPECT_EQ(d["original"]["sector"], 7);
    EXPECT_EQ(d["original"]["area"], "track-zero");
    EXPECT_EQ(d["original"]["scheme"], "offset-key");
    EXPECT_EQ(d["curedTo"], cured + "/" + k.copy);
    const Json& p1 = Record(records, name + "#p1");
    EXPECT_EQ(p1["virus"], "Form.A") << p1;
    EXPECT_EQ(p1["original"]["area"], "bad-cluster");
    EXPECT_EQ(p1["original"]["logicalSector"], boot.lba);
    EXPECT_EQ(p1["curedTo"], d["curedTo"]);
    EXPECT_EQ(Record(records, name + "#p2")["status"], "clean");
    EXPECT_EQ(records.size(), 1 + parts.size() - 1) << "a record for the disk and one per partition";
    EXPECT_EQ(ReadFile(input), before) << "the input was written";
    ExpectCured(cured + "/" + k.copy, mbr, boot, k.footer);
  }
}

TEST_F(ScannedDisks, KnownMbrCodeIsCleanAndNamedUnknownCodeWithFlagsIsSuspiciousAndASignatureInfected) {
  ProcessResult run = Scan({disk});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(disk + ": OK (install-mbr 1.2.1)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(disk + "#p1: OK (mkfs.fat 4.2)\n"), std::string::npos) << run.out;
  if (access(kSyslinuxMbr, R_OK) == 0) {
    ASSERT_EQ(Shell(std::string("dd if=") + kSyslinuxMbr + " of=" + Q(disk) + " bs=440 count=1 conv=notrunc status=none"), 0);
    run = Scan({disk});
    EXPECT_NE(run.out.find(disk + ": OK (SYSLINUX 6.04 mbr.bin)\n"), std::string::npos) << run.out;
  }
  // install-mbr's code with one byte of its text changed is no longer known; its INT 13h
  // calls are still what the heuristics see.
  WriteFile(disk, clean);
  Sector changed = ReadSectorAt(disk, 0);
  changed[0x1A0] ^= 0x20;
  WriteSectorAt(disk, 0, changed);
  run = Scan({"--cure-to", dir.File("cured"), disk});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find(disk + ": Heuristic.Flags-"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Suspicious: 1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Cured: 0\n"), std::string::npos) << run.out;
  run = Scan({"--json", "--cure-to", dir.File("cured"), "--cure-suspicious", disk});
  const std::vector<Json> records = ImageRecords(run.out);
  const Json& d = Record(records, disk);
  EXPECT_EQ(d["status"], "suspicious") << d;
  EXPECT_EQ(d["verdict"], "suspicious");
  ASSERT_TRUE(d["curedTo"].is_string()) << d;
  // No original: Tessivar's record with the disk's table and signature, clean and named.
  const Sector cured = ReadSectorAt(d["curedTo"], 0);
  EXPECT_TRUE(std::equal(cured.begin() + 0x1B8, cured.end(), clean.begin() + 0x1B8));
  run = Scan({d["curedTo"].get<std::string>()});
  EXPECT_NE(run.out.find(": OK (Tessivar MBR)\n"), std::string::npos) << run.out;

  // A signature is an infection whatever else the code is.
  WriteFile(disk, clean);
  InfectMbr(disk, kStonedNoInt, 0);
  run = Scan({disk});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find(disk + ": Stoned_NoInt FOUND\n"), std::string::npos) << run.out;
}

TEST_F(ScannedDisks, ACircularExtendedChainIsOnTheDisksLineAndWalkedToItsEnd) {
  // The last record's empty link made to lead back to the first record.
  const uint64_t extended = parts.at(3).start, first = extended, last = parts.at(6).start - 2048;
  Sector record = ReadSectorAt(disk, last);
  const Sector link = ReadSectorAt(disk, first);
  std::copy(link.begin() + 0x1CE, link.begin() + 0x1DE, record.begin() + 0x1CE);
  for (int i = 0; i < 4; ++i) record[0x1CE + 8 + size_t(i)] = 0;
  WriteSectorAt(disk, last, record);
  const ProcessResult run = Scan({disk});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find(disk + ": OK (install-mbr 1.2.1; entry 2 of the record in sector " + std::to_string(last) +
                         " leads back to the record in sector " + std::to_string(first) + ")\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(disk + "#p6: OK\n"), std::string::npos) << run.out;
  const std::vector<Json> records = ImageRecords(Scan({"--json", disk}).out);
  const Json& d = Record(records, disk);
  ASSERT_EQ(d["hardDisk"]["tableFindings"].size(), 1u) << d;
  EXPECT_EQ(d["hardDisk"]["tableFindings"][0]["problem"], "circular");
  EXPECT_EQ(d["hardDisk"]["extendedRecords"].size(), 2u);
}

// Whatever the options, a partitioned disk is a hard disk: --geometry does not make it a
// diskette (whose cure would write the generic boot sector over the table), and tsvr
// refuses it with one line.
TEST_F(ScannedDisks, APartitionedDiskIsNeverTakenForADiskette) {
  const Sector mbr = InfectMbr(disk, kNyb, 6);
  const KeptOriginal boot = InfectPartitionAsForm(disk, parts.at(1));
  const std::string cured = dir.File("C");
  const ProcessResult run = Scan({"--geometry=40/16/63", "--cure-to", cured, disk});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.out.find(disk + ": NYB FOUND\n"), std::string::npos) << run.out;
  ExpectCured(cured + "/disk.img", mbr, boot);

  if (!Have("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
  const std::string qcow = dir.File("disk.qcow2");
  ASSERT_EQ(Shell("qemu-img convert -O qcow2 " + Q(disk) + " " + Q(qcow)), 0);
  const std::vector<uint8_t> before = ReadFile(disk);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"tsvr", "--unattended", "-a", disk},
                                               {"tsvr", "--geometry=40/16/63", "--unattended", "-a", disk},
                                               {"tsvr", "--unattended", "-a", qcow}}) {
    const ProcessResult tsvr = RunProgram(args);
    EXPECT_EQ(tsvr.exitCode, 66) << args[args.size() - 1] << ": " << tsvr.out << tsvr.err;
    EXPECT_NE(tsvr.err.find("triage it with tsvr-scan"), std::string::npos) << tsvr.err;
    EXPECT_EQ(std::count(tsvr.err.begin(), tsvr.err.end(), '\n'), 1) << tsvr.err;
  }
  EXPECT_EQ(ReadFile(disk), before);
}

TEST_F(ScannedDisks, FiltersCountsAndEveryFormSeeTheDiskAndItsPartitions) {
  InfectPartitionAsForm(disk, parts.at(1));
  // A lone extent of a split VMDK beside it is no disk on its own.
  if (Have("qemu-img"))
    ASSERT_EQ(Shell("cd " + Q(dir.path()) + " && qemu-img convert -O vmdk -o subformat=twoGbMaxExtentSparse disk.img "
                    "split.vmdk && rm split.vmdk && mkdir box && mv disk.img split-s001.vmdk box/"),
              0);
  else
    ASSERT_EQ(Shell("cd " + Q(dir.path()) + " && mkdir box && mv disk.img box/"), 0);
  const std::string box = dir.File("box"), name = box + "/disk.img";
  ProcessResult run = Scan({box});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find(name + ": OK (install-mbr 1.2.1)\n" + name + "#p1: Form.A FOUND\n" + name +
                         "#p2: OK (mkfs.fat 4.2)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Images scanned: 5\nInfected: 1\n"), std::string::npos) << run.out;
  if (Have("qemu-img"))
    EXPECT_NE(run.out.find(box + "/split-s001.vmdk: SKIPPED not a diskette image (VMDK extent)"), std::string::npos)
        << run.out;
  run = Scan({"-i", "--no-summary", name});
  EXPECT_EQ(run.out, name + "#p1: Form.A FOUND\n");
  run = Scan({"-o", "--no-summary", name});
  EXPECT_EQ(run.out, name + "#p1: Form.A FOUND\n");
  // The record of the disk's copy is shown, for the copy is never left unnamed.
  run = Scan({"-i", "--no-summary", "--cure-to", dir.File("cured"), name});
  EXPECT_EQ(run.out, name + ": OK (install-mbr 1.2.1)\n" + name + "#p1: Form.A FOUND\n") << run.err;

  run = Scan({"--csv", name});
  const std::vector<std::string> rows = Lines(run.out);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_NE(rows[0].find(",medium,disk_sectors,partition_number,partition_type,partition_first_lba,"), std::string::npos);
  EXPECT_NE(rows[2].find(",partition,,1,6," + std::to_string(parts.at(1).start) + ","), std::string::npos) << rows[2];

  run = Scan({"--json", name});
  const SchemaCheck check = CheckRecords(Lines(run.out));
  if (check.checked) EXPECT_EQ(check.faults, "") << run.out;
  const std::vector<Json> records = ImageRecords(run.out);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[1]["partition"]["firstLba"], parts.at(1).start);
  EXPECT_EQ(records[1]["partition"]["fat"], "FAT16");
  EXPECT_EQ(records[0]["hardDisk"]["partitions"].size(), 4u);
  EXPECT_EQ(records[0]["hardDisk"]["flaggedSectors"][0]["role"], "partition-boot-sector");
}

// The rules are matched over every sector of a disk judged, each in the record it tells
// of, and --extract writes those sectors, a partition's named after it.
TEST_F(ScannedDisks, RulesAndExtractSeeEverySectorJudgedInTheRecordItBelongsTo) {
  std::string why;
  if (!LoadYaraLibrary(why)) GTEST_SKIP() << why;
  Sector mark{};
  const std::string text = "ARCHIVE-MARK";
  std::copy(text.begin(), text.end(), mark.begin() + 100);
  WriteSectorAt(disk, 5, mark);
  const std::string rules =
            "rule Mark { strings: $m = \"ARCHIVE-MARK\" condition: $m and tsvr_sector == \"track-zero\" }\n"
            "rule Record { meta: severity = \"note\" condition: tsvr_sector == \"mbr\" and uint16(510) == 0xAA55 }\n"
            "rule NotBootable { meta: severity = \"suspicious\" strings: $a = \"This is not a bootable disk\" "
            "condition: $a and tsvr_sector == \"sector0\" }\n";
  WriteFile(dir.File("mine.yar"), std::vector<uint8_t>(rules.begin(), rules.end()));
  const ProcessResult run =
      Scan({"--json", "--rules", dir.File("mine.yar"), "--extract", dir.File("x"), "--html", dir.File("p.html"), disk});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const std::vector<Json> records = ImageRecords(run.out);
  const Json& d = Record(records, disk);
  EXPECT_EQ(d["status"], "infected") << d;
  ASSERT_EQ(d["ruleMatches"].size(), 2u) << d;
  EXPECT_EQ(d["ruleMatches"][0]["rule"], "Record");
  EXPECT_EQ(d["ruleMatches"][0]["sector"], "sector0");
  EXPECT_EQ(d["ruleMatches"][1]["rule"], "Mark");
  EXPECT_EQ(d["ruleMatches"][1]["sector"], "sector5");
  const Json& p1 = Record(records, disk + "#p1");
  EXPECT_EQ(p1["status"], "suspicious") << p1;
  ASSERT_EQ(p1["ruleMatches"].size(), 1u) << p1;
  EXPECT_EQ(p1["ruleMatches"][0]["rule"], "NotBootable");
  EXPECT_EQ(ReadSectorAt(dir.File("x/disk.img.sector0.bin"), 0), ReadSectorAt(disk, 0));
  EXPECT_EQ(ReadSectorAt(dir.File("x/disk.img.sector5.bin"), 0), mark);
  // The page shows the sector the rule's string matched in.
  const std::vector<uint8_t> page = ReadFile(dir.File("p.html"));
  EXPECT_NE(std::string(page.begin(), page.end()).find("<h4>sector 5</h4>"), std::string::npos);
  EXPECT_EQ(ReadSectorAt(dir.File("x/disk.img.p1.sector0.bin"), 0), ReadSectorAt(disk, parts.at(1).start));
  EXPECT_EQ(ReadSectorAt(dir.File("x/disk.img.p5.sector0.bin"), 0), ReadSectorAt(disk, parts.at(5).start));
}

}  // namespace
}  // namespace tsvr::test
