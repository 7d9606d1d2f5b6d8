// SPDX-License-Identifier: MIT
// Boot-code heuristics: uniform sectors, the entry jump, far pointers and the flags.
#include "scan/heuristics.h"

#include <algorithm>

namespace tsvr {
namespace {

void DeriveInterruptFlags(HeuristicState& state) {
  const auto& calls = state.interruptCounts;
  if (calls[0x21] > 0 || calls[0x2F] > 0) state.flags |= FlagBit(5);  // DOS or multiplex
  if (calls[0x13] > 3) state.flags |= FlagBit(7);
  if (calls[0x12] > 0) state.flags |= FlagBit(1);  // asks for the memory size
  if (calls[0x08] > 0 || calls[0x1A] > 0) state.flags |= FlagBit(11);  // timer
  // The most calls of any one interrupt other than those boot code calls as a matter of
  // course (video, disk, keyboard, ROM BASIC, bootstrap), found without branches over a
  // copy in which those are 0, which the compiler makes vector code of.
  std::array<uint16_t, 256> others = calls;
  for (const size_t n : {0x10, 0x13, 0x16, 0x18, 0x19}) others[n] = 0;
  uint16_t most = 0;
  for (const uint16_t c : others) most = std::max(most, c);
  if (most > 1) state.flags |= FlagBit(4);
  if (most > 2) state.flags |= FlagBit(7);
}

}  // namespace

ByteCounts CountBytes(const ScanText& text) {
  const uint8_t first = text.At(0);
  const auto given = text.given();
  // Counted in blocks of a fixed length, which the compiler turns into vector code.
  constexpr size_t kBlock = 32;
  int nonZero = 0;
  int equal = 0;
  size_t i = 0;
  for (; i + kBlock <= given.size(); i += kBlock) {
    uint8_t blockNonZero = 0;
    uint8_t blockEqual = 0;
    for (size_t j = 0; j < kBlock; ++j) {
      blockNonZero = static_cast<uint8_t>(blockNonZero + (given[i + j] != 0));
      blockEqual = static_cast<uint8_t>(blockEqual + (given[i + j] == first));
    }
    nonZero += blockNonZero;
    equal += blockEqual;
  }
  for (; i < given.size(); ++i) {
    nonZero += given[i] != 0 ? 1 : 0;
    equal += given[i] == first ? 1 : 0;
  }
  // The appended zeros equal a first byte of 0; offset 0 itself does not count.
  if (first == 0) equal += static_cast<int>(ScanText::kAppendedZeros);
  return {nonZero, equal - 1};
}

int16_t EntryTarget(const ScanText& text) {
  switch (text.At(0)) {
    case 0xEB:  // the displacement byte taken unsigned, not sign-extended
      return static_cast<int16_t>(text.At(1) + 2);
    case 0xE9:  // a signed 16-bit displacement; the sum wraps as on the PC
      return static_cast<int16_t>(static_cast<int16_t>(text.Word(1)) + 3);
    case 0x00:
      return kNoEntryJump;
    default:
      return 0;
  }
}

size_t StartOffset(int16_t entryTarget) { return entryTarget > 1 ? 62 : 0; }

void DeriveFlags(int16_t entryTarget, HeuristicState& state) {
  DeriveInterruptFlags(state);
  if (state.farPointers.highMemoryPointers > 0) state.flags |= FlagBit(3);
  if (state.farPointers.romPointers > 0) state.flags |= FlagBit(2);
  if (state.farPointers.nullPointers > 0) state.flags |= FlagBit(8);
  // A boot sector jumps over its parameter block to code soon behind it.
  if (entryTarget != kNoEntryJump && (entryTarget < 40 || entryTarget > 129)) state.flags |= FlagBit(9);
}

}  // namespace tsvr
