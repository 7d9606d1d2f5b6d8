// SPDX-License-Identifier: MIT
// Telling a partitioned hard disk from a diskette by its contents, and reading one
// kept as a raw file or a fixed VHD.
#include "media/hard_disk_image.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/process.h"
#include "tests/triage/harddisk/hard_disk_fixture.h"

namespace tsvr::test {
namespace {

// Writes entry `index` (0 to 3) of the partition table, 16 bytes each from 1BEh. The first sector
// and the count go in little-endian, so 2048 (800h) becomes 00 08 00 00. The CHS bytes at 1 to 3
// and 5 to 7 keep what they held, and entry 3 ends at 1FEh, just short of the 55 AA.
void PutEntry(Sector& s, int index, uint8_t boot, uint8_t type, uint32_t lba, uint32_t sectors) {
  uint8_t* p = s.data() + 0x1BE + 16 * index;
  p[0] = boot;
  p[4] = type;
  for (int i = 0; i < 4; ++i) {
    p[8 + i] = uint8_t(lba >> 8 * i);
    p[12 + i] = uint8_t(sectors >> 8 * i);
  }
}

// The record sfdisk writes on a 64 MB disk: an active FAT16 partition and an extended one.
Sector TwoPartitions() {
  Sector s{};
  // The entries meet without a gap and fill the disk: 2048 + 32768 = 34816, and 34816 + 96256 =
  // 131072. One sector less, or another entry from 2048 on, breaks the table.
  PutEntry(s, 0, 0x80, 0x06, 2048, 32768);
  PutEntry(s, 1, 0x00, 0x05, 34816, 96256);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

// `change` spoils a fresh TwoPartitions() in one way, and `sectors` is the disk size that the
// result is judged against.
struct SectorZeroCase {
  const char* name;
  std::function<void(Sector&)> change;
  uint64_t sectors;
  const char* why;  // a part of the reason, or "" for a partitioned disk
};

TEST(WhyNotPartitioned, SectorZeroIsATableConsistentWithTheDiskOrSaysWhyNot) {
  const uint64_t k64M = 131072;
  // Entries count from 1 in the reasons and from 0 in PutEntry. 1CEh is the boot indicator of
  // entry 2, 1EEh that of the unused entry 4. The overlapping entry, index 2, covers 30000 to
  // 39999 and so runs into entry 1, which ends at 34815.
  const SectorZeroCase cases[] = {
      {"sfdisk's table", [](Sector&) {}, k64M, ""},
      {"no 55 AA", [](Sector& s) { s[511] = 0; }, k64M, "does not end 55 AA"},
      {"boot indicator 01h", [](Sector& s) { s[0x1CE] = 0x01; }, k64M, "boot indicator of neither"},
      {"an unused entry's boot indicator", [](Sector& s) { s[0x1EE] = 0x12; }, k64M, "entry 4 has a boot indicator"},
      {"no entry used", [](Sector& s) { std::fill(s.begin() + 0x1BE, s.begin() + 0x1FE, uint8_t{0}); }, k64M,
       "no partition entry"},
      {"an entry at sector 0", [](Sector& s) { PutEntry(s, 2, 0, 0x01, 0, 2880); }, k64M, "starts at sector 0"},
      {"an entry of no sector", [](Sector& s) { PutEntry(s, 2, 0, 0x01, 200, 0); }, k64M, "holds no sector"},
      {"a disk too small for its table", [](Sector&) {}, k64M - 1, "entry 2 ends beyond the disk"},
      {"entries sharing sectors", [](Sector& s) { PutEntry(s, 2, 0, 0x0B, 30000, 10000); }, k64M,
       "entries 1 and 3 overlap"},
      {"a protective GPT entry of a disk past 32 bits of sectors",
       [](Sector& s) {
         std::fill(s.begin() + 0x1BE, s.begin() + 0x1FE, uint8_t{0});
         // The end, 1 + FFFFFFFFh, is 2^32 and would wrap to 0 in 32 bits, so this case passes
         // only if the sum is made in 64.
         PutEntry(s, 0, 0, 0xEE, 1, 0xFFFFFFFF);
       },
       uint64_t{1} << 33, ""},
      {"a FAT volume's boot sector with a table",
       [](Sector& s) {
         // The table stays valid here, so the parameter block alone must cause the refusal.
         const uint8_t bpb[] = {0x00, 0x02, 0x04, 0x04, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0xF8, 0x80, 0x00};
         std::copy(std::begin(bpb), std::end(bpb), s.begin() + 11);
         s[32] = 0x00, s[33] = 0x00, s[34] = 0x02;  // 131072 sectors
       },
       k64M, "boot sector of a FAT volume"},
  };
  for (const SectorZeroCase& c : cases) {
    Sector s = TwoPartitions();
    c.change(s);
    const auto why = WhyNotPartitioned(s, c.sectors);
    // An empty `why` needs its own branch: find("") succeeds in any string and would let every
    // refusal pass. In the other branch a missing reason becomes "", where no text is found, so
    // the case fails.
    if (std::string(c.why).empty())
      EXPECT_FALSE(why) << c.name << ": " << *why;
    else
      EXPECT_NE(why.value_or("").find(c.why), std::string::npos) << c.name << ": " << why.value_or("(partitioned)");
  }
}

class RawHardDiskFiles : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT here keeps the test body from running, so the tests can count on the
  // disk being there. Logical partitions number from 5, hence the 5 in the FAT list for the third
  // line.
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mformat", "qemu-img"})
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(MakeDisk(disk, 64 << 20, {",16M,6,*", ",,5", ",8M,6"}, {{1, 16}, {5, 16}}));
  }
  // The layout is judged from the first and last 512 bytes and the length alone. The file must
  // hold at least one sector, or the spans would reach outside `bytes`.
  std::variant<RawDiskLayout, std::string> LayoutOf(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    std::span<const uint8_t, 512> first(bytes.data(), 512), last(bytes.data() + bytes.size() - 512, 512);
    return RawHardDiskLayout(first, last, bytes.size());
  }
  TempDir dir;
  // Must stay below `dir`, which its initializer uses.
  const std::string disk = dir.File("disk.img");
};

TEST_F(RawHardDiskFiles, ADiskAndItsFixedVhdAreHardDisksTheirDiskettesAndOtherKindsAreNot) {
  auto raw = LayoutOf(disk);
  ASSERT_TRUE(std::holds_alternative<RawDiskLayout>(raw)) << std::get<std::string>(raw);
  EXPECT_EQ(std::get<RawDiskLayout>(raw).sectors, 131072u);
  EXPECT_EQ(std::get<RawDiskLayout>(raw).trailerBytes, 0u);

  const std::string vhd = dir.File("disk.vhd"), dynamic = dir.File("dynamic.vhd");
  ASSERT_EQ(Shell("qemu-img convert -f raw -O vpc -o subformat=fixed '" + disk + "' '" + vhd + "'"), 0);
  ASSERT_EQ(Shell("qemu-img convert -f raw -O vpc '" + disk + "' '" + dynamic + "'"), 0);
  auto opened = OpenRawHardDisk(vhd);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RawHardDisk>>(opened)) << std::get<std::string>(opened);
  RawHardDisk& fixed = *std::get<std::unique_ptr<RawHardDisk>>(opened);
  EXPECT_TRUE(fixed.layout().fixedVhd);
  EXPECT_EQ(fixed.kindName(), "fixed VHD");
  // Measured against the VHD itself, not the raw disk, as qemu-img may round the size up to whole
  // cylinders.
  EXPECT_EQ(fixed.sectorCount() * 512 + 512, ReadFile(vhd).size());
  Sector zero{};
  ASSERT_EQ(fixed.Read(0, 1, zero.data()), SectorRead::Good);
  EXPECT_EQ(zero, ReadSectorAt(disk, 0));
  const std::vector<uint8_t> footer = fixed.Trailer();
  ASSERT_EQ(footer.size(), 512u);
  EXPECT_EQ(std::string(footer.begin(), footer.begin() + 8), "conectix");
  // A dynamic VHD begins with its footer's copy, for libvhdi to read.
  EXPECT_TRUE(std::holds_alternative<std::string>(LayoutOf(dynamic)));

  const std::string mkfs = dir.File("mkfs.img"), mformat = dir.File("mformat.img"), whole = dir.File("whole.img");
  ASSERT_EQ(Shell("mkfs.fat -C '" + mkfs + "' 1440 >/dev/null"), 0);
  ASSERT_EQ(Shell("dd if=/dev/zero of='" + mformat + "' bs=1k count=1440 status=none && mformat -i '" + mformat +
                  "' -f 1440 ::"),
            0);
  // 65536 KB is 131072 sectors, the size of the partitioned disk, so size cannot tell the two
  // apart.
  ASSERT_EQ(Shell("mkfs.fat -C -F 16 '" + whole + "' 65536 >/dev/null"), 0);
  EXPECT_NE(std::get<std::string>(LayoutOf(mkfs)).find("no partition entry"), std::string::npos);
  EXPECT_NE(std::get<std::string>(LayoutOf(mformat)).find("starts at sector 0"), std::string::npos);
  EXPECT_NE(std::get<std::string>(LayoutOf(whole)).find("no partition entry"), std::string::npos);
}

TEST_F(RawHardDiskFiles, OddBytesAfterTheLastSectorAreItsTrailerAndReadsPastTheEndFindNothing) {
  // Four bytes are less than a sector, so the count stays 131072 and they show up only in
  // Trailer().
  ASSERT_EQ(Shell("printf 'tail' >> '" + disk + "'"), 0);
  auto opened = OpenRawHardDisk(disk);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RawHardDisk>>(opened)) << std::get<std::string>(opened);
  RawHardDisk& raw = *std::get<std::unique_ptr<RawHardDisk>>(opened);
  EXPECT_EQ(raw.sectorCount(), 131072u);
  const std::vector<uint8_t> trailer = raw.Trailer();
  EXPECT_EQ(std::string(trailer.begin(), trailer.end()), "tail");
  std::vector<uint8_t> buffer(2 * 512);
  EXPECT_EQ(raw.Read(131071, 1, buffer.data()), SectorRead::Good);
  // The last sector exists, but a read that crosses the end fails as a whole.
  EXPECT_EQ(raw.Read(131071, 2, buffer.data()), SectorRead::NotFound);
  EXPECT_EQ(raw.Read(uint64_t{1} << 40, 1, buffer.data()), SectorRead::NotFound);
  // The holes between the partitions' file systems are skipped without a read.
  EXPECT_EQ(raw.NextDataSector(128), 2048u);
  // With no data left the answer is sectorCount(), one past the last sector.
  EXPECT_EQ(raw.NextDataSector(131071), 131072u);

  auto missing = OpenRawHardDisk(dir.File("none.img"));
  EXPECT_NE(std::get<std::string>(missing).find("No such file"), std::string::npos);
}

}  // namespace
}  // namespace tsvr::test
