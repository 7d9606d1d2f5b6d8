// SPDX-License-Identifier: MIT
// Fuzz target: the known boot code checks and the search for the matches behind each flag,
// over any sector. The input's first 512 bytes are the sector (zeros where it is shorter),
// the next two pick one of its bytes to change. The seeds hold real boot sectors and
// master boot records of the free tools, so that known code is met and changed.
// The scan reads the sector with its four zero bytes behind it, as the triage does.
//
// Held: each check says what a plain one says (the first instruction's jump, taken as
// the CPU takes it, leads where a variant's does and the SHA-256 of the variant's bytes
// is its digest; the first entry in table order wins), and only the first 512 bytes
// decide; a known sector changed in a byte its variant compares is no longer known, and
// changed in another byte it still is; every match behind a flag lies inside the text,
// belongs to a flag the scan raised, comes sorted, and each raised flag but 13 (the want
// of code) has one; the signature's match is the signature.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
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

bool JumpsLike(const tsvr::KnownCodeVariant& v, std::span<const uint8_t> s) {
  if (v.jumpLength == 2) return s[0] == 0xEB && 2 + int(int8_t(s[1])) == int(v.entryPoint);
  if (v.jumpLength == 3) return s[0] == 0xE9 && ((3 + s[1] + 256 * s[2]) & 0xFFFF) == v.entryPoint;
  return s[0] != 0xEB && s[0] != 0xE9;
}

std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += {kDigits[digest[i] >> 4], kDigits[digest[i] & 15]};
  }
  return hex;
}

bool PlainMatch(const tsvr::KnownCodeVariant& v, std::span<const uint8_t> s) {
  if (!JumpsLike(v, s)) return false;
  std::vector<uint8_t> bytes;
  for (size_t r = 0; r < v.rangeCount; ++r)
    bytes.insert(bytes.end(), s.begin() + v.compared[r].from, s.begin() + v.compared[r].to);
  return Sha256Hex(bytes) == v.sha256;
}

// The entry and variant the plain comparison finds, first in table order, or none.
const tsvr::KnownCodeVariant* PlainFind(std::span<const tsvr::KnownBootCodeEntry> table,
                                        std::span<const uint8_t> sector, std::string_view& name) {
  for (const tsvr::KnownBootCodeEntry& e : table)
    for (const tsvr::KnownCodeVariant& v : e.variants)
      if (PlainMatch(v, sector)) {
        name = e.name;
        return &v;
      }
  name = {};
  return nullptr;
}

bool Compares(const tsvr::KnownCodeVariant& v, size_t offset) {
  for (size_t r = 0; r < v.rangeCount; ++r)
    if (offset >= v.compared[r].from && offset < v.compared[r].to) return true;
  return false;
}

using Check = std::string_view (*)(std::span<const uint8_t>);

void CheckKnownCode(std::span<const uint8_t> text, std::span<const tsvr::KnownBootCodeEntry> table, Check check,
                    size_t changeAt) {
  const std::span<const uint8_t> sector = text.first(kSector);
  std::string_view plain;
  const tsvr::KnownCodeVariant* variant = PlainFind(table, sector, plain);
  const std::string_view name = check(sector);
  Require(name == plain, "the known code check and the plain comparison disagree");
  std::array<uint8_t, kSector + 64> behind;
  behind.fill(0xCD);
  std::copy(sector.begin(), sector.end(), behind.begin());
  Require(check(behind) == name, "bytes behind the sector changed the known code");
  Require(check(sector.first(kSector - 1)).empty(), "a short sector was known");
  if (!variant) return;
  std::array<uint8_t, kSector> changed;
  std::copy(sector.begin(), sector.end(), changed.begin());
  changed[changeAt] ^= 0x5A;
  if (Compares(*variant, changeAt))
    Require(check(changed) != name, "known code changed in a compared byte kept its name");
  else
    Require(check(changed) == name, "known code changed in a byte that is not compared lost its name");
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
  std::array<uint8_t, kText> text{};
  std::copy(data, data + std::min(size, kSector), text.begin());
  const size_t changeAt = size >= kSector + 2 ? (data[kSector] | data[kSector + 1] << 8) % kSector : 0;
  CheckKnownCode(text, tsvr::KnownBootCodeEntries(), tsvr::KnownBootCode, changeAt);
  CheckKnownCode(text, tsvr::KnownMasterBootCodeEntries(), tsvr::KnownMasterBootCode, changeAt);
  CheckEvidence(text);
  return 0;
}
