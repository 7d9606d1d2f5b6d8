// SPDX-License-Identifier: MIT
// Known boot code: the boot sectors that DOS-era systems, free formatters and boot
// loaders write, and the master boot records of the tools people use on hard disks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tsvr {

// Bytes [from, to) of a sector.
struct ByteRange {
  uint16_t from = 0, to = 0;
};

// One variant of a known boot code: where its code starts and which bytes are compared,
// as digests of those bytes. The bytes themselves are not held: the code belongs to its
// makers.
//
// The first instruction decides where the code starts: a short jump (EB, two bytes) or a
// near jump (E9, three) at offset 0 leads to `entryPoint`; a sector without one (the
// DOS 1.x sectors of some makers, memtest86+) starts at offset 0. The jump is always
// compared, and so is the code from the entry point to the end of the sector with the
// trailer, so that the OEM name, parameter block, serial number and label before it never
// decide; the few bytes that an installer fills in for each disk inside the code (a
// loader's sector addresses, a boot manager's settings) are the only others left out.
struct KnownCodeVariant {
  uint8_t jumpLength;    // 2 for EB, 3 for E9, 0 for code that starts at offset 0
  uint16_t entryPoint;   // where that jump leads; 0 without one
  size_t rangeCount;     // ranges used in `compared`
  std::array<ByteRange, 6> compared;  // in order, the jump first and the trailer last
  uint64_t quick;        // a fast digest of the first compared bytes, to pass over other code cheaply
  std::string_view sha256;  // SHA-256 of the compared bytes, in lower-case hexadecimal
};

// One known boot code: the name reports show, and the variants of its bytes that carry it.
struct KnownBootCodeEntry {
  std::string_view name;  // the system or tool and the versions that share these bytes
  std::span<const KnownCodeVariant> variants;
};

// The name of the known boot code that a diskette boot sector (its first 512 bytes)
// carries, or an empty name: the sector's first instruction must lead where a variant's
// does and the SHA-256 of its compared bytes must be the variant's. A shorter sector is
// never known; code that a virus has overwritten, even one byte of it, is no longer known.
std::string_view KnownBootCode(std::span<const uint8_t> sector);

// The name of the known master boot record code that a hard disk's sector 0 (its first
// 512 bytes) carries, or an empty name, compared as KnownBootCode compares. The disk
// signature and partition table (bytes 1B8h to 1FDh) and the other bytes an installer
// fills in for each disk never decide.
std::string_view KnownMasterBootCode(std::span<const uint8_t> sector);

// The entries, in table order.
std::span<const KnownBootCodeEntry> KnownBootCodeEntries();
std::span<const KnownBootCodeEntry> KnownMasterBootCodeEntries();

}  // namespace tsvr
