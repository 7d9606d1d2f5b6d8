// SPDX-License-Identifier: MIT
// Undoing the scrambling schemes, and the test of a candidate original boot sector.
#include <gtest/gtest.h>

#include "scan/unscramble.h"
#include "tests/scan/scan_fixtures.h"

namespace tsvr {
namespace {

using testing::Generic;
using testing::Hex;
using testing::Put;
using testing::Sector;

// The schemes as a virus applies them to the sector it hides.
Sector XorAll(Sector s, uint8_t key) {
  for (uint8_t& b : s) b ^= key;
  return s;
}
// The key is the byte's own offset, cut to eight bits, so it starts again at 0 at byte 256.
// Applying it twice gives the sector back.
Sector XorOffset(Sector s) {
  for (size_t i = 0; i < s.size(); ++i) s[i] ^= static_cast<uint8_t>(i);
  return s;
}
// The counter runs from 512 down to 1, and each value is XORed with 0x4A. At offset 510 it is 2,
// so the key is 0x48 and 55 becomes 1D; at 511 it is 1, the key is 0x4B and AA becomes E1.
Sector XorDescending(Sector s) {
  for (size_t i = 0; i < s.size(); ++i) s[i] ^= static_cast<uint8_t>((512 - i) ^ 0x4A);
  return s;
}

// Each scheme turns the trailer 55 AA into a pair of its own, which the table spells out. With key
// 0x6F, 55 becomes 3A and AA becomes C5.
TEST(UnscrambleSector, UndoesEachScheme) {
  const Sector original = Generic();
  struct Case {
    Sector scrambled;
    const char* trailer;
    ScrambleScheme scheme;
    uint8_t key;
  } cases[] = {
      {XorAll(original, 0x6F), "3A C5", ScrambleScheme::SingleByteKey, 0x6F},
      {XorAll(original, 0xFF), "AA 55", ScrambleScheme::SingleByteKey, 0xFF},
      {XorAll(original, 0x01), "54 AB", ScrambleScheme::SingleByteKey, 0x01},
      {XorOffset(original), "AB 55", ScrambleScheme::OffsetKey, 0},
      {XorDescending(original), "1D E1", ScrambleScheme::DescendingCounter, 0},
  };
  for (Case& c : cases) {
    // Checks the helpers above against the hand-written trailer first, so a wrong fixture is not
    // taken for a wrong result.
    EXPECT_EQ(std::vector<uint8_t>(c.scrambled.begin() + 510, c.scrambled.end()), Hex(c.trailer));
    // The sector is decoded in place, which is why the loop takes its cases by non-const
    // reference.
    const UnscrambleResult r = UnscrambleSector(c.scrambled);
    EXPECT_EQ(r.scheme, c.scheme) << c.trailer;
    EXPECT_EQ(r.key, c.key) << c.trailer;
    EXPECT_EQ(c.scrambled, original) << c.trailer;
  }
}

// A single-byte key must give the same value for both trailer bytes. 12 AB would need 47 for the
// first and 01 for the second, while AB 56 and 1D E0 are one off the two counter schemes.
TEST(UnscrambleSector, LeavesOtherTrailersAlone) {
  for (const char* trailer : {"55 AA", "00 00", "12 AB", "AB 56", "1D E0", "FF FF"}) {
    Sector s = Generic();
    Put(s, 510, Hex(trailer));
    const Sector before = s;
    EXPECT_EQ(UnscrambleSector(s).scheme, ScrambleScheme::None) << trailer;
    EXPECT_EQ(s, before) << trailer;
  }
}

TEST(TestCandidateSector, NeedsTheShapeOfABootSector) {
  struct Case {
    size_t offset;
    const char* bytes;
  } cases[] = {
      {11, "00 04"},   // 1024 bytes per sector
      {14, "02 00"},   // two reserved sectors
      {510, "00 00"},  // no trailer
      {510, "55 AB"},
  };
  for (const Case& c : cases) {
    Sector s = Generic();
    Put(s, 300, Hex("26 83 2E 13 04 02 26 A1"));  // infected, but never scanned
    Put(s, c.offset, Hex(c.bytes));
    // A new report for each case, so a mark from one cannot show up in the next.
    RelocatedReport report;
    EXPECT_EQ(TestCandidateSector(s, report), 0) << c.offset << " " << c.bytes;
    EXPECT_FALSE(report.relocatedInfected) << c.offset << " " << c.bytes;
  }
}

TEST(TestCandidateSector, AcceptsACleanBootSector) {
  RelocatedReport report;
  EXPECT_EQ(TestCandidateSector(Generic(), report), 1);
  EXPECT_FALSE(report.relocatedInfected);
}

// The second infected sector is refused as well but leaves the first one's text in place, and a
// good sector found later does not clear it.
TEST(TestCandidateSector, RemembersOnlyTheFirstInfectedCopy) {
  Sector form = Generic();
  Put(form, 300, Hex("26 83 2E 13 04 02 26 A1"));
  Sector noJump = Generic();
  Put(noJump, 0, Hex("FA 33 C0"));
  Sector cruel = Generic();
  Put(cruel, 300, Hex("B8 01 02 BB 00 7E B9 0E"));

  RelocatedReport report;
  EXPECT_EQ(TestCandidateSector(form, report), 0);
  EXPECT_EQ(TestCandidateSector(cruel, report), 0);
  EXPECT_EQ(TestCandidateSector(Generic(), report), 1);
  EXPECT_TRUE(report.relocatedInfected);
  EXPECT_EQ(report.relocatedFlagsText, "Virus: Form.A");

  // The text is kept as built, with the blank after the label.
  RelocatedReport next;  // the next search
  EXPECT_EQ(TestCandidateSector(noJump, next), 0);
  EXPECT_EQ(next.relocatedFlagsText, "Be ");
}

}  // namespace
}  // namespace tsvr
