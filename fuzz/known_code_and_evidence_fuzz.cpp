// SPDX-License-Identifier: MIT
// Fuzz target: the known boot code check and the search for the matches behind each flag,
// over any boot sector. The input's first byte picks a known boot sector (or none, when
// it is past the table); the next 512 bytes are laid over it as differences, so that an
// input of zeros is that boot sector and each changed byte is a change the fuzzer made.
// The scan reads the sector with its four zero bytes behind it, as the triage does.
//
// Held: the known code check says what a plain byte-by-byte comparison says, the first
// entry in table order winning, and only the first 512 bytes decide; every match behind
// a flag lies inside the text, belongs to a flag the scan raised, comes sorted, and each
// raised flag but 13 (the want of code) has one; the signature's match is the signature.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "scan/flag_matches.h"
#include "scan/heuristics.h"
#include "scan/known_boot_code.h"
#include "scan/scan_boot_sector.h"
#include "scan/virus_table.h"

namespace {

constexpr size_t kSector = 512;
constexpr size_t kText = kSector + 4;

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "known code and evidence fuzz: %s\n", what);
  std::abort();
}

uint8_t HexByte(std::string_view hex, size_t i) {
  const auto digit = [](char c) { return uint8_t(c <= '9' ? c - '0' : c - 'a' + 10); };
  return uint8_t(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
}

bool LeftOut(const tsvr::KnownBootCodeEntry& e, size_t offset) {
  for (size_t r = 0; r < e.leftOutCount; ++r)
    if (offset >= e.leftOut[r].from && offset < e.leftOut[r].to) return true;
  return false;
}

// The plain comparison: every byte outside the left-out ranges equal.
bool PlainMatch(const tsvr::KnownBootCodeEntry& e, std::span<const uint8_t> sector) {
  for (size_t i = 0; i < kSector; ++i)
    if (!LeftOut(e, i) && sector[i] != HexByte(e.hex, i)) return false;
  return true;
}

void CheckKnownCode(std::span<const uint8_t> text) {
  const std::span<const uint8_t> sector = text.first(kSector);
  const std::string_view name = tsvr::KnownBootCode(sector);
  std::string_view plain;
  for (const tsvr::KnownBootCodeEntry& e : tsvr::KnownBootCodeEntries())
    if (PlainMatch(e, sector)) {
      plain = e.name;
      break;
    }
  Require(name == plain, "the known code check and the plain comparison disagree");
  Require(tsvr::KnownBootCode(text) == name, "bytes behind the sector changed the known code");
  Require(tsvr::KnownBootCode(sector.first(kSector - 1)).empty(), "a short sector was known");
}

void CheckEvidence(std::span<const uint8_t> text) {
  const tsvr::ScanResult scan = tsvr::ScanBootSector(text);
  const std::vector<tsvr::FlagEvidence> found = tsvr::FindFlagEvidence(text, scan.flags, scan.virusIndex);
  uint16_t evidenced = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    const tsvr::FlagEvidence& e = found[i];
    Require(e.flag >= 1 && e.flag <= 15, "a flag number outside 1 to 15");
    Require(tsvr::HasFlag(scan.flags, e.flag), "evidence for a flag the scan did not raise");
    Require(e.offset >= 0 && size_t(e.offset) < kSector && e.length > 0 &&
                size_t(e.offset) + size_t(e.length) <= text.size(),
            "a match outside the sector and its zeros");
    if (i > 0)
      Require(found[i - 1].flag < e.flag || (found[i - 1].flag == e.flag && found[i - 1].offset <= e.offset),
              "evidence out of order");
    if (e.flag == 15) {
      const auto& signature = tsvr::VirusTable[size_t(scan.virusIndex - 1)].signature;
      Require(size_t(e.length) == signature.size() &&
                  std::equal(signature.begin(), signature.end(), text.begin() + e.offset),
              "the signature's match is not the signature");
    }
    evidenced |= tsvr::FlagBit(e.flag);
  }
  Require(evidenced == (scan.flags & ~tsvr::FlagBit(13)), "a raised flag without evidence");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto entries = tsvr::KnownBootCodeEntries();
  std::array<uint8_t, kText> text{};
  if (data[0] < entries.size())
    for (size_t i = 0; i < kSector; ++i) text[i] = HexByte(entries[data[0]].hex, i);
  for (size_t i = 0; i < kSector && i + 1 < size; ++i) text[i] ^= data[i + 1];
  CheckKnownCode(text);
  CheckEvidence(text);
  return 0;
}
