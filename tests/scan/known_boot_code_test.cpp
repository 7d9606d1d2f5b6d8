// SPDX-License-Identifier: MIT
// Known boot code: which bytes decide, and that nothing else is taken for it.
#include <gtest/gtest.h>

#include <random>

#include "scan/known_boot_code.h"
#include "tests/scan/scan_fixtures.h"

namespace tsvr {
namespace {

using testing::Sector;

Sector Bytes(const KnownBootCodeEntry& e) {
  Sector s{};
  for (size_t i = 0; i < 512; ++i) s[i] = uint8_t(std::stoi(std::string(e.hex.substr(2 * i, 2)), nullptr, 16));
  return s;
}

bool LeftOut(const KnownBootCodeEntry& e, size_t offset) {
  for (size_t r = 0; r < e.leftOutCount; ++r)
    if (offset >= e.leftOut[r].from && offset < e.leftOut[r].to) return true;
  return false;
}

TEST(KnownBootCode, OnlyTheLeftOutBytesMayDiffer) {
  std::mt19937 random(4);
  ASSERT_GE(KnownBootCodeEntries().size(), 7u);
  for (const KnownBootCodeEntry& e : KnownBootCodeEntries()) {
    Sector s = Bytes(e);
    for (size_t i = 0; i < 512; ++i)
      if (LeftOut(e, i)) s[i] = uint8_t(random());  // any parameter block, serial, label, sector address
    EXPECT_EQ(KnownBootCode(s), e.name);
    for (size_t i = 0; i < 512; ++i) {
      if (LeftOut(e, i)) continue;
      Sector changed = s;
      changed[i] ^= uint8_t(1 << (i % 8));
      EXPECT_NE(KnownBootCode(changed), e.name) << e.name << " with byte " << i << " changed";
    }
    EXPECT_EQ(KnownBootCode(std::span(s).first(511)), "");
  }
}

TEST(KnownBootCode, OtherSectorsAreNotKnown) {
  std::mt19937 random(5);
  EXPECT_EQ(KnownBootCode(testing::Generic()), "");
  EXPECT_EQ(KnownBootCode(testing::Quiet()), "");
  EXPECT_EQ(KnownBootCode(testing::Filled(0)), "");
  for (int n = 0; n < 1000; ++n) {
    Sector s;
    for (uint8_t& b : s) b = uint8_t(random());
    s[0] = 0xEB, s[1] = 0x3C, s[2] = 0x90, s[510] = 0x55, s[511] = 0xAA;
    EXPECT_EQ(KnownBootCode(s), "");
  }
}

}  // namespace
}  // namespace tsvr
