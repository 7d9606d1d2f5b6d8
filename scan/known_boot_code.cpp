// SPDX-License-Identifier: MIT
// Known boot code: a sector's first instruction and the digests of its compared bytes
// against the table of known code.
#include "scan/known_boot_code.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "scan/known_boot_code_table.h"

namespace tsvr {
namespace {

constexpr size_t kSectorBytes = 512;
constexpr ByteRange kPartitionTable{0x1B8, 0x1FE};  // disk signature, two bytes, the four entries

using Digest = std::array<uint8_t, 32>;

// Where a sector's first instruction leads, as the CPU takes it: a short jump's
// displacement is signed (EB FE jumps to itself), a near jump's wraps at 64 KB.
struct Jump {
  uint8_t length = 0;
  int entryPoint = 0;
};

Jump FirstJump(const uint8_t* sector) {
  if (sector[0] == 0xEB) return {2, 2 + int(int8_t(sector[1]))};
  if (sector[0] == 0xE9) return {3, (3 + int(int16_t(uint16_t(sector[1] | sector[2] << 8)))) & 0xFFFF};
  return {};
}

constexpr uint8_t HexDigit(char c) { return uint8_t(c <= '9' ? c - '0' : c - 'a' + 10); }

constexpr bool IsHexDigest(std::string_view hex) {
  if (hex.size() != 64) return false;
  for (const char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

constexpr size_t ComparedBytes(const KnownCodeVariant& v) {
  size_t n = 0;
  for (size_t r = 0; r < v.rangeCount; ++r) n += size_t(v.compared[r].to - v.compared[r].from);
  return n;
}

constexpr bool Compares(const KnownCodeVariant& v, size_t offset) {
  for (size_t r = 0; r < v.rangeCount; ++r)
    if (offset >= v.compared[r].from && offset < v.compared[r].to) return true;
  return false;
}

// What keeps a digest honest: the ranges lie in order inside the sector, the jump and
// the byte it leads to are compared (so the sector's own jump must lead where the
// variant's does), the trailer is compared, enough is compared to be code and not a
// few bytes, and on a hard disk the partition table never is.
constexpr bool WellFormed(const KnownCodeVariant& v, bool masterBootRecord) {
  if (v.rangeCount < 1 || v.rangeCount > v.compared.size() || !IsHexDigest(v.sha256)) return false;
  for (size_t r = 0; r < v.rangeCount; ++r) {
    const ByteRange& b = v.compared[r];
    if (b.from >= b.to || b.to > kSectorBytes || (r > 0 && v.compared[r - 1].to > b.from)) return false;
    if (masterBootRecord && b.from < kPartitionTable.to && b.to > kPartitionTable.from) return false;
  }
  const bool jumpFits = v.jumpLength == 0   ? v.entryPoint == 0
                        : v.jumpLength == 2 ? v.entryPoint <= 129
                                            : v.jumpLength == 3 && v.entryPoint < kSectorBytes;
  return jumpFits && v.compared[0].from == 0 && v.compared[0].to >= std::max<size_t>(v.jumpLength, 1) &&
         Compares(v, v.entryPoint) && v.compared[v.rangeCount - 1].to == kSectorBytes && ComparedBytes(v) >= 256;
}

constexpr bool WellFormed(std::span<const KnownBootCodeEntry> table, bool masterBootRecord) {
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].name.empty() || table[i].variants.empty()) return false;
    for (size_t j = 0; j < i; ++j)
      if (table[j].name == table[i].name) return false;
    for (const KnownCodeVariant& v : table[i].variants)
      if (!WellFormed(v, masterBootRecord)) return false;
  }
  return true;
}

static_assert(WellFormed(kKnownBootCodeTable, false));
static_assert(WellFormed(kKnownMasterBootCodeTable, true));

constexpr bool SameRanges(const KnownCodeVariant& a, const KnownCodeVariant& b) {
  if (a.rangeCount != b.rangeCount) return false;
  for (size_t r = 0; r < a.rangeCount; ++r)
    if (a.compared[r].from != b.compared[r].from || a.compared[r].to != b.compared[r].to) return false;
  return true;
}

// A variant as the lookup uses it: its digest as bytes, and the number of its ranges
// among the table's different ones, so that a sector's bytes are digested once for all
// the variants that compare the same ranges.
struct Row {
  const KnownCodeVariant* variant = nullptr;
  std::string_view name;
  size_t layout = 0;
  Digest sha256{};
};

constexpr size_t kMaxLayouts = 64;

template <size_t N>
struct Index {
  std::array<Row, N> rows{};
  size_t layouts = 0;
};

constexpr size_t VariantCount(std::span<const KnownBootCodeEntry> table) {
  size_t n = 0;
  for (const KnownBootCodeEntry& e : table) n += e.variants.size();
  return n;
}

template <size_t N>
constexpr Index<N> MakeIndex(std::span<const KnownBootCodeEntry> table) {
  Index<N> index;
  size_t n = 0;
  for (const KnownBootCodeEntry& e : table)
    for (const KnownCodeVariant& v : e.variants) {
      Row& row = index.rows[n];
      row.variant = &v;
      row.name = e.name;
      row.layout = index.layouts;
      for (size_t j = 0; j < n; ++j)
        if (SameRanges(*index.rows[j].variant, v)) row.layout = index.rows[j].layout;
      if (row.layout == index.layouts) ++index.layouts;
      for (size_t i = 0; i < row.sha256.size(); ++i)
        row.sha256[i] = uint8_t(HexDigit(v.sha256[2 * i]) << 4 | HexDigit(v.sha256[2 * i + 1]));
      ++n;
    }
  return index;
}

constexpr auto kDisketteIndex = MakeIndex<VariantCount(kKnownBootCodeTable)>(kKnownBootCodeTable);
constexpr auto kMasterBootIndex = MakeIndex<VariantCount(kKnownMasterBootCodeTable)>(kKnownMasterBootCodeTable);
static_assert(kDisketteIndex.layouts <= kMaxLayouts && kMasterBootIndex.layouts <= kMaxLayouts);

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

// A digest that is quick to take: of the first kQuickBytes compared bytes and their
// total count, a word at a time, eight bytes little-endian (tools/known-boot-code.sh
// takes the same). It proves nothing; it only lets most sectors go after a few words.
constexpr size_t kQuickBytes = 64;

uint64_t QuickDigest(const KnownCodeVariant& v, const uint8_t* sector) {
  std::array<uint8_t, kQuickBytes> first{};
  size_t n = 0;
  for (size_t r = 0; r < v.rangeCount && n < kQuickBytes; ++r) {
    const size_t length = std::min(size_t(v.compared[r].to - v.compared[r].from), kQuickBytes - n);
    std::memcpy(first.data() + n, sector + v.compared[r].from, length);
    n += length;
  }
  uint64_t h = 0x9E3779B97F4A7C15 ^ uint64_t(ComparedBytes(v));
  for (size_t i = 0; i < kQuickBytes; i += 8) {
    h = (h ^ Word(first.data() + i)) * 0xFF51AFD7ED558CCD;
    h ^= h >> 32;
  }
  return h;
}

// The variant's compared bytes of the sector, one range after the other.
struct Compared {
  std::array<uint8_t, kSectorBytes> bytes;
  size_t count = 0;
  bool operator==(const Compared& o) const {
    return count == o.count && std::memcmp(bytes.data(), o.bytes.data(), count) == 0;
  }
};

Compared Gather(const KnownCodeVariant& v, const uint8_t* sector) {
  Compared c;
  for (size_t r = 0; r < v.rangeCount; ++r) {
    const size_t length = size_t(v.compared[r].to - v.compared[r].from);
    std::memcpy(c.bytes.data() + c.count, sector + v.compared[r].from, length);
    c.count += length;
  }
  return c;
}

// Variants that compare the same ranges share the sector's digests: each is taken once,
// and the SHA-256 only when the quick digest matched. Once a sector has proved a
// variant's bytes by their SHA-256, this thread keeps them in `proven` and compares later
// sectors with them byte for byte: as exact, and a fraction of the cost on a box of
// diskettes that one DOS formatted.
template <size_t N>
std::string_view Find(const Index<N>& index, std::array<Compared, N>& proven, std::span<const uint8_t> sector) {
  if (sector.size() < kSectorBytes) return {};
  const Jump jump = FirstJump(sector.data());
  std::array<uint64_t, kMaxLayouts> quick;
  std::array<Digest, kMaxLayouts> sha256;
  uint64_t quickTaken = 0, sha256Taken = 0;
  for (size_t i = 0; i < N; ++i) {
    const Row& row = index.rows[i];
    const KnownCodeVariant& v = *row.variant;
    const uint64_t layout = uint64_t{1} << row.layout;
    if (v.jumpLength != jump.length || v.entryPoint != jump.entryPoint) continue;
    if (!(quickTaken & layout)) {
      quick[row.layout] = QuickDigest(v, sector.data());
      quickTaken |= layout;
    }
    if (quick[row.layout] != v.quick) continue;
    const Compared bytes = Gather(v, sector.data());
    if (proven[i].count != 0 && proven[i] == bytes) return row.name;
    if (!(sha256Taken & layout)) {
      sha256_ctx ctx;
      sha256_init(&ctx);
      sha256_update(&ctx, bytes.count, bytes.bytes.data());
      sha256_digest(&ctx, SHA256_DIGEST_SIZE, sha256[row.layout].data());
      sha256Taken |= layout;
    }
    if (sha256[row.layout] == row.sha256) {
      proven[i] = bytes;
      return row.name;
    }
  }
  return {};
}

}  // namespace

std::string_view KnownBootCode(std::span<const uint8_t> sector) {
  thread_local std::array<Compared, kDisketteIndex.rows.size()> proven;
  return Find(kDisketteIndex, proven, sector);
}

std::string_view KnownMasterBootCode(std::span<const uint8_t> sector) {
  thread_local std::array<Compared, kMasterBootIndex.rows.size()> proven;
  return Find(kMasterBootIndex, proven, sector);
}

std::span<const KnownBootCodeEntry> KnownBootCodeEntries() { return kKnownBootCodeTable; }

std::span<const KnownBootCodeEntry> KnownMasterBootCodeEntries() { return kKnownMasterBootCodeTable; }

}  // namespace tsvr
