// SPDX-License-Identifier: MIT
// The loader and the resident guard on a PC nobody here wrote: QEMU with its own BIOS.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "guard/boot/boot_images.h"
#include "tests/boot/mkfs_guarded_diskette.h"
#include "tests/boot/partition_records.h"
#include "tests/boot/qemu_pc.h"

namespace tsvr::test {
namespace {

using namespace boot_layout;
using namespace std::chrono_literals;

constexpr auto kBootLimit = 5000ms;

std::vector<uint8_t> ReadFile(const std::string& path) { return ReadImage(path); }
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteImage(path, bytes);
}

uint16_t Read16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The hand-guarded mkfs.fat diskette, booted by QEMU.
class QemuBoot : public ::testing::Test {
 protected:
  std::string dir, image;
  uint32_t start = 0;

  void SetUp() override {
    std::string why;
    if (!QemuPc::Available(&why)) GTEST_SKIP() << "no QEMU check: " << why;
    char tmpl[] = "/tmp/tsvr-guard-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    image = dir + "/guarded.img";
    std::string error;
    ASSERT_TRUE(MakeGuardedMkfsDiskette(image, &start, &error)) << error;
    ASSERT_EQ(start, 33u);
  }

  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // Boots the image and waits for each text in turn; keys[i] is pressed after texts[i].
  void BootAndSee(const std::vector<std::string>& texts, const std::vector<std::string>& keys) {
    QemuPc pc(image);
    std::string error;
    ASSERT_TRUE(pc.Start(&error)) << error;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i > 0 && i - 1 < keys.size()) {
        ASSERT_TRUE(pc.SendKey(keys[i - 1]));
      }
      ASSERT_TRUE(pc.WaitForText(texts[i], kBootLimit))
          << "\"" << texts[i] << "\" did not appear:\n" << pc.LastScreen() << pc.Log();
    }
    pc.Stop();
  }
};

TEST_F(QemuBoot, GuardLearnsOnTheFirstStartUsesItOnTheNextAndCures) {
  // First start: the title, then mkfs.fat's own boot message from the saved sector.
  BootAndSee({"Safe Diskette Boot System", "This is not a bootable disk"}, {});
  std::vector<uint8_t> disk = ReadFile(image);
  const size_t first = start * 512;
  EXPECT_EQ(disk[first + kResidentFirstRun], 0) << "the first sector was not written back";
  const uint16_t entrySegment = Read16(disk, first + kResidentSavedDiskEntry + 2);
  EXPECT_GE(entrySegment, 0xC000) << "the learnt disk entry should lie in the BIOS";

  // Second start: through the learnt entry of SeaBIOS's disk routine; nothing written.
  BootAndSee({"Safe Diskette Boot System", "This is not a bootable disk"}, {});
  EXPECT_EQ(ReadFile(image), disk);

  // A changed boot sector: the cure is offered and written through the learnt entry.
  disk[400] ^= 0xFF;  // after the loader's code, so that it still runs
  WriteFile(image, disk);
  BootAndSee({"disinfect this diskette now? [Y/N]", "Disinfection was successful."}, {"y"});
  disk = ReadFile(image);
  EXPECT_TRUE(std::equal(disk.begin(), disk.begin() + 512,
                         disk.begin() + (start + kGuardLoaderCopySector) * 512));
}

// The one IDE disk of a PC whose master boot record's extended entry points back at
// the record itself: the guard finds it although the BIOS's ready test for the only
// disk fails until it was selected; Y disables the entry, N leaves it, other keys wait.
// Without any hard disk the diskette boots as before.
TEST_F(QemuBoot, OneHardDiskWithACircularPartitionGetsItsScreenAndEachKeyItsWay) {
  struct Case {
    const char* what;
    bool hardDisk;
    const char* key;     // at the circular partition screen, after an ignored one
    uint8_t typeAfter;   // of the extended entry on the disk
  } cases[] = {{"Y", true, "y", 0x00}, {"N", true, "n", 0x05}, {"no hard disk", false, "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string disk = dir + "/hd.img";
    const std::vector<uint8_t> hd = SelfPointingDisk(10u << 20);
    WriteFile(disk, hd);
    QemuPc::Options options;
    if (c.hardDisk) options.hardDisk = disk;
    QemuPc pc(image, options);
    std::string error;
    ASSERT_TRUE(pc.Start(&error)) << error;
    auto see = [&](const std::string& text) {
      return pc.WaitForText(text, kBootLimit);
    };
    if (c.hardDisk) {
      ASSERT_TRUE(see("Circular extended partition found on HDD")) << pc.LastScreen() << pc.Log();
      ASSERT_TRUE(pc.SendKey("q"));
      EXPECT_FALSE(pc.WaitForText("This is not a bootable disk", 500ms)) << "Q is no answer";
      ASSERT_TRUE(pc.SendKey(c.key));
    }
    ASSERT_TRUE(see("This is not a bootable disk")) << pc.LastScreen() << pc.Log();
    pc.Stop();
    std::vector<uint8_t> expected = hd;
    if (c.hardDisk) expected[0x1BE + 4] = c.typeAfter;
    const std::vector<uint8_t> after = ReadFile(disk);
    EXPECT_EQ(after[0x1BE + 4], expected[0x1BE + 4]);
    EXPECT_TRUE(after == expected) << "only the entry's type changes, and only after Y";
  }
}

}  // namespace
}  // namespace tsvr::test
