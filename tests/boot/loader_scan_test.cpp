// SPDX-License-Identifier: MIT
// The loader the guard writes as a boot sector must not look like a virus itself.
#include <gtest/gtest.h>

#include <vector>

#include "guard/boot/boot_images.h"
#include "scan/scan_boot_sector.h"
#include "tests/boot/guarded_diskette.h"

namespace tsvr::test {
namespace {

// As the diskette loop scans a boot sector: the 512 bytes and four zero bytes.
ScanResult ScanAsBootSector(std::span<const uint8_t> sector) {
  std::vector<uint8_t> text(sector.begin(), sector.end());
  text.resize(516, 0);
  return ScanBootSector(text);
}

TEST(LoaderScan, BuiltAndInstalledLoadersScanClean) {
  const auto installed = PatchedLoader(kFormat360, FirstDataSector(kFormat360));
  for (std::span<const uint8_t> loader : {std::span<const uint8_t>(LoaderImage()),
                                          std::span<const uint8_t>(installed)}) {
    const ScanResult r = ScanAsBootSector(loader);
    EXPECT_EQ(r.verdict, 0) << "[" << r.flagsText << "]";
    EXPECT_EQ(r.flagsText, "");
    EXPECT_EQ(r.entryTarget, 129);
    EXPECT_FALSE(r.uniform);
  }
}

}  // namespace
}  // namespace tsvr::test
