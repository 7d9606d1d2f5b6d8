// SPDX-License-Identifier: MIT
// Where the patterns behind each flag matched: the offsets a reader of a report sees.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scan/flag_matches.h"
#include "scan/heuristics.h"
#include "scan/scan_boot_sector.h"
#include "tests/scan/scan_fixtures.h"

namespace tsvr {
namespace {

using testing::DisketteText;
using testing::Generic;
using testing::Hex;
using testing::Put;
using testing::Quiet;
using testing::Sector;

// "flag@offset:length ..." of the sector's evidence, as the scan's flags ask for it.
std::string Evidence(const Sector& s) {
  const auto text = DisketteText(s);
  const ScanResult scan = ScanBootSector(text);
  std::string out;
  for (const FlagEvidence& e : FindFlagEvidence(text, scan.flags, scan.virusIndex))
    out += (out.empty() ? "" : " ") + std::to_string(e.flag) + "@" + std::to_string(e.offset) + ":" +
           std::to_string(e.length);
  return out;
}

Sector With(const std::vector<std::pair<size_t, std::string>>& bytes, Sector s = Quiet()) {
  for (const auto& [offset, hex] : bytes) Put(s, offset, Hex(hex));
  return s;
}

TEST(FlagMatches, EachFlagPointsAtWhatRaisedIt) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, std::string>> bytes;
    const char* evidence;
  } cases[] = {
      {"CD 12 in the volume serial", {{39, "00 00 CD 12"}}, "1@41:2"},
      {"a read of 0000:0413 (patterns 25 and 29)", {{100, "A1 13 04"}}, "1@100:3"},
      {"far jump into ROM", {{100, "EA 00 00 00 F0"}}, "2@100:5"},
      {"far jump through memory to the top of memory", {{100, "FF 2E 90 7C"}, {0x90, "00 00 C0 9F"}}, "3@100:4"},
      {"a second shift by 6", {{100, "B1 06"}, {120, "D3 E0"}}, "3@100:2 3@120:2"},
      {"INT 21h twice", {{100, "CD 21"}, {110, "CD 21"}}, "4@100:2 4@110:2 5@100:2 5@110:2"},
      {"INT 13h four times", {{100, "CD 13 CD 13 CD 13 CD 13"}}, "7@100:2 7@102:2 7@104:2 7@106:2"},
      {"far jump to 0000:0000", {{100, "EA 00 00 00 00"}}, "8@100:5"},
      {"no entry jump", {{0, "FA 33 C0"}}, "9@0:1"},
      {"a jump too far", {{0, "EB 80"}}, "9@0:2"},
      {"INT 13h vector written", {{100, "89 1E 4C 00"}}, "10@100:4"},
      {"the timer", {{100, "CD 1A"}}, "11@100:2"},
      {"a signature", {{300, "26 83 2E 13 04 02 26 A1"}}, "15@300:8"},
  };
  for (const Case& c : cases) EXPECT_EQ(Evidence(With(c.bytes)), c.evidence) << c.what;
  // Pattern 1 skips the parameter block when the sector jumps over it.
  EXPECT_EQ(Evidence(With({{20, "FF 2E 90 7C"}, {0x90, "00 00 C0 9F"}})), "");
  // Too many jumps: every hit is the evidence, the entry jump first.
  Sector jumps = Quiet();
  for (size_t i = 0; i < 27; ++i) jumps[100 + 2 * i] = 0xE8;
  const std::string st = Evidence(jumps);
  EXPECT_EQ(st.substr(0, 20), "12@0:1 12@100:1 12@1") << st;
  EXPECT_EQ(std::count(st.begin(), st.end(), '@'), 28);
}

// Over sectors of every sort: evidence for every flag the scan set, save flag 13 (which
// is the want of code), and for no other flag.
TEST(FlagMatches, EvidenceAgreesWithTheFlags) {
  std::mt19937 random(15);
  std::vector<Sector> sectors = {Generic(), Quiet()};
  for (int i = 0; i < 300; ++i) {
    Sector s = Quiet();
    for (int k = 0; k < 12; ++k) {  // a few instructions of interest at random places
      static const char* kBits[] = {"CD 13", "CD 21", "CD 12", "EA 00 00 00 F0", "E8", "B1 06",
                                    "A1 4C 00", "8B 16 13 04", "FF 1E 00 7C", "CD 08", "EB"};
      Put(s, 62 + random() % 400, Hex(kBits[random() % std::size(kBits)]));
    }
    if (i % 3 == 0) Put(s, 0, Hex("E9 00 01"));
    sectors.push_back(s);
  }
  for (int i = 0; i < 100; ++i) {
    Sector s;
    for (uint8_t& b : s) b = uint8_t(random());
    sectors.push_back(s);
  }
  for (const Sector& s : sectors) {
    const auto text = DisketteText(s);
    const ScanResult scan = ScanBootSector(text);
    uint16_t evidenced = 0;
    for (const FlagEvidence& e : FindFlagEvidence(text, scan.flags, scan.virusIndex)) evidenced |= FlagBit(e.flag);
    EXPECT_EQ(evidenced, scan.flags & ~FlagBit(13));
  }
}

}  // namespace
}  // namespace tsvr
