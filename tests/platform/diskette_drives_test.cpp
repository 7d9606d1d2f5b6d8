// SPDX-License-Identifier: MIT
// The BIOS rules of the diskette drives: geometry, change line, empty drive, write
// protection, and the host's image files.
#include "platform/diskette_drives.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/bios_status.h"
#include "platform/host_image.h"
#include "support/fakes.h"

namespace tsvr {
namespace {

TEST(Geometry, FromImageSize) {
  struct Case {
    uint64_t kb;
    int c, h, s;
  } cases[] = {{160, 40, 1, 8},  {180, 40, 1, 9},   {320, 40, 2, 8},
               {360, 40, 2, 9},  {720, 80, 2, 9},   {1200, 80, 2, 15},
               {1440, 80, 2, 18}, {1680, 80, 2, 21}, {2880, 80, 2, 36}};
  for (const Case& c : cases) {
    auto g = GeometryForSize(c.kb * 1024);
    ASSERT_TRUE(g) << c.kb;
    EXPECT_EQ(g->cylinders, c.c);
    EXPECT_EQ(g->heads, c.h);
    EXPECT_EQ(g->sectorsPerTrack, c.s);
  }
  EXPECT_FALSE(GeometryForSize(1440 * 1024 + 1));
  EXPECT_FALSE(GeometryForSize(0));
  EXPECT_TRUE(ParseGeometry("80/2/18"));
  for (const char* bad : {"80/2", "80/2/18x", "0/2/18", "80/2/64", "a/b/c", ""})
    EXPECT_FALSE(ParseGeometry(bad)) << bad;
}

TEST(DisketteDrives, StatusRules) {
  test::FakeDisk drives;
  std::vector<uint8_t> image(360 * 1024, 0);
  image[512 * 9 + 5] = 0x42;  // cylinder 0, head 1, sector 1
  test::MemoryMedium& medium = drives.Insert(0, image, /*changed=*/true);
  uint8_t buffer[512];
  // The first transfer after the diskette went in reports the change, once.
  EXPECT_EQ(drives.Read(0, 0x0001, 0, 1, buffer), bios::kDiskChanged);
  EXPECT_EQ(drives.Read(0, 0x0001, 1, 1, buffer), bios::kOk);
  EXPECT_EQ(buffer[5], 0x42);
  EXPECT_EQ(drives.Read(0, 0x000A, 0, 1, buffer), bios::kSectorNotFound);  // sector 10
  EXPECT_EQ(drives.Read(0, 0x2801, 0, 1, buffer), bios::kSectorNotFound);  // cylinder 40
  EXPECT_EQ(drives.Read(0, 0x0000, 0, 1, buffer), bios::kSectorNotFound);  // sector 0
  EXPECT_EQ(drives.Read(1, 0x0001, 0, 1, buffer), bios::kTimedOut);        // B: empty
  medium.writeProtected_ = true;
  EXPECT_EQ(drives.Write(0, 0x0001, 0, 1, buffer), bios::kWriteProtected);
  // After the last diskette of the box the drive is empty.
  drives.NextDiskette(0);
  EXPECT_EQ(drives.Read(0, 0x0001, 0, 1, buffer), bios::kTimedOut);
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("tsvr-drives-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string File(const std::string& name, size_t bytes) {
    std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << std::string(bytes, '\0');
    return path;
  }
  std::filesystem::path dir;
};

using HostImage = TempDir;

TEST_F(HostImage, OpensAndRefusesWithReasons) {
  const std::string good = File("good.img", 720 * 1024);
  auto opened = OpenImage(good, false, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DisketteMedium>>(opened));
  // A second open of the same image is refused while the first holds it.
  auto again = OpenImage(good, false, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<HostError>(again));
  EXPECT_EQ(std::get<HostError>(again).exitCode, kExitBusy);

  struct Case {
    std::string path;
    int code;
    std::string reason;
  } cases[] = {
      {(dir / "missing.img").string(), kExitNoInput, "No such file"},
      {dir.string(), kExitNoInput, "is a directory"},
      {File("odd.img", 1000), kExitNoInput, "no known diskette format"},
      {File("empty.img", 0), kExitNoInput, "no known diskette format"},
  };
  for (const Case& c : cases) {
    auto r = OpenImage(c.path, false, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<HostError>(r)) << c.path;
    EXPECT_EQ(std::get<HostError>(r).exitCode, c.code);
    EXPECT_NE(std::get<HostError>(r).message.find(c.reason), std::string::npos)
        << std::get<HostError>(r).message;
    EXPECT_EQ(std::get<HostError>(r).message.rfind(c.path, 0), 0u);
  }
  // An odd size with a geometry that fits it is taken.
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<DisketteMedium>>(
      OpenImage(File("odd2.img", 1024), false, Geometry{1, 2, 1})));
}

TEST_F(HostImage, ReadOnlyIsWriteProtected) {
  const std::string path = File("ro.img", 360 * 1024);
  auto opened = OpenImage(path, true, std::nullopt);
  auto& medium = std::get<std::unique_ptr<DisketteMedium>>(opened);
  DisketteDrives drives;
  drives.AddDiskette(0, std::move(medium));
  uint8_t buffer[512] = {1};
  EXPECT_EQ(drives.Read(0, 0x0001, 0, 1, buffer), bios::kDiskChanged);
  EXPECT_EQ(drives.Write(0, 0x0001, 0, 1, buffer), bios::kWriteProtected);
  EXPECT_EQ(drives.Read(0, 0x0001, 0, 1, buffer), bios::kOk);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(HostImage, AGeometryMustFitAnImageFile) {
  const std::string path = File("fit.img", 1440 * 1024);
  auto wrong = OpenImage(path, false, Geometry{1024, 255, 63});
  ASSERT_TRUE(std::holds_alternative<HostError>(wrong));
  EXPECT_EQ(std::get<HostError>(wrong).exitCode, kExitUsage);
  EXPECT_EQ(std::get<HostError>(wrong).message,
            path + ": size 1474560 bytes does not fit --geometry=1024/255/63, which gives "
                   "8422686720 bytes");
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<DisketteMedium>>(
      OpenImage(path, false, Geometry{80, 2, 18})));
  EXPECT_EQ(std::filesystem::file_size(path), 1440u * 1024);
}

// A transfer never makes an image file longer: the file cut short while the program
// holds it has lost its last sectors, as a diskette has none past its end.
TEST_F(HostImage, SectorsPastTheEndOfTheFileAreNotFound) {
  const std::string path = File("short.img", 360 * 1024);
  DisketteDrives drives;
  drives.AddDiskette(0, std::move(std::get<std::unique_ptr<DisketteMedium>>(
                            OpenImage(path, false, std::nullopt))));
  uint8_t buffer[512] = {7};
  EXPECT_EQ(drives.Read(0, 0x0001, 0, 1, buffer), bios::kDiskChanged);
  ASSERT_EQ(truncate(path.c_str(), 180 * 1024), 0);
  const uint16_t lastSector = 0x2709;  // cylinder 39, sector 9 (head 1)
  EXPECT_EQ(drives.Write(0, lastSector, 1, 1, buffer), bios::kSectorNotFound);
  EXPECT_EQ(drives.Read(0, lastSector, 1, 1, buffer), bios::kSectorNotFound);
  EXPECT_EQ(std::filesystem::file_size(path), 180u * 1024);
  EXPECT_EQ(drives.Write(0, 0x0001, 0, 1, buffer), bios::kOk);
}

// Write protection as the host says it, for any user: no write permission bit at all,
// and a write refused by the system (here a sealed memory file: EPERM, as a read-only
// device gives EROFS).
TEST_F(HostImage, TheHostsRefusalsToWriteAreWriteProtection) {
  const std::string locked = File("locked.img", 360 * 1024);
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  auto opened = OpenImage(locked, false, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DisketteMedium>>(opened));
  EXPECT_TRUE(std::get<std::unique_ptr<DisketteMedium>>(opened)->writeProtected());

  const int fd = memfd_create("sealed-image", MFD_ALLOW_SEALING);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 360 * 1024), 0);
  ASSERT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW), 0);
  auto sealed = OpenImage("/proc/self/fd/" + std::to_string(fd), false, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DisketteMedium>>(sealed));
  DisketteDrives drives;
  drives.AddDiskette(0, std::move(std::get<std::unique_ptr<DisketteMedium>>(sealed)));
  uint8_t buffer[512] = {};
  EXPECT_EQ(drives.Read(0, 0x0001, 0, 1, buffer), bios::kDiskChanged);
  EXPECT_EQ(drives.Write(0, 0x0001, 0, 1, buffer), bios::kWriteProtected);
  EXPECT_EQ(drives.Read(0, 0x0001, 0, 1, buffer), bios::kOk);
  close(fd);
}

}  // namespace
}  // namespace tsvr
