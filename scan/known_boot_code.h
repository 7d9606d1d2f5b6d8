// SPDX-License-Identifier: MIT
// Known boot code: the boot sectors that free formatters and boot loaders write.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tsvr {

// Bytes [from, to) of a sector that an installer fills in for each diskette.
struct ByteRange {
  uint16_t from = 0, to = 0;
};

// One known boot sector: its code bytes and the ranges that are not compared.
struct KnownBootCodeEntry {
  std::string_view name;             // the tool and its version, as reports show it
  size_t leftOutCount;               // ranges used in leftOut
  std::array<ByteRange, 3> leftOut;  // the parameter block, volume id and label, sector addresses
  std::string_view hex;              // the 512 bytes, two hexadecimal digits each; zero where left out
};

// The name of the known boot code that the sector (its first 512 bytes) carries, or an
// empty name: every byte outside the entry's left-out ranges must equal the entry's,
// the 55 AA trailer included. A shorter sector is never known. The parameter block,
// volume id and label are always left out, so they never decide; code that a virus
// has overwritten, even one byte of it, is no longer known.
std::string_view KnownBootCode(std::span<const uint8_t> sector);

// The name of the known master boot record code that the sector (a hard disk's sector 0,
// its first 512 bytes) carries, or an empty name. The partition table, the disk
// signature and the other bytes an installer fills in for each disk never decide.
std::string_view KnownMasterBootCode(std::span<const uint8_t> sector);

// The entries, in table order.
std::span<const KnownBootCodeEntry> KnownBootCodeEntries();

}  // namespace tsvr
