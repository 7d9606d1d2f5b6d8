// SPDX-License-Identifier: MIT
// A decoded diskette in a drive: the container's sector states as BIOS statuses, writes,
// and the write-back on a flush.
#include <gtest/gtest.h>

#include "media/sector_image.h"
#include "platform/bios_status.h"
#include "platform/diskette_drives.h"

namespace tsvr {
namespace {

TEST(SectorImageMedium, GivesTheContainersSectorStatesToTheDrive) {
  SectorImage image = SectorImage::Blank(Geometry{80, 2, 18});
  image.states[4] = SectorRead::DataError;  // 0/0/5
  image.states[18] = SectorRead::NotFound;  // 0/1/1
  auto owned = std::make_unique<SectorImageMedium>(image, false);
  SectorImageMedium* medium = owned.get();
  DisketteDrives drives;
  drives.AddDiskette(0, std::move(owned));
  uint8_t buffer[18 * 512] = {};
  EXPECT_EQ(drives.Read(0, 0x0001, 0, 1, buffer), bios::kDiskChanged);
  const struct {
    uint16_t cx;
    uint8_t head, count, status;
  } reads[] = {
      {0x0001, 0, 4, bios::kOk},         {0x0005, 0, 1, bios::kCrcError},
      {0x0001, 0, 18, bios::kCrcError},  // the controller stops at the bad one
      {0x0001, 1, 1, bios::kSectorNotFound}, {0x0002, 1, 17, bios::kOk},
      {0x0013, 0, 1, bios::kSectorNotFound},  // sector 19: outside the geometry
  };
  for (const auto& r : reads) EXPECT_EQ(drives.Read(0, r.cx, r.head, r.count, buffer), r.status) << r.cx;
  // Writing the bad sector makes it good; a sector with no ID cannot be written.
  EXPECT_EQ(drives.Write(0, 0x0005, 0, 1, buffer), bios::kOk);
  EXPECT_EQ(drives.Read(0, 0x0005, 0, 1, buffer), bios::kOk);
  EXPECT_EQ(drives.Write(0, 0x0001, 1, 1, buffer), bios::kSectorNotFound);
  EXPECT_EQ(medium->image().states[18], SectorRead::NotFound);
}

TEST(SectorImageMedium, WritesBackOnlyAfterAWriteAndTriesAgainAfterAFailure) {
  int calls = 0;
  bool succeed = false;
  SectorImageMedium medium(SectorImage::Blank(Geometry{40, 2, 9}), false, [&](const SectorImage& image) {
    ++calls;
    EXPECT_EQ(image.bytes[512], 0xAB);
    return succeed;
  });
  medium.Flush();
  EXPECT_EQ(calls, 0);  // nothing written: the file is left alone
  uint8_t sector[512];
  std::fill(std::begin(sector), std::end(sector), 0xAB);
  ASSERT_TRUE(medium.WriteAt(512, sector, 512));
  medium.Flush();
  medium.Flush();
  EXPECT_EQ(calls, 2);  // failed, so still to be written
  succeed = true;
  medium.Flush();
  medium.Flush();
  EXPECT_EQ(calls, 3);
  SectorImageMedium protectedOne(SectorImage::Blank(Geometry{40, 2, 9}), true);
  EXPECT_FALSE(protectedOne.WriteAt(0, sector, 512));
}

}  // namespace
}  // namespace tsvr
