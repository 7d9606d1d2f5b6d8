// SPDX-License-Identifier: MIT
// The one judgement of boot code: the loader first, whatever its stored fields hold;
// known code infected only by a signature; any other code as the scan finds it.
#include "guard/judge_boot_code.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "disk/boot_sector.h"
#include "disk/fat12.h"
#include "guard/guard_file.h"
#include "scan/known_boot_code.h"
#include "scan/virus_table.h"
#include "support/fat12_fixture.h"
#include "tests/guard/guard_expect.h"
#include "platform/memory_medium.h"
#include "tests/support/process.h"
#include "tests/support/scenario_expect.h"
#include "triage/triage_image.h"

namespace tsvr {
namespace {

using test::Fat12Image;
using test::Format;

// The sector and the four zero bytes the diskette loop scans behind it.
std::array<uint8_t, 516> Text(const Sector& s) {
  std::array<uint8_t, 516> text{};
  std::memcpy(text.data(), s.data(), 512);
  return text;
}

// The loader as the installer writes it with the guard file from `cluster` on.
Sector LoaderAt(const Sector& boot, uint32_t cluster) {
  GuardImage image = AssembleGuardImage(boot);
  SetGuardStartSector(image, GuardStartSector(boot, cluster));
  return image[6];
}

// The guard start sector is stored at offset 62, before three zero bytes: 154 (9Ah) and
// 234 (EAh) read as a far call or far jump to 0000:0000, which the heuristics flag.
TEST(JudgeBootCode, TheLoaderAtEveryStartSectorOnEveryFormatIsTheLoader) {
  for (const Format format : test::kEveryFormat) {
    SCOPED_TRACE(int(format));
    const Fat12Image disk = Fat12Image::Make(format);
    const Sector boot = disk.BootSector();
    const int clusters = (disk.totalSectors() - disk.dataStart()) / disk.sectorsPerCluster();
    const int guardClusters = test::ChainLength(disk);
    int flaggedByTheScan = 0;
    for (uint32_t c = 2; c + guardClusters - 1 <= uint32_t(clusters) + 1; ++c) {
      const auto text = Text(LoaderAt(boot, c));
      const BootCodeJudgement j = JudgeBootCode(text);
      ASSERT_EQ(j.code, BootCode::Loader) << "cluster " << c;
      ASSERT_EQ(j.verdict, verdict::kClean) << "cluster " << c;
      flaggedByTheScan += ScanBootSector(text).verdict == verdict::kInfected;
    }
    if (disk.totalSectors() > 234 + guardClusters * disk.sectorsPerCluster())
      EXPECT_GT(flaggedByTheScan, 0) << "the scan alone flags some start sectors";
  }
}

// Known code as the real tools write it: clean whatever the heuristics make of it (a
// volume serial holding CD 21 reads as an interrupt call); a signature in the bytes the
// comparison leaves out (the OEM name and parameter block) infects it.
TEST(JudgeBootCode, KnownCodeIsInfectedOnlyByASignature) {
  if (test::Shell("command -v mkfs.fat >/dev/null 2>&1") != 0) GTEST_SKIP() << "mkfs.fat is not installed";
  test::TempDir dir;
  const auto& form = InitVirusTable()[16];
  const bool syslinux = test::Shell("command -v syslinux >/dev/null 2>&1") == 0;
  const std::vector<std::string> makes = {
      "mkfs.fat -C -i 0021CD00 IMG 1440", "mkfs.fat -C IMG 720",
      syslinux ? "mkfs.fat -C IMG 1440 && syslinux --install IMG" : ""};
  int n = 0;
  for (const std::string& make : makes) {
    if (make.empty()) continue;
    SCOPED_TRACE(make);
    const std::string img = dir.File("known" + std::to_string(n++) + ".img");
    std::string command = make;
    for (size_t at; (at = command.find("IMG")) != std::string::npos;) command.replace(at, 3, "'" + img + "'");
    ASSERT_EQ(test::Shell(command + " >/dev/null 2>&1"), 0);
    const std::vector<uint8_t> bytes = test::ReadFile(img);
    Sector s{};
    std::memcpy(s.data(), bytes.data(), 512);
    const BootCodeJudgement j = JudgeBootCode(Text(s));
    ASSERT_EQ(j.code, BootCode::Known);
    EXPECT_EQ(j.knownName, KnownBootCode(s));
    EXPECT_EQ(j.verdict, verdict::kClean);
    EXPECT_EQ(j.FlagsSetAside(), j.scan.flags != 0);
    std::memcpy(&s[3], form.signature.data(), 8);
    const BootCodeJudgement infected = JudgeBootCode(Text(s));
    EXPECT_EQ(infected.code, BootCode::Known);
    EXPECT_EQ(infected.verdict, verdict::kInfected);
    EXPECT_EQ(infected.scan.flagsText, "Virus: Form.A");
  }
}

TEST(JudgeBootCode, OtherCodeGetsTheScansVerdict) {
  const Sector clean = Fat12Image::Make(Format::M144).BootSector();
  const BootCodeJudgement j = JudgeBootCode(Text(clean));
  EXPECT_EQ(j.code, BootCode::Other);
  EXPECT_EQ(j.verdict, verdict::kClean);
  const BootCodeJudgement infected = JudgeBootCode(Text(test::Infect(clean, 17)));
  EXPECT_EQ(infected.code, BootCode::Other);
  EXPECT_EQ(infected.verdict, verdict::kInfected);
}

// The installer choosing those start sectors: the rescan after the installation, and a
// triage of the guarded diskette, call it guarded and clean.
TEST(JudgeBootCode, AGuardInstalledWhereItsStartSectorReadsAsAFarJumpScansClean) {
  for (const int start : {154, 234}) {
    SCOPED_TRACE(start);
    Fat12Image image = Fat12Image::Make(Format::M144);
    const uint32_t first = uint32_t(start - image.dataStart() + 2);
    for (uint32_t c = 2; c < first; ++c) image.SetFat(c, c + 1 == first ? 0xFFF : c + 1);
    image.PutDirEntry(0, "BIG     DAT", 0x20, 2, (first - 2) * 512);
    test::Scenario s;
    ASSERT_TRUE(test::UnattendedRunShows(s, image.bytes(), "AVD", 0,
                                         "Tessivar driver has been installed!\nRescanning...\n"
                                         "Boot sector is not infected....\nProcessing of this disk is complete.\n"));
    const Sector loader = test::SectorOf(s.disk.Image(), 0);
    EXPECT_EQ(Read16(&loader[62]), start);
    EXPECT_EQ(ScanBootSector(Text(loader)).verdict, verdict::kInfected) << "the heuristics alone";
    MemberDiskette d;
    d.name = "guarded.img";
    d.medium = std::make_unique<MemoryMedium>(s.disk.Image(), tsvr::Geometry{80, 2, 18});
    const ImageReport r = TriageDiskette(d, {}, true, "");
    EXPECT_FALSE(r.infected());
    EXPECT_TRUE(r.guardLoader && r.guardFile);
  }
}

}  // namespace
}  // namespace tsvr
