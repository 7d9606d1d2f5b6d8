// SPDX-License-Identifier: MIT
// Judging a hard disk's sectors: a signature is an infection everywhere; heuristic
// flags make boot code suspicious, unless the code is known, and mean nothing on data;
// --strict judges as the disinfector does. Tessivar's own record scans clean.
#include "triage/harddisk/judge_sector.h"

#include <gtest/gtest.h>

#include "scan/known_boot_code.h"
#include "support/fat12_fixture.h"
#include "tests/support/process.h"
#include "tests/triage/harddisk/hard_disk_fixture.h"
#include "triage/harddisk/clean_mbr.h"

namespace tsvr::test {
namespace {

// Boot code that only the heuristics take for a virus: no jump first (flag Be).
Sector FlaggedCode() {
  Sector s{};
  const uint8_t code[] = {0xFA, 0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xCD, 0x13, 0xCD, 0x19};
  std::copy(std::begin(code), std::end(code), s.begin());
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

struct Judged {
  const char* name;
  Sector sector;
  SectorKind kind;
  bool strict;
  HardDiskVerdict verdict;
  const char* knownCode;
};

TEST(JudgeSector, SignaturesInfectHeuristicsMakeCodeSuspiciousAndDataNothing) {
  const Sector flagged = FlaggedCode(), infected = Infect(flagged, kStonedNoInt);
  const Sector clean = CleanMbrFor(flagged), cleanInfected = Infect(clean, kNyb);
  const Judged cases[] = {
      {"a signature in an MBR", infected, SectorKind::MasterBootRecord, false, HardDiskVerdict::Infected, ""},
      {"a signature in data", infected, SectorKind::Data, false, HardDiskVerdict::Infected, ""},
      {"flags on an MBR", flagged, SectorKind::MasterBootRecord, false, HardDiskVerdict::Suspicious, ""},
      {"flags on a boot sector", flagged, SectorKind::BootSector, false, HardDiskVerdict::Suspicious, ""},
      {"flags on data", flagged, SectorKind::Data, false, HardDiskVerdict::Clean, ""},
      {"flags on an MBR, strict", flagged, SectorKind::MasterBootRecord, true, HardDiskVerdict::Infected, ""},
      {"flags on data, strict", flagged, SectorKind::Data, true, HardDiskVerdict::Clean, ""},
      {"Tessivar's MBR", clean, SectorKind::MasterBootRecord, true, HardDiskVerdict::Clean, kCleanMbrName},
      {"Tessivar's MBR with a signature", cleanInfected, SectorKind::MasterBootRecord, false,
       HardDiskVerdict::Infected, ""},
  };
  for (const Judged& c : cases) {
    const SectorJudgement j = JudgeSector(c.sector, c.kind, c.strict);
    EXPECT_EQ(j.verdict, c.verdict) << c.name << " [" << j.scan.flagsText << "]";
    EXPECT_EQ(j.knownCode, c.knownCode) << c.name;
  }
  EXPECT_EQ(JudgeSector(infected, SectorKind::Data, false).virus, "Stoned_NoInt");
}

TEST(JudgeSector, TessivarsMasterBootRecordScansCleanOnItsOwnWhateverTableItCarries) {
  EXPECT_EQ(ScanBootSector(CleanMbrImage()).verdict, verdict::kClean) << ScanBootSector(CleanMbrImage()).flagsText;
  EXPECT_EQ(ScanBootSector(CleanMbrImage()).entryTarget, 0x3E + 0);
  // A table whose numbers hold CD 13 and CD 21 gives the scan interrupt calls; the
  // code is still known.
  Sector tabled = CleanMbrFor(FlaggedCode());
  tabled[0x1C6] = 0xCD, tabled[0x1C7] = 0x21, tabled[0x1CA] = 0xCD, tabled[0x1CB] = 0x21;
  EXPECT_EQ(ScanBootSector(tabled).verdict, verdict::kInfected);
  const SectorJudgement j = JudgeSector(tabled, SectorKind::MasterBootRecord, false);
  EXPECT_EQ(j.verdict, HardDiskVerdict::Clean);
  EXPECT_EQ(j.knownCode, kCleanMbrName);
}

// The code of the tools that write master boot records, as they write it on a disk
// partitioned by sfdisk: named and clean once the table of known code holds them;
// until then the plumbing holds, whatever the table says.
TEST(JudgeSector, MasterBootRecordsOfFreeToolsAreJudgedByTheKnownCodeOfHardDisks) {
  for (const char* tool : {"sfdisk", "install-mbr"})
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  TempDir dir;
  const std::string disk = dir.File("disk.img");
  ASSERT_TRUE(MakeDisk(disk, 32 << 20, {",,6,*"}, {}));
  std::vector<std::pair<std::string, Sector>> mbrs;
  ASSERT_EQ(Shell("install-mbr '" + disk + "'"), 0);
  mbrs.emplace_back("install-mbr", ReadSectorAt(disk, 0));
  if (access(kSyslinuxMbr, R_OK) == 0) {
    ASSERT_EQ(Shell(std::string("dd if=") + kSyslinuxMbr + " of='" + disk + "' bs=440 count=1 conv=notrunc status=none"), 0);
    mbrs.emplace_back("syslinux mbr.bin", ReadSectorAt(disk, 0));
  }
  for (const auto& [tool, mbr] : mbrs) {
    const std::string known(KnownMasterBootCode(mbr));
    const SectorJudgement j = JudgeSector(mbr, SectorKind::MasterBootRecord, false);
    EXPECT_EQ(j.knownCode, known) << tool;
    if (!known.empty())
      EXPECT_EQ(j.verdict, HardDiskVerdict::Clean) << tool;
    else
      EXPECT_EQ(j.verdict, j.scan.verdict ? HardDiskVerdict::Suspicious : HardDiskVerdict::Clean) << tool;
    EXPECT_EQ(JudgeSector(Infect(mbr, kMonkeyA), SectorKind::MasterBootRecord, false).verdict,
              HardDiskVerdict::Infected)
        << tool;
  }
}

TEST(JudgeSector, FatBootSectorsUseTheKnownBootCodeOfDiskettes) {
  if (!Have("mkfs.fat")) GTEST_SKIP() << "mkfs.fat is not installed";
  TempDir dir;
  const std::string disk = dir.File("disk.img");
  ASSERT_TRUE(MakeDisk(disk, 32 << 20, {",,6,*"}, {{1, 16}}));
  const Sector boot = ReadSectorAt(disk, Partitions(disk).at(1).start);
  const SectorJudgement j = JudgeSector(boot, SectorKind::BootSector, false);
  EXPECT_EQ(j.knownCode, KnownBootCode(boot));
  EXPECT_EQ(j.knownCode, "mkfs.fat 4.2");
  EXPECT_EQ(j.verdict, HardDiskVerdict::Clean);
  EXPECT_EQ(JudgeSector(Infect(boot, kFormA), SectorKind::BootSector, false).virus, "Form.A");
}

}  // namespace
}  // namespace tsvr::test
