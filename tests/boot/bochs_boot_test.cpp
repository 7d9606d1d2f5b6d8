// SPDX-License-Identifier: MIT
// The guard on the Bochs PC with its own BIOS, whose ready test for the only hard disk
// fails until the disk was selected, as SeaBIOS's does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/boot/bochs_pc.h"
#include "tests/boot/mkfs_guarded_diskette.h"
#include "tests/boot/partition_records.h"

namespace tsvr::test {
namespace {

// Bochs boots the diskette after about 16 million instructions; the guard has shown its
// screens some millions later, and a key is dealt with within a few more.
constexpr uint64_t kAtQuestion = 80'000'000;
constexpr uint64_t kAfterAnswer = 160'000'000;
constexpr uint16_t kKeyY = 0x1579, kKeyN = 0x316E;
constexpr const char* kCircular = "Circular extended partition found on HDD";
constexpr const char* kOwnBootCode = "This is not a bootable disk";

class BochsBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!BochsPc::Available(&why)) GTEST_SKIP() << "no Bochs check: " << why;
    char tmpl[] = "/tmp/tsvr-guard-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    floppy = dir + "/guarded.img";
    uint32_t start = 0;
    std::string error;
    ASSERT_TRUE(MakeGuardedMkfsDiskette(floppy, &start, &error)) << error;
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string dir, floppy;
};

// One IDE disk, 20/16/63, whose master boot record's extended entry points back at it.
TEST_F(BochsBoot, OneHardDiskWithACircularPartitionGetsItsScreenAndEachKeyItsWay) {
  struct Case {
    const char* what;
    uint16_t key;
    uint8_t typeAfter;
  } cases[] = {{"Y", kKeyY, 0x00}, {"N", kKeyN, kExtendedType}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BochsPc::Options options;
    options.hardDisk = dir + "/hd.img";
    const std::vector<uint8_t> hd = SelfPointingDisk(size_t(20 * 16 * 63) * 512);
    WriteImage(options.hardDisk, hd);
    BochsPc pc(floppy, options);
    std::vector<std::vector<std::string>> screens;
    std::string error;
    ASSERT_TRUE(pc.Run({{kAtQuestion, c.key}, {kAfterAnswer}}, &screens, &error)) << error;
    EXPECT_TRUE(ScreenShows(screens[0], kCircular)) << ScreenText(screens[0]);
    EXPECT_FALSE(ScreenShows(screens[0], kOwnBootCode)) << ScreenText(screens[0]);
    EXPECT_TRUE(ScreenShows(screens[1], kOwnBootCode)) << ScreenText(screens[1]);
    std::vector<uint8_t> expected = hd;
    expected[kPartitionTable + 4] = c.typeAfter;
    const std::vector<uint8_t> after = ReadImage(options.hardDisk);
    EXPECT_EQ(after.at(kPartitionTable + 4), c.typeAfter);
    EXPECT_TRUE(after == expected) << "only the entry's type changes, and only after Y";
  }
}

TEST_F(BochsBoot, WithoutAHardDiskTheDisketteBoots) {
  BochsPc pc(floppy, {});
  std::vector<std::vector<std::string>> screens;
  std::string error;
  ASSERT_TRUE(pc.Run({{kAtQuestion}}, &screens, &error)) << error;
  EXPECT_TRUE(ScreenShows(screens[0], "Safe Diskette Boot System")) << ScreenText(screens[0]);
  EXPECT_TRUE(ScreenShows(screens[0], kOwnBootCode)) << ScreenText(screens[0]);
}

// The diskette's own code waits for a key and reboots through INT 19h: the second boot
// goes through the guard again, which draws its screen afresh (the mark written over
// the first one is gone) and hands over to the diskette's code once more.
TEST_F(BochsBoot, AWarmRebootBootsThroughTheGuardAgain) {
  BochsPc pc(floppy, {});
  std::vector<std::vector<std::string>> screens;
  std::string error;
  constexpr uint16_t kKeySpace = 0x3920;
  ASSERT_TRUE(pc.Run({{kAtQuestion, kKeySpace, "FIRST BOOT"}, {kAfterAnswer}}, &screens, &error)) << error;
  EXPECT_TRUE(ScreenShows(screens[0], kOwnBootCode)) << ScreenText(screens[0]);
  for (const char* text : {"Safe Diskette Boot System", kOwnBootCode})
    EXPECT_TRUE(ScreenShows(screens[1], text)) << text << "\n" << ScreenText(screens[1]);
  EXPECT_FALSE(ScreenShows(screens[1], "FIRST BOOT")) << ScreenText(screens[1]);
}

}  // namespace
}  // namespace tsvr::test
