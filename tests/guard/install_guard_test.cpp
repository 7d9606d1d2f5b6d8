// SPDX-License-Identifier: MIT
// The boot guard stage through whole runs: installation on the four formats, the
// directory search, no room, the questions, the write-protect prompt, the refresh.
#include "guard/install_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/bios_status.h"
#include "tests/guard/guard_expect.h"
#include "tests/support/scenario_expect.h"

namespace tsvr {
namespace {

using test::After;
using test::ChainLength;
using test::ChsText;
using test::DirEntryAt;
using test::DiskAccess;
using test::ExpectGuard;
using test::ExpectedLoader;
using test::Fat12Image;
using test::FakeDisk;
using test::Format;
using test::Guarded;
using test::InteractiveRunShows;
using test::Occurrences;
using test::Scenario;
using test::UnattendedRunShows;

constexpr uint16_t kDos622 = 0x1606, kDos710 = 0x0A07;

Sector Filled(uint8_t value) {
  Sector s;
  s.fill(value);
  return s;
}

std::vector<std::string> Range(const Fat12Image& image, int first, int count) {
  std::vector<std::string> out;
  for (int k = 0; k < count; ++k) out.push_back(ChsText(image, first + k));
  return out;
}

// The writes of an installation or refresh, in their order: the directory sector, file
// sectors 0..6, FAT copies 1 and 2, then what the boot sector takes.
std::vector<std::string> GuardWrites(const Fat12Image& image, int dirSector, int start,
                                     std::vector<std::string> last) {
  std::vector<std::string> w = {ChsText(image, dirSector)};
  for (const auto& part : {Range(image, start, 7), Range(image, 1, 2 * image.sectorsPerFat()), last})
    w.insert(w.end(), part.begin(), part.end());
  return w;
}

void FailAt(Scenario& s, const Fat12Image& image, int logical, int status, FakeDisk::On on,
            int times = -1) {
  const Chs c = image.ChsOf(logical);
  s.disk.Fault(c.cylinder, c.head, c.sector, status, on, times);
}

void PutRawEntry(Fat12Image& image, int slot, const std::vector<uint8_t>& entry) {
  std::memcpy(&image.bytes()[size_t(image.rootDirStart() * 512 + slot * 32)], entry.data(), 32);
}

constexpr const char* kInstallRoad =
    "Boot sector is not infected....\nInstall Tessivar driver? [y/n]\n"
    "Tessivar driver has been installed!\nRescanning...\nBoot sector is not infected....\n"
    "Processing of this disk is complete.\n";

TEST(InstallBootGuard, FreshInstallationOnEachFormat) {
  struct Case {
    Format format;
    uint16_t dosVersion;
  } cases[] = {{Format::K360, kDos622}, {Format::K720, kDos710}, {Format::M12, kDos622},
               {Format::M144, kDos710}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    Fat12Image image = Fat12Image::Make(c.format);
    const int n = ChainLength(image);
    // A file in cluster 2, one free cluster too few, a bad one: the guard goes to 5 on,
    // up to a cluster in use.
    image.PutDirEntry(0, "README  TXT", 0x20, 2, 100);
    image.SetFat(2, 0xFFF);
    image.MarkBad(4);
    image.SetFat(uint32_t(5 + n), 0xFFF);
    Scenario s;
    s.dos.version = c.dosVersion;
    EXPECT_TRUE(InteractiveRunShows(s, image.bytes(), "\ry\x1b", kInstallRoad));
    EXPECT_EQ(Occurrences(s.Text(), "Install Tessivar driver?"), 1u) << "no question on the rescan";
    EXPECT_EQ(s.console.ColorOf("Install Tessivar driver?"), color::kLightMagenta);
    EXPECT_EQ(s.console.ColorOf("Tessivar driver has been installed!"), color::kLightGreen);

    Fat12Image after = After(s, c.format);
    ExpectGuard(after, 1, 5, image.BootSector(), image.BootSector());
    EXPECT_EQ(after.GetFat(3), 0u);
    EXPECT_EQ(after.GetFat(4), 0xFF7u);
    EXPECT_EQ(after.GetFat(uint32_t(5 + n)), 0xFFFu);
    const int start = image.ClusterSector(5);
    const bool viaDos = c.dosVersion == kDos710;
    std::vector<std::string> last = {ChsText(image, start + 7)};
    if (!viaDos) last.push_back("0/0/1");
    // The loop's first pass reads and scans before the guard stage writes anything.
    EXPECT_EQ(s.disk.Sectors(DiskAccess::Write), GuardWrites(image, image.rootDirStart(), start, last));
    EXPECT_EQ(s.dos.dosWrites.size(), viaDos ? 1u : 0u);
  }
}

TEST(InstallBootGuard, GuardEntryAfterAFreeOneIsFoundAndTheFreeOneLeftAlone) {
  Fat12Image image = Guarded(Format::M144);
  const std::vector<uint8_t> guardEntry = DirEntryAt(image, 0);
  // A deleted entry, then free ones, then the guard's entry in the second directory sector.
  image.PutDirEntry(0, "\xE5OLDFILETXT", 0x20, 0, 0);
  PutRawEntry(image, 17, guardEntry);
  const std::vector<uint8_t> deleted = DirEntryAt(image, 0);
  Scenario s;
  EXPECT_TRUE(
      InteractiveRunShows(s, image.bytes(), "\rr\x1b", "Tessivar driver has been refreshed!\nRescanning..."));
  EXPECT_FALSE(s.Shows("Install Tessivar driver?"));
  Fat12Image after = After(s, Format::M144);
  EXPECT_EQ(DirEntryAt(after, 0), deleted);
  EXPECT_EQ(DirEntryAt(after, 17), guardEntry);
  const auto writes = s.disk.Sectors(DiskAccess::Write);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front(), ChsText(image, image.rootDirStart() + 1));
  EXPECT_EQ(std::ranges::count(writes, ChsText(image, image.rootDirStart())), 0);
}

TEST(InstallBootGuard, RefreshRewritesTheGuardAndKeepsTheSavedBootSector) {
  Fat12Image image = Guarded(Format::M144);
  const Sector original = Fat12Image::Make(Format::M144).BootSector();
  const int start = image.ClusterSector(2);
  // What a refresh mends: the state learnt at boot, a damaged resident sector, a broken
  // chain, an older loader. File sector 7 is the diskette's own and must stay.
  Sector first = image.Get(start);
  first[0x38] = 0;
  image.Put(start, first);
  image.Put(start + 3, Filled(0xEE));
  image.SetFat(9, 0);
  Sector boot = image.BootSector();
  std::memcpy(&boot[3], "OLDGUARD", 8);
  image.Put(0, boot);
  Sector saved = original;
  saved[300] ^= 0x5A;
  image.Put(start + 7, saved);
  const Sector dirSector = image.Get(image.rootDirStart());

  Scenario s;
  EXPECT_TRUE(InteractiveRunShows(s, image.bytes(), "\rr\x1b",
                                  "Tessivar driver found - Refresh, reMove, Ignore [r/m/i]\n"
                                  "Tessivar driver has been refreshed!\nRescanning...\n"
                                  "Boot sector is not infected....\nProcessing of this disk is complete.\n"));
  EXPECT_EQ(Occurrences(s.Text(), "Tessivar driver found"), 1u);
  EXPECT_EQ(s.console.ColorOf("Tessivar driver has been refreshed!"), color::kLightGreen);
  Fat12Image after = After(s, Format::M144);
  ExpectGuard(after, 0, 2, original, saved);
  EXPECT_EQ(after.Get(image.rootDirStart()), dirSector);
  EXPECT_EQ(s.disk.Sectors(DiskAccess::Write),
            GuardWrites(image, image.rootDirStart(), start, {"0/0/1"}));
}

// The loader copy on the diskette is not a boot sector (its write failed): the loader
// as built goes to the boot sector, through the boot sector write path, and file
// sector 7 stays.
TEST(InstallBootGuard, RefreshWithAnUnsoundLoaderCopyWritesTheLoaderAsBuilt) {
  Fat12Image image = Guarded(Format::M144);
  const Sector original = Fat12Image::Make(Format::M144).BootSector();
  const int start = image.ClusterSector(2);
  image.Put(start + 6, Sector{});
  Sector boot = image.BootSector();
  std::memcpy(&boot[3], "OLDGUARD", 8);
  image.Put(0, boot);
  Scenario s;
  s.dos.version = kDos710;
  // The loader copy is written, but cannot be read back.
  FailAt(s, image, start + 6, bios::kCrcError, FakeDisk::On::Read);
  EXPECT_TRUE(InteractiveRunShows(s, image.bytes(), "\rr\x1b", "Tessivar driver has been refreshed!"));
  Fat12Image after = After(s, Format::M144);
  EXPECT_EQ(after.BootSector(), ExpectedLoader(original, start));
  EXPECT_EQ(after.Get(start + 7), original);
  ASSERT_EQ(s.dos.dosWrites.size(), 1u);
  EXPECT_EQ(std::ranges::count(s.disk.Sectors(DiskAccess::Write), ChsText(image, start + 7)), 0);
}

TEST(InstallBootGuard, NoRoomLeavesTheDisketteAlone) {
  struct Case {
    Format format;
    uint32_t freeFrom, freeCount;  // the longest free run: one sector short of eight
  } cases[] = {{Format::M144, 100, 7}, {Format::K720, 50, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    Fat12Image image = Fat12Image::Make(c.format);
    const uint32_t clusters =
        uint32_t((image.totalSectors() - image.dataStart()) / image.sectorsPerCluster());
    for (uint32_t k = 2; k < clusters + 2; ++k) image.SetFat(k, k % 2 ? 0xFFF : 0xFF7);
    for (uint32_t k = 0; k < c.freeCount; ++k) image.SetFat(c.freeFrom + k, 0);
    image.SetFat(200, 0);
    Scenario s;
    EXPECT_TRUE(InteractiveRunShows(s, image.bytes(), "\r\x1b",
                                    "Boot sector is not infected....\nNo room to install Tessivar driver!\n"
                                    "Processing of this disk is complete.\n"));
    EXPECT_EQ(s.console.ColorOf("No room"), color::kYellow);
    EXPECT_EQ(s.disk.Count(DiskAccess::Write), 0);
  }
}

// An entry named like the guard's whose file would not lie in the data area: its
// first cluster is not followed over the system areas or off the diskette.
TEST(InstallBootGuard, GuardEntryOutsideTheDataAreaIsNotFollowed) {
  for (uint16_t first : {uint16_t(1), uint16_t(2845)}) {
    SCOPED_TRACE(first);
    Fat12Image image = Fat12Image::Make(Format::M144);
    image.PutDirEntry(0, "TESSIVARSYS", 0x07, first, 4096);
    Scenario s;
    EXPECT_TRUE(InteractiveRunShows(s, image.bytes(), "\r\x1b", "No room to install Tessivar driver!\n"));
    EXPECT_EQ(s.disk.Count(DiskAccess::Write), 0);
  }
}

// 104 entries take six and a half sectors: the seventh is searched, and the guard file
// starts behind it, not over it.
TEST(InstallBootGuard, DirectoryWithAPartlyUsedLastSector) {
  Fat12Image image = Fat12Image::Make(Format::M144);
  Sector boot = image.BootSector();
  boot[17] = 104;
  image.Put(0, boot);
  for (int slot = 0; slot < 100; ++slot)
    image.PutDirEntry(slot, "FILE" + std::to_string(1000 + slot) + "TXT", 0x20, 0, 0);
  Scenario s;
  EXPECT_TRUE(UnattendedRunShows(s, image.bytes(), "AVD", 0, "Tessivar driver has been installed!"));
  Fat12Image after = After(s, Format::M144);
  const int lastDirSector = 19 + 6, firstData = 26;
  EXPECT_EQ(std::string(&after.bytes()[size_t(lastDirSector * 512 + 4 * 32)],
                        &after.bytes()[size_t(lastDirSector * 512 + 4 * 32 + 11)]),
            "TESSIVARSYS");
  EXPECT_EQ(after.Get(firstData + 6), after.BootSector());
  EXPECT_EQ(after.BootSector(), ExpectedLoader(boot, firstData));
  EXPECT_EQ(after.Get(firstData + 7), boot);
}

TEST(InstallBootGuard, FullDirectoryIsReadWholeAndLeftSilently) {
  for (Format format : {Format::M144, Format::K360}) {
    SCOPED_TRACE(int(format));
    Fat12Image image = Fat12Image::Make(format);
    for (int slot = 0; slot < image.rootEntries(); ++slot) {
      const std::string number = std::to_string(1000 + slot);
      image.PutDirEntry(slot, "FILE" + number + "TXT", 0x20, 0, 0);
    }
    Scenario s;
    EXPECT_TRUE(
        InteractiveRunShows(s, image.bytes(), "\r\x1b",
                            "Boot sector is not infected....\nProcessing of this disk is complete.\n"));
    EXPECT_EQ(s.disk.Count(DiskAccess::Write), 0);
    const auto reads = s.disk.Sectors(DiskAccess::Read);
    const int sectors = image.rootEntries() / 16;  // 14 for 224 entries, 7 for 112
    for (const std::string& chs : Range(image, image.rootDirStart(), sectors))
      EXPECT_EQ(std::ranges::count(reads, chs), 1) << chs;
  }
}

// Write-protected (03h) or taken out (06h): the prompt, and a key writes again.
TEST(InstallBootGuard, WriteProtectPromptRetriesAfterAKey) {
  for (int status : {int(bios::kWriteProtected), int(bios::kDiskChanged)}) {
    SCOPED_TRACE(status);
    const Fat12Image image = Fat12Image::Make(Format::M144);
    Scenario s;
    FailAt(s, image, image.rootDirStart(), status, FakeDisk::On::Write, 1);
    EXPECT_TRUE(InteractiveRunShows(s, image.bytes(), "\ry \x1b",
                                    "Install Tessivar driver? [y/n]\nDisk is write protected or\n"
                                    "has been removed from the drive!\nPlease correct,\n"
                                    "then press any key to continue,\nor press ESC to abort .\n"
                                    "Tessivar driver has been installed!\n"));
    EXPECT_EQ(s.console.ColorOf("Disk is write protected or"), color::kLightRed);
    EXPECT_EQ(s.console.ColorOf("has been removed from the drive!"), color::kLightRed);
    EXPECT_EQ(s.console.ColorOf("Please correct,"), color::kWhite);
    EXPECT_EQ(s.console.ColorOf("or press ESC to abort ."), color::kWhite);
    ExpectGuard(After(s, Format::M144), 0, 2, image.BootSector(), image.BootSector());
  }
}

TEST(InstallBootGuard, EscAtTheWriteProtectPromptWritesNothing) {
  const Fat12Image image = Fat12Image::Make(Format::M144);
  Scenario s;
  s.disk.Insert(0, image.bytes()).writeProtected_ = true;
  s.keys.Type("\ry\x1b\x1b");
  EXPECT_EQ(s.Run(), 1);
  EXPECT_TRUE(s.Shows("or press ESC to abort .\nDriver installation aborted!\nRescanning...\n"
                      "Boot sector is not infected....\nProcessing of this disk is complete.\n"))
      << s.Text();
  EXPECT_EQ(s.console.ColorOf("Driver installation aborted!"), color::kYellow);
  EXPECT_EQ(s.disk.Image(), image.bytes());
  EXPECT_EQ(s.disk.Count(DiskAccess::Write), 1);
}

TEST(InstallBootGuard, UnattendedInstallsThenRefreshesWithoutAQuestion) {
  Scenario first;
  EXPECT_TRUE(UnattendedRunShows(first, Fat12Image::Make(Format::K720).bytes(), "AVD", 0,
                                 "Tessivar driver has been installed!\nRescanning...\n"));
  EXPECT_FALSE(first.Shows("[y/n]"));
  Scenario second;
  EXPECT_TRUE(UnattendedRunShows(second, first.disk.Image(), "AVD", 0,
                                 "Tessivar driver has been refreshed!\nRescanning...\n"));
  EXPECT_FALSE(second.Shows("[r/m/i]"));
  const Sector original = Fat12Image::Make(Format::K720).BootSector();
  ExpectGuard(After(second, Format::K720), 0, 2, original, original);
}

TEST(InstallBootGuard, ParameterBlockWithoutTheFat12TypeGetsTheFixedUpOne) {
  Fat12Image image = Fat12Image::Make(Format::M144);
  Sector boot = image.BootSector();
  boot[28] = 5;   // hidden sectors
  boot[33] = 7;   // 32-bit total
  boot[38] = 0;   // no extended signature
  std::memcpy(&boot[54], "        ", 8);
  image.Put(0, boot);
  Scenario s;
  s.disk.Insert(0, image.bytes());
  EXPECT_EQ(s.Run("AVD"), 0);
  Fat12Image after = After(s, Format::M144);
  Sector expected = ExpectedLoader(boot, 33);
  const uint8_t extension[] = {0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x20, 0x29, 0, 0, 0, 0};
  std::memcpy(&expected[28], extension, sizeof extension);
  std::memcpy(&expected[43], "           FAT12   ", 19);
  EXPECT_EQ(after.BootSector(), expected);
  EXPECT_EQ(after.Get(33 + 6), expected);
  EXPECT_EQ(after.Get(33 + 7), boot) << "the diskette's own boot sector is kept as it was";
}

TEST(InstallBootGuard, ClustersOfFourSectorsAreRefusedBeforeAnythingIsWritten) {
  Fat12Image image = Fat12Image::Make(Format::M144);
  Sector boot = image.BootSector();
  boot[13] = 4;
  image.Put(0, boot);
  Scenario s;
  EXPECT_TRUE(InteractiveRunShows(s, image.bytes(), "\r\x1b",
                                  "Boot sector is not infected....\n"
                                  "Tessivar driver cannot be installed on this disk!\n"
                                  "Processing of this disk is complete.\n"));
  EXPECT_EQ(s.console.ColorOf("cannot be installed"), color::kYellow);
  EXPECT_EQ(s.disk.Count(DiskAccess::Write), 0);
}

// The former boot sector could not be kept in file sector 7: the loader is not
// installed, and the guard file goes again, so that no later refresh puts a loader
// over the only boot sector the diskette has.
TEST(InstallBootGuard, FailedInstallationTakesItsEntryAndChainBackOff) {
  const Fat12Image image = Fat12Image::Make(Format::M144);
  Scenario s;
  FailAt(s, image, 33 + 7, bios::kCrcError, FakeDisk::On::Write);
  EXPECT_TRUE(InteractiveRunShows(s, image.bytes(), "\ry\x1b",
                                  "Error: Uncorrectable CRC or ECC Error  at CHS  1 , 0 , 5 \n"
                                  "Tessivar driver has not been installed!\nRescanning...\n"));
  EXPECT_EQ(s.console.ColorOf("has not been installed!"), color::kLightRed);
  Fat12Image after = After(s, Format::M144);
  EXPECT_EQ(after.BootSector(), image.BootSector());
  EXPECT_EQ(DirEntryAt(after, 0)[0], 0xE5);
  for (uint32_t c = 2; c < 10; ++c) EXPECT_EQ(after.GetFat(c, 1) | after.GetFat(c, 2), 0u) << c;
}

// A directory sector that cannot be read, or the directory write failing, ends the
// stage before anything else is written.
TEST(InstallBootGuard, UnusableDirectoryEndsTheStage) {
  struct Case {
    const char* what;
    FakeDisk::On on;
    const char* keys;
  } cases[] = {{"read", FakeDisk::On::Read, "\r\x1b"}, {"write", FakeDisk::On::Write, "\ry\x1b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Fat12Image image = Fat12Image::Make(Format::M144);
    Scenario s;
    FailAt(s, image, image.rootDirStart(), bios::kCrcError, c.on);
    EXPECT_TRUE(InteractiveRunShows(s, image.bytes(), c.keys,
                                    "Error: Uncorrectable CRC or ECC Error  at CHS  0 , 1 , 2 \n"
                                    "Driver installation aborted!\n"));
    EXPECT_EQ(s.disk.Image(), image.bytes());
    for (const std::string& chs : s.disk.Sectors(DiskAccess::Write)) EXPECT_EQ(chs, "0/1/2");
  }
}

TEST(InstallBootGuard, UnreadableFatSectorEndsTheStageBeforeTheQuestion) {
  // A FAT sector read as zeros would pass for free clusters and be written back.
  for (int copy : {1, 2}) {
    SCOPED_TRACE(copy);
    const Fat12Image image = Fat12Image::Make(Format::M144);
    Scenario s;
    FailAt(s, image, copy == 1 ? 3 : 12, bios::kCrcError, FakeDisk::On::Read);
    EXPECT_TRUE(InteractiveRunShows(s, image.bytes(), "\r\x1b", "Driver installation aborted!\n"));
    EXPECT_FALSE(s.Shows("Install Tessivar driver?"));
    EXPECT_EQ(s.disk.Count(DiskAccess::Write), 0);
  }
}

TEST(InstallBootGuard, AFailedGuardFileWriteKeepsTheBootSector) {
  // A loader copy that never reached the diskette would be read back as the boot sector.
  const Fat12Image image = Fat12Image::Make(Format::M144);
  for (int sector : {0, 6}) {
    SCOPED_TRACE(sector);
    Scenario s;
    FailAt(s, image, image.ClusterSector(2) + sector, bios::kCrcError, FakeDisk::On::Write);
    EXPECT_TRUE(InteractiveRunShows(s, image.bytes(), "\ry\x1b", "Tessivar driver has not been installed!"));
    EXPECT_FALSE(s.Shows("has been installed!"));
    Fat12Image after = After(s, Format::M144);
    EXPECT_EQ(after.BootSector(), image.BootSector());
    EXPECT_EQ(after.GetFat(2), 0u);  // the chain is taken back
  }
  Fat12Image guarded = Guarded(Format::M144);
  Scenario r;
  FailAt(r, guarded, guarded.ClusterSector(2) + 3, bios::kCrcError, FakeDisk::On::Write);
  EXPECT_TRUE(InteractiveRunShows(r, guarded.bytes(), "\rr\x1b", "Tessivar driver has not been refreshed!"));
  EXPECT_EQ(After(r, Format::M144).BootSector(), guarded.BootSector());
}

}  // namespace
}  // namespace tsvr
