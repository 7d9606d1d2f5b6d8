// SPDX-License-Identifier: MIT
// FAT12 entries over the two copies, the search for free room, and the copies' transfer.
#include "disk/fat12.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "platform/bios_status.h"
#include "support/fat12_fixture.h"
#include "support/scenario.h"

namespace tsvr {
namespace {

using test::DiskAccess;
using test::Fat12Image;
using test::FakeDisk;
using test::Format;
using test::Scenario;

// A run whose FAT copies start with the given bytes (the rest zero).
struct Tables {
  Scenario s;
  tsvr::Run& run = s.disinfector->run();
  Tables(std::vector<uint8_t> copy1, std::vector<uint8_t> copy2) {
    copy1.resize(64), copy2.resize(64);
    run.disk.fat1 = copy1, run.disk.fat2 = copy2;
  }
};

const std::vector<uint8_t> kTable = {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00};

TEST(FatEntry, ReadsEvenAndOddEntriesOfBothCopies) {
  Tables t(kTable, kTable);
  const uint32_t expected[] = {0xFF0, 0xFFF, 0x003, 0x004};
  for (uint32_t n = 0; n < 4; ++n) {
    EXPECT_EQ(GetFatEntry(t.run, n), expected[n]) << n;
    EXPECT_EQ(GetFatEntry2(t.run, n), expected[n]) << n;
  }
  EXPECT_EQ(GetFatEntry(t.run, 1000), 0xFFFu);  // beyond the array: neither free nor bad
}

TEST(Fat12Bytes, EntriesOverBytesAlone) {
  std::vector<uint8_t> fat = kTable;
  EXPECT_EQ(Fat12Entry(fat, 2), 0x003u);
  EXPECT_EQ(Fat12Entry(fat, 3), 0x004u);
  EXPECT_EQ(Fat12Entry(std::span(fat).first(4), 2), 0xFFFu);  // the word runs past the end
  SetFat12Entry(fat, 2, 0xABC);
  SetFat12Entry(fat, 5, 0x123);  // beyond the end: nothing stored
  EXPECT_EQ(fat, (std::vector<uint8_t>{0xF0, 0xFF, 0xFF, 0xBC, 0x4A, 0x00}));
  EXPECT_EQ(Fat12Entry(fat, 3), 0x004u);
}

// The offset of an entry was always formed as n x 1.5 in single precision and
// truncated; the integer n + n/2 must agree for every cluster a 16-bit field can name
// (a FAT12 has at most 4085), and the product must be whole exactly for even n.
TEST(Fat12Bytes, IntegerOffsetAgreesWithTheSinglePrecisionProduct) {
  for (uint32_t n = 0; n <= 65535; ++n) {
    const float product = float(n) * 1.5f;
    const size_t truncated = size_t(product);
    ASSERT_EQ(Fat12Offset(n), truncated) << n;
    ASSERT_EQ(float(truncated) == product, n % 2 == 0) << n;
  }
}

TEST(FatEntry, SettingEntry3KeepsEntry2AndGivesCopy2TheBytesOfCopy1) {
  std::vector<uint8_t> copy2 = kTable;
  copy2[4] = 0x45;  // copy 2's entry 2 differs in the half-byte that entry 3 shares
  Tables t(kTable, copy2);
  SetFatEntry(t.run, 3, 0xFFF);
  EXPECT_EQ(t.run.disk.fat1[4], 0xF0);
  EXPECT_EQ(t.run.disk.fat1[5], 0xFF);
  EXPECT_EQ(t.run.disk.fat2[4], 0xF0);
  EXPECT_EQ(t.run.disk.fat2[5], 0xFF);
  EXPECT_EQ(GetFatEntry(t.run, 2), 0x003u);
  EXPECT_EQ(GetFatEntry(t.run, 3), 0xFFFu);
  EXPECT_EQ(GetFatEntry2(t.run, 2), 0x003u);  // copy 1's neighbour half-byte, not its own
}

TEST(FatEntry, SettingAnEntryKeepsTheNeighboursHalfByte) {
  struct Case {
    uint32_t cluster, value, neighbour, neighbourValue;
  } cases[] = {
      {2, 0xABC, 3, 0x004},  // even: the high half of byte 4 is entry 3's
      {3, 0x123, 2, 0x003},  // odd: the low half of byte 4 is entry 2's
      {0, 0x000, 1, 0xFFF},
      {1, 0xFF7, 0, 0xFF0},
  };
  for (const Case& c : cases) {
    Tables t(kTable, kTable);
    SetFatEntry(t.run, c.cluster, c.value);
    EXPECT_EQ(GetFatEntry(t.run, c.cluster), c.value) << c.cluster;
    EXPECT_EQ(GetFatEntry2(t.run, c.cluster), c.value) << c.cluster;
    EXPECT_EQ(GetFatEntry(t.run, c.neighbour), c.neighbourValue) << c.cluster;
  }
}

// A diskette all of whose clusters are used except the free ranges given.
Fat12Image Filled(Format format, std::vector<std::pair<uint32_t, uint32_t>> freeRanges,
                  uint32_t bad = 0) {
  Fat12Image image = Fat12Image::Make(format);
  const uint32_t clusters = uint32_t(image.sectorsPerFat() * 512 * 2 / 3);
  for (uint32_t c = 2; c < clusters; ++c) image.SetFat(c, 0xFFF);
  for (auto [first, last] : freeRanges)
    for (uint32_t c = first; c <= last; ++c) image.SetFat(c, 0);
  if (bad != 0) image.MarkBad(bad);
  return image;
}

uint32_t FreeRunOf(const Fat12Image& image, int16_t& clusterCount) {
  Scenario s;
  tsvr::Run& run = s.disinfector->run();
  run.disk.bootSector = image.BootSector();
  EXPECT_TRUE(SizeFatArrays(run));
  std::copy_n(image.bytes().begin() + 512, run.disk.fat1.size(), run.disk.fat1.begin());
  const uint32_t first = FindFreeClusters(run);
  clusterCount = run.disk.clusterCount;
  return first;
}

TEST(FindFreeClusters, FirstRunOfEightSectors) {
  struct Case {
    const char* what;
    Fat12Image image;
    uint32_t first;
    int16_t clusterCount;
  } cases[] = {
      {"8 clusters of 1 sector", Filled(Format::M144, {{100, 107}}), 100, 2847},
      {"7 clusters of 1 sector", Filled(Format::M144, {{100, 106}, {200, 204}}), 0, 2847},
      {"the fresh diskette", Fat12Image::Make(Format::M144), 2, 2847},
      {"4 clusters of 2 sectors", Filled(Format::K360, {{50, 53}}), 50, 354},
      {"3 clusters of 2 sectors", Filled(Format::K360, {{50, 52}, {60, 62}}), 0, 354},
      {"a bad cluster restarts it", Filled(Format::M144, {{10, 17}, {30, 37}}, 14), 30, 2847},
      {"a used cluster restarts it", Filled(Format::K360, {{10, 12}, {14, 17}}), 14, 354},
      {"a run ending at the last cluster", Filled(Format::M144, {{2840, 2847}}), 2840, 2847},
      // The entry after the last cluster is free in the table but is not a cluster.
      {"no run before the end", Filled(Format::M144, {{2841, 2850}}), 0, 2847},
      {"no free cluster", Filled(Format::K720, {}), 0, 713},
  };
  for (Case& c : cases) {
    int16_t clusterCount = 0;
    EXPECT_EQ(FreeRunOf(c.image, clusterCount), c.first) << c.what;
    EXPECT_EQ(clusterCount, c.clusterCount) << c.what;
  }
}

TEST(TransferFats, MovesEachCopySectorBySectorAndEveryOneIsTried) {
  Fat12Image image = Fat12Image::Make(Format::M144);
  for (int s = 1; s <= 18; ++s) {  // every FAT sector tells which it is
    Sector sector{};
    sector[0] = uint8_t(s), sector[511] = uint8_t(0x80 + s);
    image.Put(s, sector);
  }
  Scenario s;
  s.disk.Insert(0, image.bytes());
  s.disk.Fault(0, 0, 5, bios::kCrcError, FakeDisk::On::Read);  // logical 4, in copy 1
  tsvr::Run& run = s.disinfector->run();
  run.disk.bootSector = image.BootSector();
  ASSERT_TRUE(SizeFatArrays(run));
  TransferFats(run, 1, TransferMode::Read);
  TransferFats(run, 2, TransferMode::Read);
  EXPECT_NE(run.disk.DiskChangeQuiet, 0);

  std::vector<std::string> reads;
  for (int logical = 1; logical <= 18; ++logical) {
    const Chs chs = image.ChsOf(logical);
    const int times = logical == 4 ? 5 : 1;
    for (int i = 0; i < times; ++i)
      reads.push_back("0/" + std::to_string(chs.head) + "/" + std::to_string(chs.sector));
  }
  EXPECT_EQ(s.disk.Sectors(DiskAccess::Read), reads);
  for (int k = 0; k < 9; ++k) {
    const int copy1 = k + 1, copy2 = k + 10;
    EXPECT_EQ(run.disk.fat1[size_t(k) * 512], copy1 == 4 ? 0 : copy1) << k;
    EXPECT_EQ(run.disk.fat1[size_t(k) * 512 + 511], copy1 == 4 ? 0 : 0x80 + copy1) << k;
    EXPECT_EQ(run.disk.fat2[size_t(k) * 512], copy2) << k;
    EXPECT_EQ(run.disk.fat2[size_t(k) * 512 + 511], 0x80 + copy2) << k;
  }
  EXPECT_EQ(run.disk.fat1.size(), 4610u);
  EXPECT_TRUE(s.Shows("Error: Uncorrectable CRC or ECC Error  at CHS  0 , 0 , 5 \n"));

  // Written back, copy 2 lands on sectors 10 to 18 and nowhere else.
  s.disk.ClearLog();
  SetFatEntry(run, 3, 0xABC);
  TransferFats(run, 2, TransferMode::Write);
  ASSERT_EQ(s.disk.Count(DiskAccess::Write), 9);
  EXPECT_EQ(s.disk.Sectors(DiskAccess::Write).front(), "0/0/11");
  EXPECT_EQ(s.disk.Sectors(DiskAccess::Write).back(), "0/1/1");
  EXPECT_TRUE(std::equal(run.disk.fat2.begin(), run.disk.fat2.end() - 2,
                         s.disk.Image().begin() + 10 * 512));
}

}  // namespace
}  // namespace tsvr
