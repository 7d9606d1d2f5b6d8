// SPDX-License-Identifier: MIT
// The verdict of a scan and its report text of flag codes or the virus name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tsvr {

// The two-letter code of heuristic flag n (1 to 15) is element n-1. Flags 6 and 14 are
// never set, so "Ja" and "Bp" never appear in a report.
inline constexpr std::array<std::string_view, 15> FlagLetters = {
    "Rm", "Jr", "Rt", "Ui", "Di", "Ja", "Ir", "Fj", "Be", "13", "Gt", "St", "En", "Bp", "Sg"};

// What a scan concludes about a boot sector.
namespace verdict {
constexpr int kClean = 0, kInfected = 1;
}  // namespace verdict

struct Verdict {
  int verdict = 0;        // one of verdict::
  std::string flagsText;  // FlagsText: each set flag's code and a blank, or "Virus: " and the name
  uint16_t flags = 0;     // the flags given, with 12 and 13 added when they apply
};

// The verdict of a scan from its heuristic flags, its virus index (0 to 32, 0 = none)
// and its counters: flag 12 for more than 27 pattern hits, flag 13 for fewer than 10 hits
// in more than 400 non-zero bytes; infected when any flag is set. A known virus replaces
// the flag codes by its name.
Verdict ReportVerdict(uint16_t flags, int virusIndex, int patternHits, int nonZeroBytes);

// The report text as the operator sees it between brackets: without its trailing blanks.
std::string_view TrimmedFlagsText(std::string_view flagsText);

}  // namespace tsvr
