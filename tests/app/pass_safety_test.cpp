// SPDX-License-Identifier: MIT
// What the rest of a pass works from once the boot sector was written: the original put
// back (not the virus's sector), a diskette changed at the repair write, and the ended
// input of an unattended run.
#include <gtest/gtest.h>

#include <cstring>

#include "disk/boot_sector.h"
#include "support/fat12_fixture.h"
#include "support/scenario.h"
#include "tests/support/scenario_expect.h"

namespace tsvr {
namespace {

using test::Fat12Image;
using test::Format;
using test::Scenario;
using test::SectorOf;
using test::UnattendedRunShows;

constexpr int kFormA = 17;

void PutSector(std::vector<uint8_t>& bytes, int logical, const Sector& s) {
  std::memcpy(&bytes[size_t(logical) * 512], s.data(), 512);
}

// The first cluster of the guard file's entry in the root directory at `first`, or 0.
int GuardFirstCluster(const std::vector<uint8_t>& bytes, int first, int sectors) {
  for (int k = first; k < first + sectors; ++k)
    for (int e = 0; e < 512; e += 32)
      if (std::memcmp(&bytes[size_t(k) * 512 + size_t(e)], "TESSIVARSYS", 11) == 0)
        return Read16(&bytes[size_t(k) * 512 + size_t(e) + 26]);
  return 0;
}

// A 2.88 MB diskette: two sectors a cluster, 240 root entries, 36 sectors a track.
std::vector<uint8_t> ExtraDensity() {
  Fat12Image base = Fat12Image::Make(Format::M144);
  std::vector<uint8_t> bytes = base.bytes();
  bytes.resize(2880 * 1024, 0);
  Sector boot = base.BootSector();
  boot[13] = 2;
  Write16(&boot[17], 240);
  Write16(&boot[19], 5760);
  Write16(&boot[24], 36);
  PutSector(bytes, 0, boot);
  return bytes;
}

TEST(PassAfterPutBack, TheBootGuardIsBuiltFromTheOriginalNotTheVirusSector) {
  // The virus's copy says 112 root entries: its layout puts the data area at sector 26,
  // inside the original's root directory (19 to 32).
  Fat12Image image = Fat12Image::Make(Format::M144);
  const Sector original = image.BootSector();
  Sector virus = test::Infect(original, kFormA);
  Write16(&virus[17], 112);
  image.Put(0, virus);
  image.Put(25, original);
  Scenario s;
  ASSERT_TRUE(UnattendedRunShows(s, image.bytes(), "AVD", 0,
                                 "Original boot sector found.\nVirus has been removed!\n"
                                 "Tessivar driver has been installed!\n"));
  const std::vector<uint8_t>& after = s.disk.Image();
  const Sector loader = SectorOf(after, 0);
  EXPECT_TRUE(std::equal(&loader[11], &loader[62], &original[11])) << "the original's block";
  const int firstCluster = GuardFirstCluster(after, 19, 14);
  ASSERT_GE(firstCluster, 2);
  const int guardStart = 33 + firstCluster - 2;  // the original's data area
  EXPECT_EQ(Read16(&loader[62]), guardStart);
  EXPECT_EQ(SectorOf(after, guardStart + 7), original);
  for (int k = 20; k <= 32; ++k) EXPECT_EQ(SectorOf(after, k), Sector{}) << "root sector " << k;
}

TEST(PassAfterPutBack, AnOriginalOfAnotherFormatThanTheVirusSectorSaid) {
  // The virus's sector (no bytes per sector: damaged, its format taken from the drive)
  // over a 2.88 MB original (36 sectors a track, as the drive has): the pass goes on with
  // the original's class and layout, and the guard goes where that layout has its data
  // area, not the 1.44 MB one.
  std::vector<uint8_t> bytes = ExtraDensity();
  const Sector original = SectorOf(bytes, 0);
  Sector virus = test::Infect(original, kFormA);
  Write16(&virus[11], 0);
  PutSector(bytes, 0, virus);
  PutSector(bytes, 17, original);  // in FAT copy 2
  Scenario s;
  ASSERT_TRUE(UnattendedRunShows(s, bytes, "AVD", 0,
                                 "Original boot sector found.\nVirus has been removed!\n"
                                 "Tessivar driver has been installed!\n"));
  EXPECT_EQ(s.disinfector->run().disk.diskClass, 1);
  const std::vector<uint8_t>& after = s.disk.Image();
  const Sector loader = SectorOf(after, 0);
  EXPECT_TRUE(std::equal(&loader[11], &loader[62], &original[11])) << "the original's block";
  const int firstCluster = GuardFirstCluster(after, 19, 15);
  ASSERT_GE(firstCluster, 2);
  const int guardStart = 34 + 2 * (firstCluster - 2);  // 240 entries: data from 34
  EXPECT_EQ(Read16(&loader[62]), guardStart);
  EXPECT_EQ(SectorOf(after, guardStart + 7), original);
  EXPECT_EQ(SectorOf(after, 17), Sector{}) << "the virus's copy, wiped";
}

TEST(PassAfterPutBack, AVirusSectorOfAnotherClassThanTheOriginal) {
  // A sound original of an unusual layout (two sectors a cluster, 112 root entries: data
  // from sector 26) under a damaged virus's sector (no bytes per sector), which the FAT
  // copies make a standard 1.44 MB diskette (one sector a cluster, data from 33).
  Fat12Image image = Fat12Image::Make(Format::M144);
  Sector original = image.BootSector();
  original[13] = 2;
  Write16(&original[17], 112);
  Sector virus = test::Infect(original, kFormA);
  Write16(&virus[11], 0);
  image.Put(0, virus);
  image.Put(25, original);  // the last sector of the original's root directory
  Scenario s;
  ASSERT_TRUE(UnattendedRunShows(s, image.bytes(), "AVD", 0,
                                 "Boot sector is infected or corrupted! Flags: [Virus: Form.A]\n"));
  ASSERT_TRUE(s.Shows("Virus has been removed!\nTessivar driver has been installed!\n"))
      << s.Text();
  const std::vector<uint8_t>& after = s.disk.Image();
  const Sector loader = SectorOf(after, 0);
  EXPECT_TRUE(std::equal(&loader[11], &loader[62], &original[11]));
  const int firstCluster = GuardFirstCluster(after, 19, 7);
  ASSERT_GE(firstCluster, 2);
  const int guardStart = 26 + (firstCluster - 2) * 2;
  EXPECT_EQ(Read16(&loader[62]), guardStart);
  EXPECT_EQ(SectorOf(after, guardStart + 7), original);
  // Four clusters of two sectors are chained, in both copies, and no more.
  Fat12Image cured = image;
  cured.bytes() = after;
  for (int copy = 1; copy <= 2; ++copy) {
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(cured.GetFat(uint32_t(firstCluster + k), copy),
                k == 3 ? 0xFFFu : uint32_t(firstCluster + k + 1));
    EXPECT_EQ(cured.GetFat(uint32_t(firstCluster + 4), copy), 0u);
  }
}

TEST(PassAfterPutBack, ADisketteChangedAtTheRepairWriteIsScannedAgainFirst) {
  // Where the repair write comes among the transfers of the pass.
  auto repairWrite = [] {
    Scenario dry;
    dry.disk.Insert(0, test::Unsigned(Format::M144).bytes());
    dry.keys.Type("\ry");
    dry.Run();
    int n = 0;
    for (const test::DiskAccess& t : dry.disk.log()) {
      if (t.op == test::DiskAccess::Reset) continue;
      ++n;
      if (t.op == test::DiskAccess::Write) return n;
    }
    return -1;
  };
  Scenario s;
  s.disk.Insert(0, test::Unsigned(Format::M144).bytes());
  s.disk.ChangeAtTransfer(repairWrite());
  s.keys.Type("\ry");
  EXPECT_EQ(s.Run(), 1);  // the keys ran out at the second repair question
  const std::string text = s.Text();
  const size_t removed = text.find("Attempt repair? [y/n]\nDisk was removed. Restarting scan....\n");
  ASSERT_NE(removed, std::string::npos) << text;
  EXPECT_NE(text.find("Boot sector is corrupted! Attempt repair?", removed + 30), std::string::npos)
      << text;
  EXPECT_FALSE(s.Shows("Install Tessivar driver?")) << text;
  EXPECT_EQ(text.find("Please insert disk"), text.rfind("Please insert disk")) << text;
}

TEST(UnattendedEndOfInput, DeclinesSoThatTheExitCodeTellsTheOutcome) {
  Fat12Image infected = Fat12Image::Make(Format::M144);
  infected.Put(0, test::Infect(infected.BootSector(), kFormA));
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    bool writeProtected;
    int code;
    const char* shown;
  } cases[] = {
      {"repair question", test::Unsigned(Format::M144).bytes(), false, 5,
       "Attempt repair? [y/n]\nDisk not repaired!\n"},
      {"write-protect prompt", infected.bytes(), true, 2,
       "or press ESC to abort disinfection.\nDisinfection aborted!\nWarning! Virus not removed.\n"},
  };
  for (const Case& c : cases) {
    Scenario s;
    s.disk.Insert(0, c.image).writeProtected_ = c.writeProtected;
    EXPECT_EQ(s.Run("AVD"), c.code) << c.what << "\n" << s.Text();
    EXPECT_TRUE(s.Shows(c.shown)) << c.what << "\n" << s.Text();
    ASSERT_EQ(s.console.errors.size(), 1u) << c.what;
    EXPECT_EQ(s.console.errors[0], "end of input while waiting for a key: answered as ESC");
    EXPECT_EQ(s.disk.Image(), c.image) << c.what;
  }
}

TEST(UnattendedExitCodes, CorruptedSystemAreasWithoutADiskErrorEndWithFive) {
  // A 1.44 MB diskette, so that every probe of the format recognition reads a sector
  // that exists: no error line, and the 5 is not turned into a 4.
  Fat12Image image = test::Unsigned(Format::M144);
  image.SetFat(0, 0);
  Scenario s;
  EXPECT_TRUE(UnattendedRunShows(s, image.bytes(), "AVD", 5,
                                 "Boot sector is not infected....\n"
                                 "Warning! System areas of this disk are corrupted.\n"));
  EXPECT_FALSE(s.Shows("Error:")) << s.Text();
  EXPECT_EQ(s.disk.Image(), image.bytes());
}

}  // namespace
}  // namespace tsvr
