// Boot-code heuristics: uniform sectors, the entry jump, far pointers and the flags.
#include "scan/heuristics.h"

#include <string_view>

namespace tsvr {
namespace {

// The segment as upper-case hexadecimal without leading zeros, into `digits`.
std::string_view HexText(uint16_t value, std::array<char, 4>& digits) {
  constexpr char kHex[] = "0123456789ABCDEF";
  const size_t length = value > 0xFFF ? 4 : value > 0xFF ? 3 : value > 0xF ? 2 : 1;
  for (size_t i = 0; i < length; ++i) digits[i] = kHex[(value >> 4 * (length - 1 - i)) & 0xF];
  return std::string_view(digits.data(), length);
}

// A text of up to four characters as one number, first character highest and NULs
// after its end: numbers then compare as the texts do, a proper prefix being the
// smaller, and no library call is needed for the comparison.
constexpr uint32_t TextOrder(std::string_view text) {
  uint32_t order = 0;
  for (size_t i = 0; i < 4; ++i) order = order << 8 | (i < text.size() ? static_cast<uint8_t>(text[i]) : 0u);
  return order;
}

// The interrupts that boot code calls as a matter of course: video, disk, keyboard, ROM
// BASIC and bootstrap.
bool IsOrdinaryBootInterrupt(size_t n) {
  return n == 0x10 || n == 0x13 || n == 0x16 || n == 0x18 || n == 0x19;
}

void DeriveInterruptFlags(HeuristicState& state) {
  const auto& calls = state.interruptCounts;
  if (calls[0x21] > 0 || calls[0x2F] > 0) state.flags |= FlagBit(5);  // DOS or multiplex
  if (calls[0x13] > 3) state.flags |= FlagBit(7);
  if (calls[0x12] > 0) state.flags |= FlagBit(1);  // asks for the memory size
  if (calls[0x08] > 0 || calls[0x1A] > 0) state.flags |= FlagBit(11);  // timer
  bool twice = false;
  bool thrice = false;
  for (size_t n = 0; n < calls.size(); ++n) {
    const bool counted = !IsOrdinaryBootInterrupt(n);
    twice |= counted && calls[n] > 1;
    thrice |= counted && calls[n] > 2;
  }
  if (twice) state.flags |= FlagBit(4);
  if (thrice) state.flags |= FlagBit(7);
}

}  // namespace

ByteCounts CountBytes(const ScanText& text) {
  const uint8_t first = text.At(0);
  int nonZero = 0;
  int equal = 0;
  for (const uint8_t b : text.given()) {
    nonZero += b != 0;
    equal += b == first;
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

void CheckFarPointer(uint16_t segment, uint16_t offset, FarPointerCounts& counts) {
  std::array<char, 4> digits;
  const uint32_t text = TextOrder(HexText(segment, digits));
  // The segment is compared as a text, not a number: a proper prefix is the smaller, so
  // "A" lies between "9599" and "A000" and "D0" between "C7FF" and "FFFF".
  if (text > TextOrder("C7FF") && text < TextOrder("FFFF")) ++counts.romPointers;
  if (text > TextOrder("9599") && text < TextOrder("A000")) ++counts.highMemoryPointers;
  if (segment == 0 && offset == 0) ++counts.nullPointers;
}

void DeriveFlags(int16_t entryTarget, HeuristicState& state) {
  DeriveInterruptFlags(state);
  if (state.farPointers.highMemoryPointers > 0) state.flags |= FlagBit(3);
  if (state.farPointers.romPointers > 0) state.flags |= FlagBit(2);
  if (state.farPointers.nullPointers > 0) state.flags |= FlagBit(8);
  // A boot sector jumps over its parameter block to code soon behind it.
  if (entryTarget != kNoEntryJump && (entryTarget < 40 || entryTarget > 129)) state.flags |= FlagBit(9);
}

}  // namespace tsvr
