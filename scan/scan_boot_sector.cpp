// SPDX-License-Identifier: MIT
// Boot sector scan: the order of its steps, from the NTLDR exemption to the verdict.
#include "scan/scan_boot_sector.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "scan/code_search.h"
#include "scan/heuristics.h"
#include "scan/scan_text.h"
#include "scan/verdict.h"

namespace tsvr {
namespace {

// Whether "NTLDR" starts at offset 249 or later, as in the boot sector of a Windows NT
// diskette, whose loader code would trip the heuristics. The name has no zero byte, so
// the appended zeros never match.
bool NamesNtldr(const ScanText& text) {
  constexpr std::array<uint8_t, 5> kName = {'N', 'T', 'L', 'D', 'R'};
  constexpr size_t kFrom = 249;
  const auto given = text.given();
  if (given.size() <= kFrom) return false;
  return std::search(given.begin() + kFrom, given.end(), kName.begin(), kName.end()) != given.end();
}

// The signature search, the heuristics and the verdict of a text that did not end early.
void ScanBootCode(const ScanText& text, ScanResult& result) {
  HeuristicState state;
  const int16_t entryTarget = EntryTarget(text);
  result.virusIndex = SearchBootCode(text, StartOffset(entryTarget), state);
  if (result.virusIndex != 0) state.flags |= FlagBit(15);
  DeriveFlags(entryTarget, state);
  Verdict verdict = ReportVerdict(state.flags, result.virusIndex, state.patternHits, result.nonZeroBytes);
  result.verdict = verdict.verdict;
  result.flagsText = std::move(verdict.flagsText);
  result.flags = verdict.flags;
  result.entryTarget = entryTarget;
  result.patternHits = state.patternHits;
}

}  // namespace

// A signature found in a uniform sector would be thrown away by the uniform test that
// follows it, so the uniform test runs first: the result is the same and cheaper.
ScanResult ScanBootSector(std::span<const uint8_t> bytes) {
  const ScanText text(bytes);
  ScanResult result;
  if (NamesNtldr(text)) {
    result.ntldrExempt = true;
    return result;
  }
  const ByteCounts counts = CountBytes(text);
  result.nonZeroBytes = counts.nonZeroBytes;
  if (counts.uniformCount > kUniformLimit) {
    result.uniform = true;  // formatted and never written, or wiped: no boot code to judge
    return result;
  }
  ScanBootCode(text, result);
  return result;
}

}  // namespace tsvr
