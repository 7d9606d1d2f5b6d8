// SPDX-License-Identifier: MIT
// A PC booting a guarded 1.44 MB diskette, and the checks the guard tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "guard/boot/boot_images.h"
#include "tests/boot/guarded_diskette.h"
#include "tests/boot/pc_harness.h"

namespace tsvr::test {

class GuardTest : public ::testing::Test {
 public:
  PcHarness pc;
  const uint32_t start = static_cast<uint32_t>(FirstDataSector(kFormat1440));

  GuardTest() { pc.SetDiskette(GuardedDiskette()); }

  void UseDiskette(DiskImage d) { pc.SetDiskette(std::move(d)); }

  // Boots the installed loader (the copy in the guard file). A virus in the boot sector
  // runs it too in the end, so the guard then sees the changed sector on the diskette.
  Stop Boot() {
    pc.BootWith(pc.Drive(0).Sector(start + boot_layout::kGuardLoaderCopySector));
    return pc.Run();
  }

  // The diskette after a normal first start on a PC like this one.
  static DiskImage AfterFirstStart() {
    PcHarness first;
    first.SetDiskette(GuardedDiskette());
    first.BootFromDiskette();
    EXPECT_EQ(first.Run(), Stop::BootSector);
    return first.Drive(0);
  }

  void ChangeBootSector(int offset) { pc.Drive(0).Sector(0)[static_cast<size_t>(offset)] ^= 0x5A; }

  // The guard's read of the diskette's boot sector that succeeded.
  Transfer BootSectorRead() const {
    for (const Transfer& t : pc.Transfers()) {
      if (t.function == 0x02 && t.drive == 0x00 && t.lba == 0 && t.status == kDiskOk) return t;
    }
    ADD_FAILURE() << "the boot sector was not read";
    return {};
  }

  size_t Count(uint8_t function) const {
    return static_cast<size_t>(std::ranges::count_if(
        pc.Transfers(), [&](const Transfer& t) { return t.function == function; }));
  }
  size_t Count(uint8_t function, uint8_t drive, uint32_t lba) const {
    return static_cast<size_t>(std::ranges::count_if(pc.Transfers(), [&](const Transfer& t) {
      return t.function == function && t.drive == drive && t.lba == lba;
    }));
  }

  void ExpectDisketteTableRestored() {
    EXPECT_EQ(pc.Peek16(boot_layout::kMemIvtDisketteTable), PcHarness::kDisketteTableOffset);
    EXPECT_EQ(pc.Peek16(boot_layout::kMemIvtDisketteTable + 2), PcHarness::kBiosSegment);
  }

  // A small hard disk whose master boot record is signed and holds no partition.
  static DiskImage HardDisk() {
    DiskImage hd = DiskImage::Blank(20, 4, 17);
    hd.Sector(0)[510] = 0x55;
    hd.Sector(0)[511] = 0xAA;
    return hd;
  }

  static std::vector<uint8_t> Bytes(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }
};

}  // namespace tsvr::test
