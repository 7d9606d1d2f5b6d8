// SPDX-License-Identifier: MIT
// A second, deliberately plain boot sector scan: each step written the slow way.
#include "support/reference_scan.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "scan/code_patterns.h"
#include "scan/virus_table.h"

namespace tsvr::reference {
namespace {

using Text = std::vector<uint8_t>;

// Scans a boot sector in plain steps and returns flags, their letters and a verdict.
// ScanBootSector pads a copy of the text, leaves early for NTLDR or a uniform sector, and
// otherwise has SearchPatterns collect hits and counts in a HeuristicState. PlainDeriveFlags turns
// those counts into flags, and PlainReportVerdict adds the last ones and writes the result, so the
// order of these calls matters.
uint16_t Word(const Text& t, size_t at) { return static_cast<uint16_t>(t.at(at) | t.at(at + 1) << 8); }

// The first occurrence of `needle` at `from` or later, or t.size().
size_t Find(const Text& t, std::span<const uint8_t> needle, size_t from) {
  if (from > t.size()) return t.size();
  auto it = std::search(t.begin() + static_cast<ptrdiff_t>(from), t.end(), needle.begin(), needle.end());
  return static_cast<size_t>(it - t.begin());
}

// The segment is compared as unpadded hex text, character by character, not as a number: F000h
// counts as ROM, but so does C8h, since "C8" sorts after "C7FF". A change to numeric comparison
// would alter the counts.
void PlainCheckFarPointer(uint16_t segment, uint16_t offset, FarPointerCounts& c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%X", segment);
  const std::string text = buffer;
  if (text > "C7FF" && text < "FFFF") ++c.romPointers;
  if (text > "9599" && text < "A000") ++c.highMemoryPointers;
  if (segment == 0 && offset == 0) ++c.nullPointers;
}

// `pattern` counts from 1. Patterns 6 to 8 and 29 have no effect here and add only to patternHits.
void Effect(size_t pattern, size_t o, const Text& t, HeuristicState& s) {
  if (pattern <= 2) {
    int w = static_cast<int16_t>(Word(t, o + 2));
    // An address within the loaded sector becomes an offset into the text: 7C4Ch gives 4Ch, where
    // the pointer's offset word lies, with its segment two bytes on.
    if (w >= 0x7C00 && w <= 0x7DFF) w -= 0x7C00;
    if (w >= 0 && w < static_cast<int>(t.size()) - 4)
      PlainCheckFarPointer(Word(t, static_cast<size_t>(w) + 2), Word(t, static_cast<size_t>(w)), s.farPointers);
  } else if (pattern <= 4) {
    PlainCheckFarPointer(Word(t, o + 3), Word(t, o + 1), s.farPointers);
  } else if (pattern == 5) {
    ++s.interruptCounts[t.at(o + 1)];
  } else if (pattern >= 9 && pattern <= 24) {
    s.flags |= FlagBit(10);
  } else if (pattern >= 25 && pattern <= 28) {
    s.flags |= FlagBit(1);
  } else if (pattern >= 30) {
    // The first hit of patterns 30 and up is only remembered; the second, of whichever of them,
    // sets the flag.
    if (s.shiftIdiomSeen) s.flags |= FlagBit(3);
    s.shiftIdiomSeen = true;
  }
}

void PlainDeriveFlags(int16_t entryTarget, HeuristicState& s) {
  const auto& n = s.interruptCounts;
  if (n[0x21] > 0 || n[0x2F] > 0) s.flags |= FlagBit(5);
  if (n[0x13] > 3) s.flags |= FlagBit(7);
  if (n[0x12] > 0) s.flags |= FlagBit(1);
  if (n[0x08] > 0 || n[0x1A] > 0) s.flags |= FlagBit(11);
  if (s.farPointers.highMemoryPointers > 0) s.flags |= FlagBit(3);
  if (s.farPointers.romPointers > 0) s.flags |= FlagBit(2);
  if (s.farPointers.nullPointers > 0) s.flags |= FlagBit(8);
  for (int i = 0; i < 256; ++i) {
    // Repeats of these interrupts are not counted against the sector here; 13h has its own limit
    // above. Three calls of 21h set flags 5, 4 and 7.
    if (i == 16 || i == 19 || i == 22 || i == 24 || i == 25) continue;
    if (n[static_cast<size_t>(i)] > 1) s.flags |= FlagBit(4);
    if (n[static_cast<size_t>(i)] > 2) s.flags |= FlagBit(7);
  }
  // 999 marks a sector that starts with a zero byte. A first byte that is no known jump gives 0
  // and so sets the flag.
  if (entryTarget != 999 && (entryTarget < 40 || entryTarget > 129)) s.flags |= FlagBit(9);
}

void PlainReportVerdict(int virus, const HeuristicState& s, ScanResult& r) {
  const char* letters[] = {"Rm", "Jr", "Rt", "Ui", "Di", "Ja", "Ir", "Fj", "Be", "13", "Gt", "St", "En", "Bp", "Sg"};
  r.flags = s.flags;
  if (s.patternHits > 27) r.flags |= FlagBit(12);
  if (s.patternHits < 10 && r.nonZeroBytes > 400) r.flags |= FlagBit(13);
  int counted = 0;
  for (int flag = 1; flag <= 15; ++flag) {
    if ((r.flags & FlagBit(flag)) == 0) continue;
    ++counted;
    r.flagsText += std::string(letters[flag - 1]) + " ";
  }
  // A virus name replaces the letters gathered above, but the verdict still comes from the flag
  // count.
  if (virus != 0) r.flagsText = "Virus: " + std::string(VirusTable[static_cast<size_t>(virus - 1)].name);
  r.verdict = counted > 0 ? 1 : 0;
}

int16_t EntryTargetOf(const Text& t) {
  // The displacement is taken as unsigned and counted from the end of the jump: EB 3C gives 62.
  if (t[0] == 0xEB) return static_cast<int16_t>(t[1] + 2);
  if (t[0] == 0xE9) return static_cast<int16_t>(Word(t, 1) + 3);
  if (t[0] == 0x00) return 999;
  return 0;
}

}  // namespace

HeuristicState SearchPatterns(std::span<const uint8_t> textWithZeros, size_t startOffset) {
  const Text t(textWithZeros.begin(), textWithZeros.end());
  HeuristicState s;
  size_t from = startOffset;
  for (size_t p = 1; p <= 32; ++p) {
    const auto bytes = CodePatterns[p - 1].Bytes();
    for (size_t o = Find(t, bytes, from); o < t.size(); o = Find(t, bytes, from)) {
      ++s.patternHits;
      Effect(p, o, t, s);
      // Moving on by one byte lets overlapping occurrences count.
      from = o + 1;
    }
    // Only pattern 1 starts at startOffset; the later ones search from the beginning.
    from = 0;
  }
  return s;
}

ScanResult ScanBootSector(std::span<const uint8_t> text) {
  Text t(text.begin(), text.end());
  // The zeros let operands be read behind a pattern at the very end of the text; they also take
  // part in the searches and counts below.
  t.insert(t.end(), 4, 0);
  ScanResult r;
  const std::string ntldr = "NTLDR";
  if (Find(t, std::span(reinterpret_cast<const uint8_t*>(ntldr.data()), 5), 249) < t.size()) {
    r.ntldrExempt = true;
    return r;
  }
  int virus = 0;
  for (size_t i = 0; i < VirusTable.size() && virus == 0; ++i)
    if (Find(t, VirusTable[i].signature, 0) < t.size()) virus = static_cast<int>(i + 1);
  int uniform = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != 0) ++r.nonZeroBytes;
    if (i >= 1 && t[i] == t[0]) ++uniform;
  }
  // The first byte is not counted, but the padding is: 512 zeros give 515. This return comes
  // before a signature found above is reported.
  if (uniform > 300) {
    r.uniform = true;
    return r;
  }
  const int16_t entryTarget = EntryTargetOf(t);
  HeuristicState s = SearchPatterns(t, entryTarget > 1 ? 62 : 0);
  // Must be set before the verdict is made, so that a signature alone gives verdict 1.
  if (virus != 0) s.flags |= FlagBit(15);
  PlainDeriveFlags(entryTarget, s);
  PlainReportVerdict(virus, s, r);
  r.virusIndex = virus;
  r.entryTarget = entryTarget;
  r.patternHits = s.patternHits;
  return r;
}

}  // namespace tsvr::reference
