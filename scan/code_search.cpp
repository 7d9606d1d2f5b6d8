// SPDX-License-Identifier: MIT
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

// Needles of two bytes or more are looked up by their first two bytes, hashed into this
// many buckets; the single-byte patterns by their one byte.
constexpr size_t kPairBuckets = 1024;
constexpr size_t PairBucket(uint8_t first, uint8_t second) { return (first * 33u + second) % kPairBuckets; }

// N needles grouped into K buckets: bucket k holds needles[begin[k], begin[k+1]), in table order.
template <size_t N, size_t K>
struct NeedleIndex {
  std::array<Needle, N> needles{};
  std::array<uint8_t, K + 1> begin{};
  size_t size = 0;
};

// The index of those of the N needles (needleOf(i)) that `wanted` accepts, by bucketOf.
template <size_t N, size_t K, typename NeedleOf, typename Wanted, typename BucketOf>
constexpr NeedleIndex<N, K> BuildNeedleIndex(NeedleOf needleOf, Wanted wanted, BucketOf bucketOf) {
  NeedleIndex<N, K> index;
  std::array<size_t, K> count{};
  for (size_t i = 0; i < N; ++i)
    if (wanted(needleOf(i))) ++count[bucketOf(needleOf(i))];
  for (size_t k = 0; k < K; ++k) index.begin[k + 1] = static_cast<uint8_t>(index.begin[k] + count[k]);
  std::array<size_t, K> next{};
  for (size_t k = 0; k < K; ++k) next[k] = index.begin[k];
  for (size_t i = 0; i < N; ++i)
    if (wanted(needleOf(i))) index.needles[next[bucketOf(needleOf(i))]++] = needleOf(i);
  index.size = index.begin[K];
  return index;
}

constexpr Needle SignatureNeedle(size_t i) {
  return MakeNeedle(VirusTable[i].signature, static_cast<uint8_t>(i + 1), 0, PatternEffect::None);
}
constexpr Needle PatternNeedle(size_t i) {
  const CodePattern& p = CodePatterns[i];
  return MakeNeedle(p.Bytes(), 0, static_cast<uint8_t>(i + 1), p.effect);
}
constexpr bool IsLong(const Needle& n) { return n.mask > 0xFF; }
constexpr size_t ByPair(const Needle& n) { return PairBucket(n.first, static_cast<uint8_t>(n.value >> 8)); }
constexpr size_t ByFirst(const Needle& n) { return n.first; }

constexpr bool IsByte(const Needle& n) { return !IsLong(n); }

constexpr auto kSignatures = BuildNeedleIndex<VirusTable.size(), kPairBuckets>(SignatureNeedle, IsLong, ByPair);
constexpr auto kLongPatterns = BuildNeedleIndex<CodePatterns.size(), kPairBuckets>(PatternNeedle, IsLong, ByPair);
constexpr auto kBytePatterns = BuildNeedleIndex<CodePatterns.size(), 256>(PatternNeedle, IsByte, ByFirst);
static_assert(kSignatures.size == VirusTable.size());
static_assert(kLongPatterns.size + kBytePatterns.size == CodePatterns.size());

// At most one single-byte pattern per byte value, so a byte's bucket is one needle or none.
constexpr bool OneBytePatternPerByte() {
  for (size_t b = 0; b < 256; ++b)
    if (kBytePatterns.begin[b + 1] - kBytePatterns.begin[b] > 1) return false;
  return true;
}
static_assert(OneBytePatternPerByte());

// What starts with a byte value: a signature or pattern of two bytes or more, a
// single-byte pattern.
constexpr uint8_t kStartsLong = 1;
constexpr uint8_t kStartsByte = 2;
constexpr auto kStarts = [] {
  std::array<uint8_t, 256> starts{};
  for (size_t i = 0; i < VirusTable.size(); ++i) starts[SignatureNeedle(i).first] |= kStartsLong;
  for (size_t i = 0; i < CodePatterns.size(); ++i) {
    const Needle n = PatternNeedle(i);
    starts[n.first] |= IsLong(n) ? kStartsLong : kStartsByte;
  }
  return starts;
}();

// The pass compares eight bytes at every offset of the caller's bytes, reading into the
// zeros behind the text. A needle starts with a non-zero byte, so it can start only there;
// one that runs past the end of the text would have to end in at least five zero bytes,
// and none does: the eight-byte comparison never finds a match outside the text.
template <size_t N, size_t K>
constexpr bool FitsTheText(const NeedleIndex<N, K>& index) {
  for (size_t i = 0; i < index.size; ++i)
    if (index.needles[i].first == 0 || index.needles[i].trailingZeros > ScanText::kAppendedZeros) return false;
  return true;
}
static_assert(FitsTheText(kSignatures) && FitsTheText(kLongPatterns) && FitsTheText(kBytePatterns));

// Where the boot sector sits in memory when the BIOS has loaded it.
constexpr int kLoadAddress = 0x7C00;
constexpr int kLoadEnd = 0x7DFF;

// The effect of a pattern match at `offset`; `window` holds the eight bytes from there,
// so the operands that follow the pattern's first byte are read out of it. Far jumps
// and calls come first: in code that holds one at every byte this order measured
// faster than a switch.
[[gnu::always_inline]] inline void ApplyPatternEffect(PatternEffect effect, size_t offset, uint64_t window,
                                                      const ScanText& text, HeuristicState& state) {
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

// A match of pattern n at `offset`. Inlined like the effects, so that the search keeps
// its counters in registers.
[[gnu::always_inline]] inline void CountPattern(const Needle& n, size_t offset, uint64_t window,
                                                size_t startOffset, const ScanText& text, HeuristicState& state) {
  if (n.pattern == 1 && offset < startOffset) return;  // pattern 1 skips the parameter block
  ++state.patternHits;
  if (n.effect != PatternEffect::None) ApplyPatternEffect(n.effect, offset, window, text, state);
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

namespace {

// The signatures and the patterns of two bytes or more that start at `offset`.
[[gnu::always_inline]] inline void MatchLongNeedles(size_t offset, uint64_t window, size_t startOffset,
                                                    const ScanText& text, int& virus, HeuristicState& state) {
  const size_t pair = PairBucket(text.At(offset), text.At(offset + 1));
  for (size_t i = kSignatures.begin[pair]; i < kSignatures.begin[pair + 1]; ++i) {
    const Needle& n = kSignatures.needles[i];
    if ((window & n.mask) == n.value && (virus == 0 || n.virus < virus)) virus = n.virus;
  }
  for (size_t i = kLongPatterns.begin[pair]; i < kLongPatterns.begin[pair + 1]; ++i) {
    const Needle& n = kLongPatterns.needles[i];
    if ((window & n.mask) == n.value) CountPattern(n, offset, window, startOffset, text, state);
  }
}

}  // namespace

// The signatures are tried in table order and each over the whole text, so the entry
// with the lowest index that occurs anywhere is the one found. Each pattern is searched
// again one byte after its last match, pattern 1 first from the start offset and every
// later one from 0, so each (pattern, offset) pair counts once. One pass that tries at
// each offset the needles starting there therefore finds the same signature and the
// same matches; the effects only add to counters or set flags, so their order does not
// matter.
int SearchBootCode(const ScanText& text, size_t startOffset, HeuristicState& state) {
  // Counted in a local copy: the text is bytes, which may alias anything the caller
  // hands in, so counters kept in `state` would go to memory at every match.
  HeuristicState found = state;
  int virus = 0;
  for (size_t offset = 0; offset < text.givenSize(); ++offset) {
    const uint8_t first = text.At(offset);
    const uint8_t starts = kStarts[first];
    if (starts == 0) continue;
    const uint64_t window = text.Window(offset);
    if (starts & kStartsLong) MatchLongNeedles(offset, window, startOffset, text, virus, found);
    if (starts & kStartsByte)  // a pattern of one byte matches wherever its byte is
      CountPattern(kBytePatterns.needles[kBytePatterns.begin[first]], offset, window, startOffset, text, found);
  }
  state = found;
  return virus;
}

}  // namespace tsvr
