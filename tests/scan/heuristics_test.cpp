// SPDX-License-Identifier: MIT
// The heuristics: entry jump, far pointers, code patterns, interrupt counts and flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scan/code_search.h"
#include "scan/heuristics.h"
#include "scan/scan_boot_sector.h"
#include "tests/scan/scan_fixtures.h"

namespace tsvr {
namespace {

using testing::Quiet;
using testing::DisketteText;
using testing::Generic;
using testing::Hex;
using testing::Put;
using testing::Sector;

// The flags of a sector, as "1 5 10".
std::string FlagList(uint16_t flags) {
  std::string list;
  for (int flag = 1; flag <= kHeuristicFlagCount; ++flag)
    if (HasFlag(flags, flag)) list += (list.empty() ? "" : " ") + std::to_string(flag);
  return list;
}

ScanResult ScanWith(const std::vector<std::pair<size_t, std::string>>& bytes, Sector s = Quiet()) {
  for (const auto& [offset, hex] : bytes) Put(s, offset, Hex(hex));
  return ScanBootSector(DisketteText(s));
}

TEST(Heuristics, GenericBootSectorScansClean) {
  const ScanResult r = ScanBootSector(DisketteText(Generic()));
  EXPECT_EQ(r.verdict, 0);
  EXPECT_EQ(r.flagsText, "");
  EXPECT_EQ(r.entryTarget, 62);
  EXPECT_EQ(r.patternHits, 5);  // the two short jumps and int 10h, 16h, 19h
}

TEST(Heuristics, EntryTargetOfTheFirstJump) {
  struct Case {
    const char* start;
    int target;
    bool flag9;
  } cases[] = {
      {"EB 3C 90", 62, false},  {"EB 26", 40, false},   {"EB 25", 39, true},
      {"EB 7F", 129, false},    {"EB 80", 130, true},   // the displacement is not sign-extended
      {"EB FE", 256, true},     {"E9 00 01", 259, true}, {"E9 FD FF", 0, true},  // wraps to 0
      {"E9 FD 7F", -32768, true}, {"00", 999, false},  {"FA 33 C0", 0, true},
  };
  for (const Case& c : cases) {
    const ScanResult r = ScanWith({{0, c.start}});
    EXPECT_EQ(r.entryTarget, c.target) << c.start;
    EXPECT_EQ(HasFlag(r.flags, 9), c.flag9) << c.start;
    EXPECT_EQ(r.verdict, c.flag9 ? 1 : 0) << c.start;
  }
}

// Only pattern 1 (FF 2E) starts behind the parameter block, and only when the sector
// jumps forward; FF 1E and every other pattern are found inside it too.
TEST(Heuristics, OnlyPatternOneStartsAtTheStartOffset) {
  struct Case {
    const char* start;
    const char* inParameterBlock;
    int hits;
  } cases[] = {
      {"EB 3C", "FF 2E", 1},     // the jump alone
      {"EB 3C", "FF 1E", 2},     {"EB 3C", "CD 10", 2},
      {"00 3C", "FF 2E", 0},     // 999 starts behind the parameter block too
      {"FA 3C", "FF 2E", 1},     // no jump: from offset 0
      {"E9 FD FF", "FF 2E", 2},  // a jump to 0: from offset 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScanWith({{0, c.start}, {30, c.inParameterBlock}}).patternHits, c.hits)
        << c.start << " / " << c.inParameterBlock;
}

TEST(CheckFarPointer, ComparesTheSegmentAsHexadecimalText) {
  struct Case {
    uint16_t segment;
    uint16_t offset;
    int rom, high, null;
  } cases[] = {
      {0xF000, 0, 1, 0, 0}, {0x9FC0, 0, 0, 1, 0}, {0x0000, 0, 0, 0, 1}, {0x0000, 1, 0, 0, 0},
      {0xFFFF, 0, 0, 0, 0},  // "FFFF" itself is not below "FFFF"
      {0x000A, 0, 0, 1, 0},  // "A" lies between "9599" and "A000"
      {0x00D0, 0, 1, 0, 0},  // "D0" lies between "C7FF" and "FFFF"
      {0x0009, 0, 0, 0, 0},  // "9" is a proper prefix of "9599", so the smaller
      {0x000C, 0, 0, 0, 0},  // "C" is a prefix of "C7FF"
      {0x000F, 0, 1, 0, 0},  // "F" is a prefix of "FFFF", so below it
      {0x00A0, 0, 0, 1, 0},  {0x00A1, 0, 0, 0, 0}, {0x0096, 0, 0, 1, 0}, {0x0095, 0, 0, 0, 0},
      {0xC7FF, 0, 0, 0, 0},  {0xC800, 0, 1, 0, 0}, {0xFFFE, 0, 1, 0, 0},
      {0x9599, 0, 0, 0, 0},  {0x959A, 0, 0, 1, 0}, {0x9FFF, 0, 0, 1, 0}, {0xA000, 0, 0, 0, 0},
      {0x0B80, 0, 0, 0, 0},  {0x0E00, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    FarPointerCounts counts;
    CheckFarPointer(c.segment, c.offset, counts);
    EXPECT_EQ(counts.romPointers, c.rom) << std::hex << c.segment;
    EXPECT_EQ(counts.highMemoryPointers, c.high) << std::hex << c.segment;
    EXPECT_EQ(counts.nullPointers, c.null) << std::hex << c.segment;
  }
}

TEST(Heuristics, FarJumpsAndCallsByWhereTheyLead) {
  struct Case {
    const char* code;
    const char* flags;
  } cases[] = {
      {"EA 00 00 00 F0", "2"}, {"EA 00 00 C0 9F", "3"}, {"EA 00 00 00 00", "8"},
      {"EA 00 00 FF FF", ""},  {"9A 00 00 00 C8", "2"}, {"EA 00 7C 00 00", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FlagList(ScanWith({{300, c.code}}).flags), c.flags) << c.code;
}

// FF 2E w: a w inside 7C00h to 7DFFh addresses the loaded sector; any other w is used
// as an offset unchanged, and must leave the four pointer bytes inside the text.
TEST(Heuristics, MemoryFarPointerIsReadWhereTheOperandPoints) {
  struct Case {
    const char* jump;
    size_t pointerAt;  // where the test puts 00 00 00 F0 (a ROM address)
    bool found;
  } cases[] = {
      {"FF 2E 5C 7C", 0x5C, true},  {"FF 2E 4C 00", 0x4C, true},  {"FF 1E 00 7D", 0x100, true},
      {"FF 2E 00 7E", 0x100, false},  // 7E00h is past the sector and far past the text
      {"FF 2E 00 80", 0x100, false},  // negative
      {"FF 2E 5C 00", 0x5C, true},
  };
  for (const Case& c : cases) {
    Sector s = Quiet();
    Put(s, c.pointerAt, Hex("00 00 00 F0"));
    Put(s, 300, Hex(c.jump));
    EXPECT_EQ(HasFlag(ScanBootSector(s).flags, 2), c.found) << c.jump;
  }
}

// The last four bytes the pointer may take are the appended zeros: w = text length - 5
// is read, w = text length - 4 is not.
TEST(Heuristics, MemoryFarPointerStaysInsideTheText) {
  for (const size_t w : {507u, 508u, 511u, 512u}) {
    Sector s = Quiet();
    Put(s, 300, {0xFF, 0x2E, static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)});
    Put(s, 508, Hex("00 00 00 00"));  // a null pointer wherever it is read
    const ScanText text(s);
    HeuristicState state;
    SearchBootCode(text, 62, state);
    EXPECT_EQ(state.farPointers.nullPointers, w < 512 ? 1 : 0) << w;
  }
}

TEST(Heuristics, ShiftIdiomNeedsASecondMatch) {
  struct Case {
    std::vector<std::pair<size_t, std::string>> code;
    bool flag3;
  } cases[] = {
      {{{300, "B1 06"}}, false},
      {{{300, "B9 06 00"}}, false},
      {{{300, "B1 06"}, {320, "D3 E0"}}, true},
      {{{300, "B1 06"}, {320, "B1 06"}}, true},
      {{{320, "D3 E0"}, {300, "B9 06 00"}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(HasFlag(ScanWith(c.code).flags, 3), c.flag3) << c.code.size();
}

TEST(Heuristics, MemoryAndVectorAccesses) {
  struct Case {
    const char* code;
    int hits;  // besides the entry jump
    const char* flags;
  } cases[] = {
      {"A1 13 04", 2, "1"},  // patterns 25 and 29 both match
      {"8B 16 13 04", 2, "1"}, {"13 04", 1, ""},   {"A1 4C 00", 1, "10"},
      {"89 0E 4E 00", 1, "10"}, {"A3 4E 00", 1, "10"}, {"8B 1E 4C 01", 0, ""},
  };
  for (const Case& c : cases) {
    const ScanResult r = ScanWith({{300, c.code}});
    EXPECT_EQ(r.patternHits, 1 + c.hits) << c.code;
    EXPECT_EQ(FlagList(r.flags), c.flags) << c.code;
  }
}

TEST(Heuristics, InterruptCalls) {
  struct Case {
    const char* call;
    int times;
    const char* flags;
  } cases[] = {
      {"CD 13", 3, ""},  {"CD 13", 4, "7"},   {"CD 21", 1, "5"}, {"CD 21", 2, "4 5"},
      {"CD 21", 3, "4 5 7"}, {"CD 10", 9, ""}, {"CD 16", 2, ""}, {"CD 18", 3, ""}, {"CD 19", 3, ""},
      {"CD 12", 1, "1"}, {"CD 08", 1, "11"},  {"CD 1A", 1, "11"}, {"CD 2F", 1, "5"},
      {"CD 40", 2, "4"}, {"CD 40", 3, "4 7"},
  };
  for (const Case& c : cases) {
    Sector s = Quiet();
    for (int i = 0; i < c.times; ++i) Put(s, 300 + 2 * static_cast<size_t>(i), Hex(c.call));
    EXPECT_EQ(FlagList(ScanBootSector(s).flags), c.flags) << c.call << " x" << c.times;
  }
}

// The counts reach the verdict: near jumps add pattern hits, letters add non-zero bytes.
TEST(Heuristics, ManyPatternHitsOrAFullSectorWithLittleCode) {
  struct Case {
    int nearJumps;       // E9 bytes besides the entry jump
    size_t lettersFrom;  // the letters A run from here to offset 450
    const char* text;
  } cases[] = {
      {26, 200, ""},     // 27 hits
      {27, 200, "St "},  // 28 hits
      {8, 62, "En "},    // 9 hits, 401 non-zero bytes: EB 3C 90, 388 letters, 8 jumps, 55 AA
      {8, 63, ""},       // 400 non-zero bytes
      {9, 50, ""},       // 10 hits
  };
  for (const Case& c : cases) {
    Sector s = Quiet();
    std::fill(s.begin() + static_cast<ptrdiff_t>(c.lettersFrom), s.begin() + 450, 'A');
    for (int i = 0; i < c.nearJumps; ++i) s[460 + static_cast<size_t>(i)] = 0xE9;
    const ScanResult r = ScanBootSector(s);
    EXPECT_EQ(r.flagsText, c.text) << c.nearJumps << " / " << c.lettersFrom;
    EXPECT_EQ(r.patternHits, 1 + c.nearJumps);
  }
}

// CD 21 in the volume serial number counts as a call of interrupt 21h.
TEST(Heuristics, InterruptBytesCountInsideTheParameterBlock) {
  EXPECT_EQ(FlagList(ScanWith({{39, "CD 21 00 00"}}, Generic()).flags), "5");
}

}  // namespace
}  // namespace tsvr
