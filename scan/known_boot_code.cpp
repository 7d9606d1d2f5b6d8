// SPDX-License-Identifier: MIT
// Known boot code: comparing a sector with the table of known boot sectors.
#include "scan/known_boot_code.h"

#include <bit>
#include <cstring>


#include "scan/known_boot_code_table.h"

namespace tsvr {
namespace {

constexpr size_t kSectorBytes = 512;
constexpr size_t kWords = kSectorBytes / 8;

// An entry as the comparison uses it: the bytes and a mask of those compared, as
// 64-bit words in the PC's byte order, so that one word compares eight bytes.
struct CompiledEntry {
  std::array<uint64_t, kWords> bytes{};
  std::array<uint64_t, kWords> mask{};
};

constexpr uint8_t HexDigit(char c) {
  return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
}

constexpr bool LeftOut(const KnownBootCodeEntry& e, size_t offset) {
  for (size_t r = 0; r < e.leftOutCount; ++r)
    if (offset >= e.leftOut[r].from && offset < e.leftOut[r].to) return true;
  return false;
}

constexpr CompiledEntry Compile(const KnownBootCodeEntry& e) {
  CompiledEntry c;
  for (size_t i = 0; i < kSectorBytes; ++i) {
    const uint64_t byte = uint64_t(HexDigit(e.hex[2 * i]) << 4 | HexDigit(e.hex[2 * i + 1]));
    const size_t shift = 8 * (i % 8);
    c.bytes[i / 8] |= byte << shift;
    if (!LeftOut(e, i)) c.mask[i / 8] |= uint64_t{0xFF} << shift;
  }
  return c;
}

// The table as generated holds one sector per entry, in lower-case digits, with zeros
// where bytes are left out.
constexpr bool WellFormed(const KnownBootCodeEntry& e) {
  if (e.hex.size() != 2 * kSectorBytes || e.leftOutCount > e.leftOut.size()) return false;
  for (const char c : e.hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  for (size_t i = 0; i < kSectorBytes; ++i)
    if (LeftOut(e, i) && (e.hex[2 * i] != '0' || e.hex[2 * i + 1] != '0')) return false;
  return true;
}

constexpr size_t kEntries = std::size(kKnownBootCodeTable);

constexpr auto kCompiled = [] {
  std::array<CompiledEntry, kEntries> compiled{};
  for (size_t i = 0; i < kEntries; ++i) compiled[i] = Compile(kKnownBootCodeTable[i]);
  return compiled;
}();

static_assert([] {
  for (const KnownBootCodeEntry& e : kKnownBootCodeTable)
    if (!WellFormed(e)) return false;
  return true;
}());

// The eight bytes from `bytes` as one number, the first in the lowest eight bits: one
// load on a little-endian PC.
uint64_t Word(const uint8_t* bytes) {
  uint64_t w;
  std::memcpy(&w, bytes, sizeof w);
  if constexpr (std::endian::native == std::endian::big) {
    uint64_t swapped = 0;
    for (int i = 0; i < 8; ++i) swapped = swapped << 8 | ((w >> 8 * i) & 0xFF);
    w = swapped;
  }
  return w;
}

// Word by word, skipping words wholly left out; most sectors differ in the first word
// compared (the entry jump, or the first bytes of code behind the parameter block).
bool Matches(const CompiledEntry& c, const uint8_t* sector) {
  for (size_t w = 0; w < kWords; ++w)
    if (c.mask[w] != 0 && ((Word(sector + 8 * w) ^ c.bytes[w]) & c.mask[w]) != 0) return false;
  return true;
}

}  // namespace

std::string_view KnownBootCode(std::span<const uint8_t> sector) {
  if (sector.size() < kSectorBytes) return {};
  for (size_t i = 0; i < kEntries; ++i)
    if (Matches(kCompiled[i], sector.data())) return kKnownBootCodeTable[i].name;
  return {};
}

std::string_view KnownMasterBootCode(std::span<const uint8_t>) { return {}; }

std::span<const KnownBootCodeEntry> KnownBootCodeEntries() { return kKnownBootCodeTable; }

}  // namespace tsvr
