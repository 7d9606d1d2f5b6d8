// SPDX-License-Identifier: MIT
// The verdict from the flags and the report text the operator sees.
#include <gtest/gtest.h>

#include "scan/heuristics.h"
#include "scan/verdict.h"

namespace tsvr {
namespace {

// The bits are ORed together, so neither the order of the numbers nor a repeated one matters.
uint16_t Flags(std::initializer_list<int> numbers) {
  uint16_t flags = 0;
  for (const int n : numbers) flags |= FlagBit(n);
  return flags;
}

// Once a virus number is given, its name replaces the labels of the other flags, as with flags 1,
// 10 and 15 and virus 17. Without flags the counters decide: 28 hits are enough for St, while En
// needs fewer than 10 hits and more than 400 nonzero bytes.
TEST(ReportVerdict, FlagsVirusAndCounters) {
  struct Case {
    uint16_t flags;
    int virus, hits, nonZero;
    int verdict;
    const char* text;
    const char* printed;
  } cases[] = {
      {0, 0, 5, 100, 0, "", ""},
      {Flags({9}), 0, 5, 100, 1, "Be ", "Be"},
      {Flags({10, 1, 5}), 0, 5, 100, 1, "Rm Di 13 ", "Rm Di 13"},
      {Flags({2, 3, 4, 7, 8, 11}), 0, 5, 100, 1, "Jr Rt Ui Ir Fj Gt ", "Jr Rt Ui Ir Fj Gt"},
      {Flags({1, 10, 15}), 17, 5, 100, 1, "Virus: Form.A", "Virus: Form.A"},
      {Flags({15}), 11, 5, 100, 1, "Virus: ECO (Bleah.D)", "Virus: ECO (Bleah.D)"},
      {0, 0, 28, 100, 1, "St ", "St"},  // more than 27 pattern hits
      {0, 0, 27, 100, 0, "", ""},
      {0, 0, 9, 401, 1, "En ", "En"},  // few hits in a full sector
      {0, 0, 10, 401, 0, "", ""},
      {0, 0, 9, 400, 0, "", ""},
      {0, 0, 28, 520, 1, "St ", "St"},  // 12 and 13 never together
  };
  for (const Case& c : cases) {
    const Verdict v = ReportVerdict(c.flags, c.virus, c.hits, c.nonZero);
    EXPECT_EQ(v.verdict, c.verdict) << c.text;
    // The verdict's own text keeps the blank after its last label; only the printed form loses it.
    EXPECT_EQ(v.flagsText, c.text);
    EXPECT_EQ(TrimmedFlagsText(v.flagsText), c.printed);
  }
}

// Flags passed in survive: 9 goes in, 401 nonzero bytes with no hits add 13, and both come out.
TEST(ReportVerdict, AddsFlagsTwelveAndThirteenToTheFlags) {
  EXPECT_EQ(ReportVerdict(0, 0, 28, 0).flags, FlagBit(12));
  EXPECT_EQ(ReportVerdict(FlagBit(9), 0, 0, 401).flags, Flags({9, 13}));
}

// The blank between two labels stays, and a text of blanks alone becomes empty.
TEST(TrimmedFlagsText, DropsOnlyTrailingBlanks) {
  EXPECT_EQ(TrimmedFlagsText(""), "");
  EXPECT_EQ(TrimmedFlagsText("   "), "");
  EXPECT_EQ(TrimmedFlagsText("Rm 13  "), "Rm 13");
}

}  // namespace
}  // namespace tsvr
