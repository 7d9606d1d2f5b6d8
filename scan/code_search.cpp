// One pass over the scan text that finds the known signatures and the code patterns.
#include "scan/code_search.h"

#include <array>
#include <cstdint>
#include <span>

#include "scan/code_patterns.h"
#include "scan/virus_table.h"

namespace tsvr {
namespace {

// A signature or code pattern, as the pass compares it with the eight bytes at an offset.
struct Needle {
  uint64_t value;  // the bytes as a ScanText window holds them: byte k at bits 8k
  uint64_t mask;   // the bytes that take part
  uint8_t first;
  uint8_t trailingZeros;
  uint8_t virus;    // 1..32 for a signature, else 0
  uint8_t pattern;  // 1..32 for a code pattern, else 0
  PatternEffect effect;
};

constexpr Needle MakeNeedle(std::span<const uint8_t> bytes, uint8_t virus, uint8_t pattern,
                            PatternEffect effect) {
  uint64_t value = 0;
  uint64_t mask = 0;
  uint8_t trailingZeros = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    value |= uint64_t{bytes[i]} << 8 * i;
    mask |= uint64_t{0xFF} << 8 * i;
    trailingZeros = bytes[i] == 0 ? static_cast<uint8_t>(trailingZeros + 1) : 0;
  }
  return {value, mask, bytes[0], trailingZeros, virus, pattern, effect};
}

// N needles grouped by first byte: those starting with b are needles[begin[b], begin[b+1]),
// in table order.
template <size_t N>
struct NeedleIndex {
  std::array<Needle, N> needles{};
  std::array<uint8_t, 257> begin{};
};

template <size_t N, typename NeedleOf>
constexpr NeedleIndex<N> BuildNeedleIndex(NeedleOf needleOf) {
  NeedleIndex<N> index;
  std::array<size_t, 256> count{};
  for (size_t i = 0; i < N; ++i) ++count[needleOf(i).first];
  for (size_t b = 0; b < 256; ++b) index.begin[b + 1] = static_cast<uint8_t>(index.begin[b] + count[b]);
  std::array<size_t, 256> next{};
  for (size_t b = 0; b < 256; ++b) next[b] = index.begin[b];
  for (size_t i = 0; i < N; ++i) index.needles[next[needleOf(i).first]++] = needleOf(i);
  return index;
}

constexpr auto kSignatures = BuildNeedleIndex<VirusTable.size()>([](size_t i) {
  return MakeNeedle(VirusTable[i].signature, static_cast<uint8_t>(i + 1), 0, PatternEffect::None);
});
constexpr auto kPatterns = BuildNeedleIndex<CodePatterns.size()>([](size_t i) {
  const CodePattern& p = CodePatterns[i];
  return MakeNeedle(std::span<const uint8_t>(p.bytes).first(p.length), 0, static_cast<uint8_t>(i + 1), p.effect);
});

// Whether any signature or pattern starts with a byte value.
constexpr auto kStarts = [] {
  std::array<bool, 256> starts{};
  for (size_t b = 0; b < 256; ++b)
    starts[b] = kSignatures.begin[b] != kSignatures.begin[b + 1] || kPatterns.begin[b] != kPatterns.begin[b + 1];
  return starts;
}();

// The pass compares eight bytes at every offset of the caller's bytes, reading into the
// zeros behind the text. A needle starts with a non-zero byte, so it can start only there;
// one that runs past the end of the text would have to end in at least five zero bytes,
// and none does: the eight-byte comparison never finds a match outside the text.
template <size_t N>
constexpr bool FitsTheText(const NeedleIndex<N>& index) {
  for (const Needle& n : index.needles)
    if (n.first == 0 || n.trailingZeros >= ScanText::kAppendedZeros + 1) return false;
  return true;
}
static_assert(FitsTheText(kSignatures) && FitsTheText(kPatterns));

// Where the boot sector sits in memory when the BIOS has loaded it.
constexpr int kLoadAddress = 0x7C00;
constexpr int kLoadEnd = 0x7DFF;

// The effect of a pattern match at `offset`; `window` holds the eight bytes from there,
// so the operands that follow the pattern's first byte are read out of it. Tested one
// kind after another rather than through a jump table: in dense code the same few kinds
// follow each other, and plain tests predict better than one indirect jump.
[[gnu::always_inline]] inline void ApplyPatternEffect(PatternEffect effect, size_t offset, uint64_t window, const ScanText& text,
                               HeuristicState& state) {
  const auto operand16 = [window](int at) { return static_cast<uint16_t>(window >> 8 * at); };
  if (effect == PatternEffect::ImmediateFarPointer) {  // the offset word comes first, then the segment
    CheckFarPointer(operand16(3), operand16(1), state.farPointers);
  } else if (effect == PatternEffect::Interrupt) {
    ++state.interruptCounts[static_cast<uint8_t>(window >> 8)];
  } else if (effect == PatternEffect::MemoryFarPointer) {
    CheckMemoryFarPointer(text, offset, state.farPointers);
  } else if (effect == PatternEffect::VectorAccess) {
    state.flags |= FlagBit(10);
  } else if (effect == PatternEffect::MemorySizeAccess) {
    state.flags |= FlagBit(1);
  } else if (effect == PatternEffect::ShiftIdiom) {  // one shift by 6 is ordinary; a second one is not
    if (state.shiftIdiomSeen) state.flags |= FlagBit(3);
    state.shiftIdiomSeen = true;
  }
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
  int virus = 0;
  for (size_t offset = 0; offset < text.givenSize(); ++offset) {
    const uint8_t first = text.At(offset);
    if (!kStarts[first]) continue;
    const uint64_t window = text.Window(offset);
    for (size_t i = kSignatures.begin[first]; i < kSignatures.begin[first + 1u]; ++i) {
      const Needle& n = kSignatures.needles[i];
      if ((window & n.mask) == n.value && (virus == 0 || n.virus < virus)) virus = n.virus;
    }
    for (size_t i = kPatterns.begin[first]; i < kPatterns.begin[first + 1u]; ++i) {
      const Needle& n = kPatterns.needles[i];
      if ((window & n.mask) != n.value) continue;
      if (n.pattern == 1 && offset < startOffset) continue;  // pattern 1 skips the parameter block
      ++state.patternHits;
      if (n.effect != PatternEffect::None) ApplyPatternEffect(n.effect, offset, window, text, state);
    }
  }
  return virus;
}

}  // namespace tsvr
