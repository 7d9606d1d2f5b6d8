// One pass over the scan text that finds the known signatures and the code patterns.
#include "scan/code_search.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "scan/code_patterns.h"
#include "scan/virus_table.h"

namespace tsvr {
namespace {

// A signature or code pattern, as the pass compares it with the eight bytes at an offset.
struct Needle {
  uint64_t value;  // the bytes, in the order a load from memory gives them
  uint64_t mask;   // the bytes that take part: `length` of them
  std::array<uint8_t, 8> bytes;
  uint8_t length;
  uint8_t virus;    // 1..32 for a signature, else 0
  uint8_t pattern;  // 1..32 for a code pattern, else 0
  PatternEffect effect;
};

constexpr Needle MakeNeedle(std::span<const uint8_t> bytes, uint8_t virus, uint8_t pattern,
                            PatternEffect effect) {
  Needle n{0, 0, {}, static_cast<uint8_t>(bytes.size()), virus, pattern, effect};
  std::array<uint8_t, 8> ones{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    n.bytes[i] = bytes[i];
    ones[i] = 0xFF;
  }
  n.value = std::bit_cast<uint64_t>(n.bytes);
  n.mask = std::bit_cast<uint64_t>(ones);
  return n;
}

constexpr size_t kNeedles = VirusTable.size() + CodePatterns.size();

// The needles grouped by first byte: those starting with b are needles[begin[b], begin[b+1]),
// signatures first, each kind in table order. No needle starts with a zero byte.
struct NeedleIndex {
  std::array<Needle, kNeedles> needles{};
  std::array<uint8_t, 257> begin{};
};

constexpr Needle NeedleNumber(size_t i) {
  if (i < VirusTable.size())
    return MakeNeedle(VirusTable[i].signature, static_cast<uint8_t>(i + 1), 0, PatternEffect::None);
  const CodePattern& p = CodePatterns[i - VirusTable.size()];
  return MakeNeedle(std::span<const uint8_t>(p.bytes).first(p.length), 0,
                    static_cast<uint8_t>(i - VirusTable.size() + 1), p.effect);
}

constexpr NeedleIndex BuildNeedleIndex() {
  NeedleIndex index;
  std::array<size_t, 256> count{};
  for (size_t i = 0; i < kNeedles; ++i) ++count[NeedleNumber(i).bytes[0]];
  for (size_t b = 0; b < 256; ++b) index.begin[b + 1] = static_cast<uint8_t>(index.begin[b] + count[b]);
  std::array<size_t, 256> next{};
  for (size_t b = 0; b < 256; ++b) next[b] = index.begin[b];
  for (size_t i = 0; i < kNeedles; ++i) {
    const Needle n = NeedleNumber(i);
    index.needles[next[n.bytes[0]]++] = n;
  }
  return index;
}

constexpr NeedleIndex kIndex = BuildNeedleIndex();
static_assert(kIndex.begin[0] == kIndex.begin[1], "no needle may start with a zero byte");

// Where the boot sector sits in memory when the BIOS has loaded it.
constexpr int kLoadAddress = 0x7C00;
constexpr int kLoadEnd = 0x7DFF;

void ApplyPatternEffect(PatternEffect effect, size_t offset, const ScanText& text, HeuristicState& state) {
  switch (effect) {
    case PatternEffect::None: break;
    case PatternEffect::MemoryFarPointer: CheckMemoryFarPointer(text, offset, state.farPointers); break;
    case PatternEffect::ImmediateFarPointer:  // the offset word comes first, then the segment
      CheckFarPointer(text.Word(offset + 3), text.Word(offset + 1), state.farPointers);
      break;
    case PatternEffect::Interrupt: ++state.interruptCounts[text.At(offset + 1)]; break;
    case PatternEffect::VectorAccess: state.flags |= FlagBit(10); break;
    case PatternEffect::MemorySizeAccess: state.flags |= FlagBit(1); break;
    case PatternEffect::ShiftIdiom:  // one shift by 6 is ordinary; a second one is not
      if (state.shiftIdiomSeen) state.flags |= FlagBit(3);
      state.shiftIdiomSeen = true;
      break;
  }
}

// The eight bytes at `offset` as one load gives them, when they all lie in the given bytes.
uint64_t Window(std::span<const uint8_t> given, size_t offset) {
  uint64_t window;
  std::memcpy(&window, given.data() + offset, sizeof window);
  return window;
}

}  // namespace

void CheckMemoryFarPointer(const ScanText& text, size_t offset, FarPointerCounts& counts) {
  // The operand is a signed 16-bit address; one inside the loaded boot sector becomes an
  // offset into the text, any other is used as an offset unchanged.
  int w = static_cast<int16_t>(text.Word(offset + 2));
  if (w >= kLoadAddress && w <= kLoadEnd) w -= kLoadAddress;
  if (w < 0 || static_cast<size_t>(w) >= text.size() - ScanText::kAppendedZeros) return;
  const auto at = static_cast<size_t>(w);
  CheckFarPointer(text.Word(at + 2), text.Word(at), counts);
}

// The signatures are tried in table order and each over the whole text, so the entry
// with the lowest index that occurs anywhere is the one found. Each pattern is searched
// again one byte after its last match, pattern 1 first from the start offset and every
// later one from 0, so each (pattern, offset) pair counts once. One pass that tries at
// each offset the needles starting with its byte therefore finds the same signature and
// the same matches; the effects only add to counters or set flags, so their order does
// not matter.
int SearchBootCode(const ScanText& text, size_t startOffset, HeuristicState& state) {
  const auto given = text.given();  // nothing starts in the appended zeros
  int virus = 0;
  for (size_t offset = 0; offset < given.size(); ++offset) {
    const uint8_t first = given[offset];
    const size_t end = kIndex.begin[first + 1u];
    if (kIndex.begin[first] == end) continue;
    const bool whole = offset + 8 <= given.size();
    const uint64_t window = whole ? Window(given, offset) : 0;
    for (size_t i = kIndex.begin[first]; i < end; ++i) {
      const Needle& n = kIndex.needles[i];
      const bool match = whole ? (window & n.mask) == n.value
                               : text.Matches(offset, std::span(n.bytes).first(n.length));
      if (!match) continue;
      if (n.virus != 0) {
        if (virus == 0 || n.virus < virus) virus = n.virus;
      } else if (n.pattern != 1 || offset >= startOffset) {  // pattern 1 skips the parameter block
        ++state.patternHits;
        if (n.effect != PatternEffect::None) ApplyPatternEffect(n.effect, offset, text, state);
      }
    }
  }
  return virus;
}

}  // namespace tsvr
