// SPDX-License-Identifier: MIT
// Diskette geometries: the physical layout a raw image of a given size stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsvr {

struct Geometry {
  int cylinders = 0;
  int heads = 0;
  int sectorsPerTrack = 0;

  uint64_t Bytes() const { return uint64_t(cylinders) * heads * sectorsPerTrack * 512; }
  bool operator==(const Geometry&) const = default;
  // Byte offset of a CHS address, or nothing when the address lies outside.
  std::optional<uint64_t> Offset(int cylinder, int head, int sector) const;
};

// A diskette size as people name it, its layout, and the media byte DOS formats it with.
struct DisketteSize {
  uint64_t kilobytes = 0;
  Geometry geometry;
  std::string_view name;  // "1.44 MB", "360 KB", ...
  uint8_t mediaByte = 0;
};

// The diskette of `bytes` bytes, or nothing for an unknown size.
std::optional<DisketteSize> DisketteSizeOf(uint64_t bytes);

// The geometry of a raw diskette image of `bytes` bytes, or nothing for an unknown size.
std::optional<Geometry> GeometryForSize(uint64_t bytes);

// Why an image of `bytes` bytes cannot be read with --geometry `given`, or "" when it
// fits: "size 100 bytes does not fit --geometry=80/2/18, which gives 1474560 bytes".
std::string GeometryMisfit(uint64_t bytes, const Geometry& given);

// Parses "C/H/S" (for example "80/2/18"); nothing when malformed or out of range.
std::optional<Geometry> ParseGeometry(std::string_view text);

}  // namespace tsvr
