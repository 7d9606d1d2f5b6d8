// SPDX-License-Identifier: MIT
// The loader boot sector on the emulated PC: what it loads, where, and how it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "guard/boot/boot_images.h"
#include "tests/boot/guarded_diskette.h"
#include "tests/boot/pc_harness.h"

namespace tsvr::test {
namespace {

using namespace boot_layout;

// The logical sectors the loader read, one entry per attempt.
std::vector<uint32_t> ReadSectors(const PcHarness& pc) {
  std::vector<uint32_t> lbas;
  for (const Transfer& t : pc.Transfers()) {
    // The status is not looked at, so failed attempts count too; the retry tests depend on that.
    if (t.function == 0x02 && t.drive == 0x00) lbas.push_back(t.lba);
  }
  return lbas;
}

class LoaderGeometry : public ::testing::TestWithParam<DisketteFormat> {};

TEST_P(LoaderGeometry, LoadsNineSectorsAndStartsTheGuardWithItsStackWords) {
  const DisketteFormat f = GetParam();
  const auto start = static_cast<uint32_t>(FirstDataSector(f));
  DiskImage disk = GuardedDiskette(f);
  // The loader reads one sector past the guard file. The mark gives that sector content of its
  // own, so the memory comparison can tell it from another blank one.
  MarkSectors(disk, start + kGuardFileSectors, 1);  // the sector after the file
  PcHarness pc;
  pc.SetDiskette(disk);
  pc.BootFromDiskette();
  // Stops as control reaches the guard's entry, so the registers and the stack are still as the
  // loader left them.
  ASSERT_EQ(pc.RunUntil(kMemResident), Stop::Breakpoint);

  std::vector<uint32_t> expected(kLoaderSectorsRead);
  for (uint32_t n = 0; n < kLoaderSectorsRead; ++n) expected[n] = start + n;
  // Comparing the whole list checks the order too, and that no sector was skipped, repeated or
  // read in excess. On 1.44 MB it is 33, 34 and so on.
  EXPECT_EQ(ReadSectors(pc), expected);
  for (uint32_t n = 0; n < kLoaderSectorsRead; ++n) {
    auto sector = disk.Sector(start + n);
    // The sectors must lie end to end in memory, 512 bytes apart, in file order.
    EXPECT_EQ(pc.Peek(kMemResident + n * 512, 512),
              std::vector<uint8_t>(sector.begin(), sector.end()))
        << "sector " << n << " of " << f.name;
  }
  const auto& r = pc.AtStop();
  // With every segment at zero, the kMem addresses serve directly as offsets.
  EXPECT_EQ(r.cs, 0);
  EXPECT_EQ(r.ds, 0);
  EXPECT_EQ(r.es, 0);
  EXPECT_EQ(r.ss, 0);
  EXPECT_EQ(r.sp, kMemStackWords);
  EXPECT_EQ(r.bp, kMemBootSector);
  // Top first: the INT 1Eh vector's address, 0, the BIOS's own table pointer.
  EXPECT_EQ(pc.Peek16(kMemStackWords), kMemIvtDisketteTable);
  EXPECT_EQ(pc.Peek16(kMemStackWords + 2), 0);
  EXPECT_EQ(pc.Peek16(kMemStackWords + 4), PcHarness::kDisketteTableOffset);
  EXPECT_EQ(pc.Peek16(kMemStackWords + 6), PcHarness::kBiosSegment);
  auto loader = disk.Sector(0);
  // The loader in memory must still equal sector 0 byte for byte.
  EXPECT_EQ(pc.Peek(kMemBootSector, 512), std::vector<uint8_t>(loader.begin(), loader.end()));
  // The table the loader uses: the ROM's, with head settle 0Fh and this format's track.
  EXPECT_EQ(pc.Peek16(kMemIvtDisketteTable), kMemDisketteTableCopy);
  EXPECT_EQ(pc.Peek16(kMemIvtDisketteTable + 2), 0);
  // Byte 4 is the sectors per track, the one value that differs between the formats: 12h for 1.44
  // MB, 09h for 360 KB.
  const std::vector<uint8_t> table = {0xDF, 0x02, 0x25, 0x02, static_cast<uint8_t>(f.sectors),
                                      0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08};
  EXPECT_EQ(pc.Peek(kMemDisketteTableCopy, kDisketteTableSize), table);
}

// Names must be unique within a suite. A further format without 18 sectors per track would also be
// called F360, so extend this choice along with the list.
INSTANTIATE_TEST_SUITE_P(Formats, LoaderGeometry, ::testing::Values(kFormat1440, kFormat360),
                         [](const auto& p) { return p.param.sectors == 18 ? "F1440" : "F360"; });

TEST(Loader, ReadsASectorThatFailsTwiceOnTheThirdAttempt) {
  DiskImage disk = GuardedDiskette();
  const auto start = static_cast<uint32_t>(FirstDataSector(kFormat1440));
  // The fault clears after two failures: sector 36 (33 + 3) answers with a CRC error twice and
  // then reads normally.
  disk.faults[start + 3] = {kDiskBadCrc, 2};
  PcHarness pc;
  pc.SetDiskette(disk);
  pc.BootFromDiskette();
  ASSERT_EQ(pc.RunUntil(kMemResident), Stop::Breakpoint);
  // Two failures and the success make three; a fourth read would mean that the loader repeats a
  // sector it already has.
  EXPECT_EQ(std::ranges::count(ReadSectors(pc), start + 3), 3);
}

// Each failure shows the message, waits for a key, puts INT 1Eh back and boots again.
struct LoaderFailure {
  // Also becomes the test's name suffix, so it may hold only letters, digits and underscores.
  const char* name;
  // A plain function pointer, so the lambdas below cannot capture; the guard's start sector is
  // passed in instead.
  void (*spoil)(DiskImage& disk, uint32_t start);
  int attemptsOnLast;  // reads of the last sector tried
};
// GoogleTest finds this by argument type and prints the name instead of the struct's raw bytes.
void PrintTo(const LoaderFailure& c, std::ostream* os) { *os << c.name; }


class LoaderFails : public ::testing::TestWithParam<LoaderFailure> {};

TEST_P(LoaderFails, ShowsTheErrorAndRebootsWithTheTableRestored) {
  DiskImage disk = GuardedDiskette();
  const auto start = static_cast<uint32_t>(FirstDataSector(kFormat1440));
  // Spoils the image before the PC gets it, so the fault is there from the first read.
  GetParam().spoil(disk, start);
  PcHarness pc;
  pc.SetDiskette(disk);
  pc.BootFromDiskette();
  ASSERT_EQ(pc.Run(), Stop::WaitingForKey) << pc.ScreenDump();
  EXPECT_EQ(pc.Row(0).substr(0, 31), "Error reading Tessivar driver. ");
  EXPECT_EQ(pc.Row(1).substr(0, 25), "Press any key to reboot. ");
  EXPECT_EQ(pc.Attr(0, 0), 0x07);
  EXPECT_EQ(pc.CursorRow(), 2);
  const auto reads = ReadSectors(pc);
  // The last entry is the sector the loader gave up on. An unreadable sector shows three attempts
  // there; in the cases with wrong content the reads succeed, so the last sector appears once.
  EXPECT_EQ(std::ranges::count(reads, reads.back()), GetParam().attemptsOnLast);
  pc.PressKeys("x");
  // The key must lead to the BIOS bootstrap; the vector checks after it show that the next boot
  // finds the BIOS's own diskette table, not the loader's copy.
  EXPECT_EQ(pc.Run(), Stop::Bootstrap);
  EXPECT_EQ(pc.Peek16(kMemIvtDisketteTable), PcHarness::kDisketteTableOffset);
  EXPECT_EQ(pc.Peek16(kMemIvtDisketteTable + 2), PcHarness::kBiosSegment);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderFails,
    ::testing::Values(
        LoaderFailure{"NinthSectorUnreadable",
                      [](DiskImage& d, uint32_t s) { d.faults[s + kGuardFileSectors] = {}; }, 3},
        LoaderFailure{"GuardSectorUnreadable", [](DiskImage& d, uint32_t s) { d.faults[s] = {}; },
                      3},
        LoaderFailure{"WrongVersionTag",
                      [](DiskImage& d, uint32_t s) {
                        // Only the tag's last character changes, so a comparison that stops one
                        // byte short would accept the sector and fail this case.
                        d.Sector(s)[kResidentVersionTag + kResidentVersionTagSize - 1] = '3';
                      },
                      1},
        // The guard file deleted and its clusters reused by another file.
        LoaderFailure{"ForeignSectors",
                      [](DiskImage& d, uint32_t s) {
                        // Overwrites the resident sectors only; the loader copy and the saved boot
                        // sector behind them stay intact, and the loader must still refuse to
                        // start the guard.
                        for (uint32_t n = 0; n < kGuardResidentSectors; ++n)
                          std::ranges::fill(d.Sector(s + n), 0xF6);
                      },
                      1}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace tsvr::test
