// SPDX-License-Identifier: MIT
// The known-virus table, the signature search and the early ends of the scan.
#include <gtest/gtest.h>

#include "scan/heuristics.h"
#include "scan/scan_boot_sector.h"
#include "scan/virus_table.h"
#include "tests/scan/scan_fixtures.h"

namespace tsvr {
namespace {

using testing::DisketteText;
using testing::Filled;
using testing::Generic;
using testing::Hex;
using testing::Put;
using testing::Sector;

// One expected row of the virus table. The first test compares name and signature with the table
// itself, the second plants each signature in a sector and looks for the row in `reported`. That
// differs from `row` only for row 11: its eight bytes equal row 10's, so a search in table order
// stops at row 10.
struct KnownVirus {
  int row;
  const char* name;
  const char* signature;
  int reported;  // the row whose name the report carries
};

// The rows as the virus list gives them, typed in again so that a slip in either copy shows.
const KnownVirus kKnown[] = {
    {1, "Cruel", "B8 01 02 BB 00 7E B9 0E", 1},
    {2, "VSign", "BB 00 7E B9 0E 00 BA 00", 2},
    {3, "Stoned_NoInt", "75 39 81 FA 80 00 75 29", 3},
    {4, "AntiExe", "80 FC F9 74 52 2E A3 07", 4},
    {5, "NYB", "50 D1 E8 FE CC 74 03 E9", 5},
    {6, "Urkel", "B8 80 9F 8E C0 8A 0E FC", 6},
    {7, "Dodgy", "80 FC 02 75 EF 80 FA 80", 7},
    {8, "Monkey.A", "1E 56 57 50 51 52 E8 99", 8},
    {9, "Parity.B", "80 FC AA 75 01 CF 80 FC", 9},
    {10, "Stoned.Angelina", "80 FE 00 75 0A 83 F9 01", 10},
    {11, "ECO (Bleah.D)", "80 FE 00 75 0A 83 F9 01", 10},
    {12, "INT-CE", "83 C4 06 80 FC 02 72 2F", 12},
    {13, "WelcomB", "F6 C2 80 74 03 E9 2D FD", 13},
    {14, "AntiCMOS", "1E 50 F6 C2 F0 75 28 D0", 14},
    {15, "Stealth_C", "2D E0 07 8E C0 83 2E 13", 15},
    {16, "EXEBug.A", "FC 1E 57 56 51 50 0E 1F", 16},
    {17, "Form.A", "26 83 2E 13 04 02 26 A1", 17},
    {18, "Monkey.B", "1E 56 57 50 51 52 E8 41", 18},
    {19, "Unashamed", "83 F9 01 75 4B 80 FE 00", 19},
    {20, "Ripper", "FC 80 FC 02 75 06 BE 24", 20},
    {21, "Frankenstein", "E8 B4 06 E8 9B FF 2E 88", 21},
    {22, "Bravo", "51 52 56 57 1E 0E 1F 86", 22},
    {23, "Misis", "1E 83 F9 01 75 6D 80 FC", 23},
    {24, "Moloch", "B9 0F 4F B3 00 BA 00 01", 24},
    {25, "Ir&Mj", "03 06 49 70 13 16 4B 7C", 25},
    {26, "Incubus", "BB 00 7E B9 0F 4F BA 00", 26},
    {27, "Beryllium", "01 CD 13 EA 70 08 00 00", 27},
    {28, "Szatan", "B9 0C 00 B8 03 02 CD 13", 28},
    {29, "DaBoys", "BF 3E FC B9 0B 00 FC F3", 29},
    {30, "Pentagon.A", "B0 44 7C 81 76 06 CD AB", 30},
    {31, "Ufro", "B9 92 01 83 C6 1F E8 92", 31},
    {32, "Fifteen_Years", "B9 34 01 8E D8 F6 17 43", 32},
};

TEST(VirusTable, HoldsTheNamesAndSignaturesInIndexOrder) {
  const auto& table = InitVirusTable();
  // Must be an ASSERT: the loop below indexes the table by row number, and a shorter table would
  // be read past its end.
  ASSERT_EQ(table.size(), std::size(kKnown));
  for (const KnownVirus& k : kKnown) {
    // Rows count from 1, the table from 0.
    const VirusEntry& e = table[static_cast<size_t>(k.row - 1)];
    EXPECT_EQ(e.name, k.name) << "row " << k.row;
    // Comparing whole vectors also catches a signature of the wrong length.
    EXPECT_EQ(std::vector<uint8_t>(e.signature.begin(), e.signature.end()), Hex(k.signature)) << "row " << k.row;
  }
}

TEST(SignatureSearch, EachSignatureInACleanSectorNamesItsVirus) {
  for (const KnownVirus& k : kKnown) {
    Sector s = Generic();
    Put(s, 300, Hex(k.signature));
    const ScanResult r = ScanBootSector(DisketteText(s));
    EXPECT_EQ(r.verdict, 1) << k.name;
    EXPECT_EQ(r.virusIndex, k.reported) << k.name;
    // The name comes from the reported row, so planting row 11's bytes expects "Virus:
    // Stoned.Angelina".
    EXPECT_EQ(r.flagsText, "Virus: " + std::string(kKnown[k.reported - 1].name)) << k.name;
  }
}

TEST(SignatureSearch, TableOrderDecidesNotThePositionInTheSector) {
  Sector s = Generic();
  Put(s, 300, Hex("BB 00 7E B9 0E 00 BA 00"));  // VSign first in the sector
  // The two overlap: Cruel fills 400 to 407 and VSign 403 to 410. Cruel is still reported,
  // although VSign's copy at 300 comes first in the sector, because row 1 is tried before row 2.
  Put(s, 400, Hex("B8 01 02 BB 00 7E B9 0E 00 BA 00"));  // holds Cruel and VSign
  EXPECT_EQ(ScanBootSector(DisketteText(s)).flagsText, "Virus: Cruel");
}

TEST(SignatureSearch, HeuristicCodesGiveWayToTheVirusName) {
  Sector s = Generic();
  Put(s, 0, Hex("FA 33 C0"));  // no entry jump: flag 9 too
  Put(s, 300, Hex("26 83 2E 13 04 02 26 A1"));
  const ScanResult r = ScanBootSector(DisketteText(s));
  EXPECT_EQ(r.flagsText, "Virus: Form.A");
  // The virus name replaces the codes in flagsText only; the bit in `flags` stays set.
  EXPECT_TRUE(HasFlag(r.flags, 9)) << "flag 9 still counts";
}

// The last two signature bytes of Beryllium are 00 00: the zeros behind the sector match.
TEST(SignatureSearch, BerylliumIsMatchedByTheZerosBehindTheSector) {
  // Six bytes fill 506 to 511, so the signature's last two fall on offsets 512 and 513.
  Sector s = Generic();
  Put(s, 506, Hex("01 CD 13 EA 70 08"));
  EXPECT_EQ(ScanBootSector(DisketteText(s)).flagsText, "Virus: Beryllium");
  // Here the bare sector is passed, so the match depends on the scan supplying the zeros itself.
  EXPECT_EQ(ScanBootSector(s).flagsText, "Virus: Beryllium") << "the candidate test's 512 bytes";
  Sector shifted = Generic();
  // Seven bytes fill 505 to 511, and 01 stands at 511 where the signature wants 00. The eighth
  // byte would still match the zero at 512, so this one difference decides.
  Put(shifted, 505, Hex("01 CD 13 EA 70 08 01"));  // the seventh byte is not zero
  EXPECT_EQ(ScanBootSector(shifted).virusIndex, 0);
}

// Each sector also carries Form.A's signature at 100, so an exemption shows as a suppressed virus
// verdict. The name must be complete and in capitals; 507 is the last offset where its five
// letters fit, ending at 511.
TEST(Ntldr, ExemptsFromOffset249On) {
  struct Case {
    size_t offset;
    const char* name;
    bool exempt;
  } cases[] = {
      {248, "NTLDR", false}, {249, "NTLDR", true}, {507, "NTLDR", true}, {300, "ntldr", false}, {300, "NTLD", false},
  };
  for (const Case& c : cases) {
    Sector s = Generic();
    Put(s, 100, Hex("26 83 2E 13 04 02 26 A1"));
    const std::string name = c.name;
    Put(s, c.offset, std::vector<uint8_t>(name.begin(), name.end()));
    const ScanResult r = ScanBootSector(DisketteText(s));
    EXPECT_EQ(r.ntldrExempt, c.exempt) << c.offset << " " << c.name;
    EXPECT_EQ(r.verdict, c.exempt ? 0 : 1) << c.offset << " " << c.name;
    EXPECT_EQ(r.flagsText, c.exempt ? "" : "Virus: Form.A") << c.offset << " " << c.name;
  }
}

TEST(UniformSector, EndsTheScanCleanWhateverItHolds) {
  // The signature changes eight bytes, leaving 503 after the first that still equal F6. That is
  // far above the limit, so the scan ends before the signature search and virusIndex stays 0.
  Sector formatted = Filled(0xF6);
  Put(formatted, 100, Hex("26 83 2E 13 04 02 26 A1"));
  const Sector cases[] = {Filled(0xF6), Filled(0x00), Filled(0xCD), formatted};
  for (const Sector& s : cases) {
    const ScanResult r = ScanBootSector(DisketteText(s));
    EXPECT_TRUE(r.uniform);
    EXPECT_EQ(r.verdict, 0);
    EXPECT_EQ(r.flagsText, "");
    EXPECT_EQ(r.virusIndex, 0);
  }
}

// Bytes at offset 1 and higher equal to the first: 300 still scan, 301 end the scan.
TEST(UniformSector, LimitIsMoreThan300EqualBytes) {
  for (const int equal : {300, 301}) {
    Sector s = Filled(0x11);
    // Offset 0 is the byte compared against and isn't counted, hence the + 1: for 300, offsets 1
    // to 300 keep 11h and 22h starts at 301.
    for (size_t i = static_cast<size_t>(equal) + 1; i < s.size(); ++i) s[i] = 0x22;
    EXPECT_EQ(ScanBootSector(s).uniform, equal > 300) << equal;
  }
  // A first byte of zero: the four appended zeros count as well, 297 + 4 = 301.
  Sector zeros{};
  // Offsets 1 to 297 stay zero, which alone would be too few to end the scan.
  for (size_t i = 298; i < zeros.size(); ++i) zeros[i] = 0x22;
  EXPECT_TRUE(ScanBootSector(zeros).uniform);
}

// The two scans in between take different ways out: the first sector is uniform and ends early,
// the second is reported as Form.A. A virus name, flag or hit count kept from either would show in
// the repeated clean scan.
TEST(Scan, NothingOfOneScanReachesTheNext) {
  Sector infected = Filled(0xF6);
  Put(infected, 100, Hex("26 83 2E 13 04 02 26 A1"));
  Sector form = Generic();
  Put(form, 300, Hex("26 83 2E 13 04 02 26 A1"));
  const ScanResult clean = ScanBootSector(DisketteText(Generic()));
  ScanBootSector(DisketteText(infected));
  ScanBootSector(DisketteText(form));
  const ScanResult again = ScanBootSector(DisketteText(Generic()));
  EXPECT_EQ(again.verdict, 0);
  EXPECT_EQ(again.flagsText, clean.flagsText);
  EXPECT_EQ(again.patternHits, clean.patternHits);
}

}  // namespace
}  // namespace tsvr
