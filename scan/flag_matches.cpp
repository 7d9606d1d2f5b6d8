// SPDX-License-Identifier: MIT
// Where the patterns behind each heuristic flag matched: a plain second search.
#include "scan/flag_matches.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "scan/code_patterns.h"
#include "scan/code_search.h"
#include "scan/heuristics.h"
#include "scan/scan_text.h"
#include "scan/virus_table.h"

namespace tsvr {
namespace {

struct Hit {
  int pattern;  // 1 to 32
  size_t offset;
};

bool MatchesAt(const ScanText& text, size_t offset, std::span<const uint8_t> bytes) {
  for (size_t k = 0; k < bytes.size(); ++k)
    if (text.At(offset + k) != bytes[k]) return false;
  return true;
}

// For each byte value, the patterns that start with it, bit p for pattern p + 1: at most
// offsets there is nothing to compare, and elsewhere only those few patterns.
static_assert(CodePatterns.size() <= 32);
constexpr auto kStartingWith = [] {
  std::array<uint32_t, 256> patterns{};
  for (size_t p = 0; p < CodePatterns.size(); ++p) patterns[CodePatterns[p].bytes[0]] |= 1u << p;
  return patterns;
}();

// Every (pattern, offset) that the scan counts, in offset order, and at one offset in
// pattern order.
std::vector<Hit> PatternHits(const ScanText& text) {
  const size_t start = StartOffset(EntryTarget(text));
  std::vector<Hit> hits;
  for (size_t offset = 0; offset < text.givenSize(); ++offset)
    for (uint32_t left = kStartingWith[text.At(offset)]; left != 0; left &= left - 1) {
      const size_t p = size_t(std::countr_zero(left));
      if ((p != 0 || offset >= start) && MatchesAt(text, offset, CodePatterns[p].Bytes()))
        hits.push_back({int(p + 1), offset});
    }
  return hits;
}

// The far address a pattern 1 to 4 match leads to, sorted by where it lies.
FarPointerCounts FarPointerOf(const ScanText& text, const Hit& h) {
  FarPointerCounts counts;
  if (h.pattern <= 2)
    CheckMemoryFarPointer(text, h.offset, counts);
  else
    CheckFarPointer(text.Word(h.offset + 3), text.Word(h.offset + 1), counts);
  return counts;
}

bool RoutineInterrupt(uint8_t n) { return n == 0x10 || n == 0x13 || n == 0x16 || n == 0x18 || n == 0x19; }

// The flags that one pattern hit stands behind, given the interrupt counts of the text.
std::vector<int> FlagsOf(const ScanText& text, const Hit& h, const std::array<int, 256>& calls,
                         int shiftIdioms) {
  const int p = h.pattern;
  if (p <= 4) {
    const FarPointerCounts c = FarPointerOf(text, h);
    std::vector<int> flags;
    if (c.romPointers) flags.push_back(2);
    if (c.highMemoryPointers) flags.push_back(3);
    if (c.nullPointers) flags.push_back(8);
    return flags;
  }
  if (p == 5) {
    const uint8_t n = text.At(h.offset + 1);
    std::vector<int> flags;
    if (n == 0x12) flags.push_back(1);
    if (n == 0x21 || n == 0x2F) flags.push_back(5);
    if (n == 0x08 || n == 0x1A) flags.push_back(11);
    if (!RoutineInterrupt(n) && calls[n] > 1) flags.push_back(4);
    if ((n == 0x13 && calls[n] > 3) || (!RoutineInterrupt(n) && calls[n] > 2)) flags.push_back(7);
    return flags;
  }
  if (p >= 9 && p <= 24) return {10};
  if (p >= 25 && p <= 28) return {1};
  if (p >= 30 && shiftIdioms > 1) return {3};
  return {};
}

// The first offset of the text where the signature matches (its end may reach into the
// zeros behind the text, as in the scan), or -1. Only offsets that hold its first byte
// are compared.
int SignatureAt(const ScanText& text, int virusIndex) {
  const auto& signature = VirusTable[size_t(virusIndex - 1)].signature;
  const uint8_t* const begin = text.given().data();
  const uint8_t* const end = begin + text.givenSize();
  for (const uint8_t* at = begin;
       (at = static_cast<const uint8_t*>(std::memchr(at, signature[0], size_t(end - at)))) != nullptr;
       ++at)
    if (MatchesAt(text, size_t(at - begin), signature)) return int(at - begin);
  return -1;
}

// The bytes a match stands for: the pattern, and the operand that its effect reads.
size_t MatchLength(int pattern) {
  const CodePattern& p = CodePatterns[size_t(pattern - 1)];
  switch (p.effect) {
    case PatternEffect::Interrupt: return 2;            // CD and the interrupt number
    case PatternEffect::MemoryFarPointer: return 4;     // FF 2E and the pointer's address
    case PatternEffect::ImmediateFarPointer: return 5;  // EA and the far address
    default: return p.length;
  }
}

int EntryLength(const ScanText& text) { return text.At(0) == 0xEB ? 2 : text.At(0) == 0xE9 ? 3 : 1; }

}  // namespace

std::vector<FlagEvidence> FindFlagEvidence(std::span<const uint8_t> bytes, uint16_t flags, int virusIndex) {
  const ScanText text(bytes);
  const std::vector<Hit> hits = PatternHits(text);
  std::array<int, 256> calls{};
  int shiftIdioms = 0;
  for (const Hit& h : hits) {
    if (h.pattern == 5) ++calls[text.At(h.offset + 1)];
    if (h.pattern >= 30) ++shiftIdioms;
  }
  std::vector<FlagEvidence> found;
  const auto add = [&](int flag, size_t offset, size_t length) {
    if (HasFlag(flags, flag)) found.push_back({flag, int(offset), int(length)});
  };
  for (const Hit& h : hits) {
    const size_t length = MatchLength(h.pattern);
    for (const int flag : FlagsOf(text, h, calls, shiftIdioms)) add(flag, h.offset, length);
    add(12, h.offset, length);
  }
  add(9, 0, size_t(EntryLength(text)));
  if (virusIndex > 0)
    if (const int at = SignatureAt(text, virusIndex); at >= 0) add(15, size_t(at), 8);
  std::stable_sort(found.begin(), found.end(), [](const FlagEvidence& a, const FlagEvidence& b) {
    return a.flag != b.flag ? a.flag < b.flag : a.offset < b.offset;
  });
  return found;
}

}  // namespace tsvr
