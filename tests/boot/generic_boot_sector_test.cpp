// SPDX-License-Identifier: MIT
// The generic boot sector's code, run on the emulated PC as a BIOS would run it.
#include <gtest/gtest.h>

#include "cure/generic_boot_sector.h"
#include "tests/boot/pc_harness.h"

namespace tsvr::test {
namespace {

TEST(GenericBootSector, AsksForAnotherDiskAndBootsAgainOnAKey) {
  PcHarness pc;
  pc.BootWith(GenericBootSector());
  ASSERT_EQ(pc.Run(), Stop::WaitingForKey) << pc.ScreenDump();
  EXPECT_EQ(pc.Row(0).substr(0, 58), "Not a bootable disk. Replace and press any key to reboot. ");
  EXPECT_EQ(pc.CursorRow(), 1);  // line feed, then carriage return
  EXPECT_EQ(pc.CursorColumn(), 0);
  pc.PressKeys("k");
  EXPECT_EQ(pc.Run(), Stop::Bootstrap);
  EXPECT_TRUE(pc.Transfers().empty());
}

}  // namespace
}  // namespace tsvr::test
