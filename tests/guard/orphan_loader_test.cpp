// SPDX-License-Identifier: MIT
// Installing on a diskette whose boot sector is already the loader but whose guard file
// DOS deleted: the loader must never become the saved boot sector. The old file's
// clusters give the original back when they still hold it; otherwise the generic boot
// sector is kept.
#include "guard/install_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "cure/generic_boot_sector.h"
#include "disk/bytes.h"
#include "guard/guard_file.h"
#include "platform/bios_status.h"
#include "tests/guard/guard_expect.h"
#include "tests/support/scenario_expect.h"

namespace tsvr {
namespace {

using test::After;
using test::DiskAccess;
using test::ExpectGuard;
using test::Fat12Image;
using test::Format;
using test::Guarded;
using test::InteractiveRunShows;
using test::Scenario;
using test::SectorOf;
using test::UnattendedRunShows;

constexpr int kStart = 33;  // cluster 2 of a 1.44 MB diskette
constexpr const char* kOrphan = "Boot sector is a Tessivar loader without its driver file!\n";
constexpr const char* kFound = "Original boot sector found in the old driver file.\n";
constexpr const char* kLost =
    "Original boot sector not found!\nThe generic boot sector will be saved in its place.\n";

// The guarded diskette after `mattrib -r -s -h` and `mdel` of the guard file: the entry
// deleted, the chain freed, the clusters' contents and the loader left as they were.
Fat12Image Orphaned(const std::function<void(Fat12Image&)>& change = {}) {
  Fat12Image image = Guarded(Format::M144);
  std::vector<uint8_t>& b = image.bytes();
  b[size_t(image.rootDirStart() * 512)] = 0xE5;
  for (uint32_t c = 2; c < 10; ++c) image.SetFat(c, 0);
  if (change) change(image);
  return image;
}

Sector Original() { return Fat12Image::Make(Format::M144).BootSector(); }

Sector GenericFor(const Sector& loader) {
  Sector s;
  std::ranges::copy(GenericBootSector(), s.begin());
  std::memcpy(&s[11], &loader[11], 51);
  return s;
}

TEST(OrphanLoader, OriginalInTheOldClustersIsKeptByteForByte) {
  // A guard file deleted and a file written after it elsewhere: the old clusters are
  // still free and whole.
  const Fat12Image image = Orphaned([](Fat12Image& i) {
    i.PutDirEntry(1, "NOTES   TXT", 0x20, 20, 10);
    i.SetFat(20, 0xFFF);
  });
  Scenario s;
  EXPECT_TRUE(
      InteractiveRunShows(s, image.bytes(), "\ry\x1b",
                          std::string("Boot sector is not infected....\n") + kOrphan + kFound +
                              "Install Tessivar driver? [y/n]\nTessivar driver has been installed!\n"));
  EXPECT_EQ(s.console.ColorOf("without its driver file!"), color::kYellow);
  ExpectGuard(After(s, Format::M144), 0, 2, Original(), Original());
}

// The loader in the boot sector pointing at another guard start.
std::function<void(Fat12Image&)> GuardStartAt(uint16_t start) {
  return [start](Fat12Image& i) {
    Sector boot = i.BootSector();
    Write16(&boot[62], start);
    i.Put(0, boot);
  };
}

// What the old clusters hold no longer passes for this diskette's own boot sector.
TEST(OrphanLoader, WithoutASoundOriginalTheGenericBootSectorIsSaved) {
  struct Case {
    const char* what;
    std::function<void(Fat12Image&)> change;
  } cases[] = {
      {"a file's data", [](Fat12Image& i) { i.Put(kStart + 7, Sector{}); }},
      // A diskette left by an installation that kept the loader as the original.
      {"the loader itself", [](Fat12Image& i) { i.Put(kStart + 7, i.BootSector()); }},
      {"another format's boot sector",
       [](Fat12Image& i) { i.Put(kStart + 7, Fat12Image::Make(Format::K720).BootSector()); }},
      {"a guard start in the system area", GuardStartAt(3)},
      {"a guard start off the diskette", GuardStartAt(0x8000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Fat12Image image = Orphaned(c.change);
    Scenario s;
    EXPECT_TRUE(UnattendedRunShows(s, image.bytes(), "AVD", 0,
                                   std::string(kOrphan) + kLost + "Tessivar driver has been installed!\n"));
    EXPECT_EQ(s.console.ColorOf("Original boot sector not found!"), color::kYellow);
    const Fat12Image after = After(s, Format::M144);
    ExpectGuard(after, 0, 2, Original(), GenericFor(image.BootSector()));
    EXPECT_FALSE(IsLoaderBootSector(after.Get(kStart + 7)));
  }
}

TEST(OrphanLoader, NoWriteWithoutYesNorWhenTheOldSavedSectorCannotBeRead) {
  const Fat12Image image = Orphaned();
  Scenario no;
  EXPECT_TRUE(InteractiveRunShows(no, image.bytes(), "\rn\x1b", kFound));
  EXPECT_EQ(no.disk.Count(DiskAccess::Write), 0);

  // It may still be the original, and the new guard file would go over it.
  Scenario unreadable;
  const Chs c = image.ChsOf(kStart + 7);
  unreadable.disk.Fault(c.cylinder, c.head, c.sector, bios::kCrcError, test::FakeDisk::On::Read);
  EXPECT_TRUE(InteractiveRunShows(unreadable, image.bytes(), "\ry\x1b",
                                  std::string(kOrphan) +
                                      "Error: Uncorrectable CRC or ECC Error  at CHS  1 , 0 , 5 \n"
                                      "Driver installation aborted!\n"));
  EXPECT_FALSE(unreadable.Shows("Install Tessivar driver?"));
  EXPECT_EQ(unreadable.disk.Count(DiskAccess::Write), 0);
}

// Every transfer of both installations failing in turn (an error, a changed diskette,
// write protection) and, apart, the power going right after it: no write before the
// answer, the diskette never left with a loader saved as its boot sector, and the
// original, when it survived, still found by the loader in sector 0.
TEST(OrphanLoader, EveryTransferFailingInTurnAndThePowerGoingAfterIt) {
  struct Road {
    const char* name;
    Fat12Image image;
    bool hasOriginal;
  } roads[] = {{"original in the old clusters", Orphaned(), true},
               {"original lost", Orphaned([](Fat12Image& i) { i.Put(kStart + 7, i.BootSector()); }),
                false}};
  for (const Road& road : roads) {
    const std::vector<uint8_t>& before = road.image.bytes();
    auto run = [&](const std::function<void(Scenario&)>& fault) {
      Scenario s;
      s.disk.Insert(0, before);
      s.disk.LimitTransfers(5000);
      fault(s);
      s.keys.Type("\ry\x1b\x1b\x1b\x1b\x1b");
      const int code = s.Run();
      return std::make_tuple(code, s.Text(), s.disk.Image());
    };
    auto check = [&](const std::string& what, int code, const std::string& text,
                     const std::vector<uint8_t>& bytes) {
      SCOPED_TRACE(std::string(road.name) + ", " + what + "\n" + text);
      ASSERT_NE(code, Scenario::kEndless);
      if (text.find("Install Tessivar driver?") == std::string::npos) {
        EXPECT_EQ(bytes, before) << "a write before the question";
      }
      const Sector boot = SectorOf(bytes, 0);
      if (!IsLoaderBootSector(boot)) {
        EXPECT_EQ(boot, road.image.BootSector());
        return;
      }
      const int start = int16_t(Read16(&boot[62]));
      const Sector saved = SectorOf(bytes, start + 7);
      // Only a diskette that came like that may still be like that.
      EXPECT_TRUE(!IsLoaderBootSector(saved) ||
                  (boot == SectorOf(before, 0) && saved == SectorOf(before, start + 7)))
          << "the loader points at a loader";
      if (road.hasOriginal) {
        EXPECT_EQ(saved, Original());
      }
    };
    const auto [baseCode, baseText, baseImage] = run([](Scenario&) {});
    ASSERT_NE(baseText.find("Tessivar driver has been installed!"), std::string::npos) << baseText;
    check("no fault", baseCode, baseText, baseImage);
    Scenario count;
    count.disk.Insert(0, before);
    count.keys.Type("\ry\x1b");
    count.Run();
    const int transfers = count.disk.transfers();
    for (int n = 1; n <= transfers; ++n) {
      for (int status :
           {int(bios::kCrcError), int(bios::kDiskChanged), int(bios::kWriteProtected)}) {
        const auto [code, text, bytes] = run([&](Scenario& s) { s.disk.FailTransfer(n, status); });
        check("status " + std::to_string(status) + " at transfer " + std::to_string(n), code, text,
              bytes);
      }
      const auto [code, text, bytes] = run([&](Scenario& s) { s.disk.CutPowerAfter(n); });
      check("power cut after transfer " + std::to_string(n), code, text, bytes);
    }
  }
}

}  // namespace
}  // namespace tsvr
