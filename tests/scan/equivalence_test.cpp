// SPDX-License-Identifier: MIT
// The one-pass scan against the plain step-by-step scan, on random and adversarial texts.
#include <gtest/gtest.h>

#include <random>
#include <ranges>
#include <vector>

#include "scan/code_patterns.h"
#include "scan/code_search.h"
#include "scan/scan_boot_sector.h"
#include "scan/virus_table.h"
#include "support/reference_scan.h"

namespace tsvr {
namespace {

// Texts made mostly of the bytes the scan reacts to: first bytes and operands of the
// signatures and patterns, the addresses they check, and zeros.
class TextMaker {
 public:
  // Bytes are appended with their repeats, so one that occurs in many signatures or patterns is
  // drawn more often. The fixed bytes at the end also keep the alphabet from being empty, which
  // Pick needs.
  explicit TextMaker(unsigned seed) : random_(seed) {
    for (const auto& e : VirusTable) alphabet_.insert(alphabet_.end(), e.signature.begin(), e.signature.end());
    for (const auto& p : CodePatterns) alphabet_.insert(alphabet_.end(), p.bytes.begin(), p.bytes.begin() + p.length);
    alphabet_.insert(alphabet_.end(), {0x00, 0x00, 0x7C, 0x7D, 0x7E, 0x80, 0xF0, 0x9F, 0xC8, 0xFF, 0x21, 0x2F,
                                       0x12, 0x08, 0x1A, 0x0A, 0xD0, 0x09, 0x95, 0x96, 0xA0, 'N', 'T', 'L', 'D', 'R'});
  }

  std::vector<uint8_t> Make() {
    // Sectors as both callers pass them, short texts, and texts too long for the scan's
    // own buffer.
    static constexpr size_t kLengths[] = {512, 516, 512, 516, 0, 1, 3, 8, 62, 249, 254, 300, 520, 1013, 1500};
    std::vector<uint8_t> text(Pick(kLengths));
    // About a quarter of the bytes are drawn from all 256 values, the others from the alphabet.
    for (uint8_t& b : text) b = Below(4) == 0 ? static_cast<uint8_t>(Below(256)) : Pick(alphabet_);
    // Plants up to five needles, and later ones may overwrite earlier ones. An empty text is left
    // out because Below(0) would wrap its upper bound round to the largest size_t.
    for (size_t planted = Below(6); planted > 0 && !text.empty(); --planted) Plant(text);
    // One text in eight has its first six tenths set to a single byte, 307 of 512. This comes
    // after planting, so it wipes out needles there and can cut one in two at the border.
    if (Below(8) == 0) std::fill(text.begin(), text.begin() + static_cast<ptrdiff_t>(text.size() * 6 / 10), Pick(alphabet_));
    return text;
  }

 private:
  // The distribution includes both bounds, hence n - 1; n must be at least 1.
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  template <typename Range>
  std::ranges::range_value_t<Range> Pick(const Range& r) { return r[Below(std::size(r))]; }

  // A whole signature, pattern or NTLDR somewhere, the very end included.
  void Plant(std::vector<uint8_t>& text) {
    std::vector<uint8_t> needle;
    switch (Below(3)) {
      case 0: {
        const auto& signature = VirusTable[Below(32)].signature;
        needle.assign(signature.begin(), signature.end());
        break;
      }
      case 1: {
        const CodePattern& p = CodePatterns[Below(32)];
        // Only the first p.length bytes belong to the pattern.
        needle.assign(p.bytes.begin(), p.bytes.begin() + p.length);
        break;
      }
      default: needle = {'N', 'T', 'L', 'D', 'R'};
    }
    const size_t at = Below(text.size());
    // A needle that runs over the end is cut short: at offset 510 of 512 only its first two bytes
    // are written.
    for (size_t i = 0; i < needle.size() && at + i < text.size(); ++i) text[at + i] = needle[i];
  }

  std::mt19937 random_;
  std::vector<uint8_t> alphabet_;
};

// EXPECT rather than ASSERT, so one differing text reports every field that disagrees; the
// caller's trace tells which text it was.
void ExpectSameScan(const std::vector<uint8_t>& text) {
  const ScanResult fast = ScanBootSector(text);
  const ScanResult plain = reference::ScanBootSector(text);
  EXPECT_EQ(fast.verdict, plain.verdict);
  EXPECT_EQ(fast.flagsText, plain.flagsText);
  EXPECT_EQ(fast.virusIndex, plain.virusIndex);
  EXPECT_EQ(fast.flags, plain.flags);
  EXPECT_EQ(fast.entryTarget, plain.entryTarget);
  EXPECT_EQ(fast.patternHits, plain.patternHits);
  EXPECT_EQ(fast.nonZeroBytes, plain.nonZeroBytes);
  EXPECT_EQ(fast.ntldrExempt, plain.ntldrExempt);
  EXPECT_EQ(fast.uniform, plain.uniform);
}

void ExpectSamePatternSearch(const std::vector<uint8_t>& text, size_t startOffset) {
  std::vector<uint8_t> withZeros = text;
  // Only the reference gets four zeros behind the text. A five-byte far jump whose EA is the last
  // byte of the text thus still has its operand, and the fast search must agree from the bare
  // text.
  withZeros.insert(withZeros.end(), 4, 0);
  HeuristicState fast;
  SearchBootCode(ScanText(text), startOffset, fast);
  const HeuristicState plain = reference::SearchPatterns(withZeros, startOffset);
  EXPECT_EQ(fast.patternHits, plain.patternHits);
  EXPECT_EQ(fast.interruptCounts, plain.interruptCounts);
  EXPECT_EQ(fast.farPointers.romPointers, plain.farPointers.romPointers);
  EXPECT_EQ(fast.farPointers.highMemoryPointers, plain.farPointers.highMemoryPointers);
  EXPECT_EQ(fast.farPointers.nullPointers, plain.farPointers.nullPointers);
  EXPECT_EQ(fast.shiftIdiomSeen, plain.shiftIdiomSeen);
  EXPECT_EQ(fast.flags, plain.flags);
}

TEST(OnePassScan, AgreesWithThePlainScanOnRandomTexts) {
  TextMaker maker(20240611);
  // The fixed seed repeats the same sequence on each run with the same standard library. The loop
  // stops after the first text that fails, to keep the output short.
  for (int i = 0; i < 4000 && !HasFailure(); ++i) {
    const std::vector<uint8_t> text = maker.Make();
    SCOPED_TRACE(::testing::Message() << "text " << i << ", " << text.size() << " bytes");
    ExpectSameScan(text);
    // A third of the texts start at 0 and a third at 62. The rest use 2, 5, 8 and so on up to 599,
    // which also lies past the end of the shorter texts.
    ExpectSamePatternSearch(text, i % 3 == 0 ? 0 : i % 3 == 1 ? 62 : static_cast<size_t>(i % 600));
  }
}

TEST(OnePassScan, AgreesWithThePlainScanOnDenseTexts) {
  const std::vector<std::vector<uint8_t>> units = {
      {0xE8, 0xEB, 0xE9, 0xEA}, {0xCD, 0x21}, {0x8B, 0x1E, 0x13, 0x04}, {0xFF, 0x2E, 0x00, 0x7C},
      {0xEA, 0x00, 0x00, 0x00, 0xF0, 0x9A}, {0xB1, 0x06, 0xD3, 0xE0}, {0x80, 0xFC, 0x1E, 0x56, 0xB9},
  };
  for (const auto& unit : units) {
    // The odd length breaks off inside a unit: 515 bytes hold 128 whole four-byte units and three
    // bytes of the next, so an instruction is cut at the end.
    for (const size_t length : {512u, 516u, 515u}) {
      std::vector<uint8_t> text(length);
      for (size_t i = 0; i < length; ++i) text[i] = unit[i % unit.size()];
      SCOPED_TRACE(::testing::Message() << std::hex << int(unit[0]) << " x " << std::dec << length);
      ExpectSameScan(text);
      ExpectSamePatternSearch(text, 62);
      ExpectSamePatternSearch(text, 0);
    }
  }
}

}  // namespace
}  // namespace tsvr
