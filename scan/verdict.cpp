// SPDX-License-Identifier: MIT
// The verdict of a scan and its report text of flag codes or the virus name.
#include "scan/verdict.h"

#include "scan/heuristics.h"
#include "scan/virus_table.h"

namespace tsvr {

Verdict ReportVerdict(uint16_t flags, int virusIndex, int patternHits, int nonZeroBytes) {
  Verdict v;
  v.flags = flags;
  if (patternHits > 27) v.flags |= FlagBit(12);  // far more jumps and calls than a loader has
  if (patternHits < 10 && nonZeroBytes > 400) v.flags |= FlagBit(13);  // full, yet little code: scrambled
  for (int flag = 1; flag <= kHeuristicFlagCount; ++flag) {
    if (!HasFlag(v.flags, flag)) continue;
    v.flagsText += FlagLetters[static_cast<size_t>(flag - 1)];
    v.flagsText += ' ';
  }
  if (virusIndex != 0) v.flagsText = std::string("Virus: ").append(VirusName(virusIndex));
  v.verdict = v.flags != 0 ? verdict::kInfected : verdict::kClean;
  return v;
}

std::string_view TrimmedFlagsText(std::string_view flagsText) {
  const size_t end = flagsText.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : flagsText.substr(0, end + 1);
}

}  // namespace tsvr
