// SPDX-License-Identifier: MIT
// The table of diskette sizes and their cylinders, heads and sectors per track.
#include "platform/floppy_geometry.h"

#include <array>
#include <charconv>

namespace tsvr {
namespace {

// Relates image sizes, drive geometries and sector positions to each other. A size in bytes is
// looked up in this table to get a geometry, while ParseGeometry builds one from text such as
// "80/2/18" without consulting the table. Offset then maps a cylinder, head and sector to a byte
// position, or to nothing when they lie outside the geometry.
constexpr std::array<DisketteSize, 9> kSizes{{
    {160, {40, 1, 8}, "160 KB", 0xFE},     // 5.25" single-sided, 8 sectors
    {180, {40, 1, 9}, "180 KB", 0xFC},     // 5.25" single-sided, 9 sectors
    {320, {40, 2, 8}, "320 KB", 0xFF},     // 5.25" double-sided, 8 sectors
    {360, {40, 2, 9}, "360 KB", 0xFD},     // 5.25" double density
    {720, {80, 2, 9}, "720 KB", 0xF9},     // 3.5" double density
    {1200, {80, 2, 15}, "1.2 MB", 0xF9},   // 5.25" high density
    {1440, {80, 2, 18}, "1.44 MB", 0xF0},  // 3.5" high density
    {1680, {80, 2, 21}, "1.68 MB", 0xF0},  // 3.5" DMF-style 21 sectors per track
    {2880, {80, 2, 36}, "2.88 MB", 0xF0},  // 3.5" extra density
}};

// Takes the number off the front of `text`, leaving the rest for the caller to check. A minus sign
// is accepted here, so the caller must test the range; a value too large for int gives nothing.
std::optional<int> ParseNumber(std::string_view& text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(size_t(end - text.data()));
  return value;
}

}  // namespace

std::optional<uint64_t> Geometry::Offset(int cylinder, int head, int sector) const {
  if (cylinder < 0 || cylinder >= cylinders || head < 0 || head >= heads || sector < 1 ||
      sector > sectorsPerTrack)
    return std::nullopt;
  // Sectors count from 1, cylinders and heads from 0. With 2 heads and 18 sectors, cylinder 1,
  // head 0, sector 1 gives (1 * 2 + 0) * 18 * 512 = 18432.
  return ((uint64_t(cylinder) * heads + head) * sectorsPerTrack + (sector - 1)) * 512;
}

std::optional<DisketteSize> DisketteSizeOf(uint64_t bytes) {
  // Only an exact size matches: 1474560 bytes is the 1440 row, and one byte more finds none.
  for (const DisketteSize& row : kSizes)
    if (row.kilobytes * 1024 == bytes) return row;
  return std::nullopt;
}

std::optional<Geometry> GeometryForSize(uint64_t bytes) {
  if (auto size = DisketteSizeOf(bytes)) return size->geometry;
  return std::nullopt;
}

std::string GeometryMisfit(uint64_t bytes, const Geometry& g) {
  if (g.Bytes() == bytes) return "";
  return "size " + std::to_string(bytes) + " bytes does not fit --geometry=" + std::to_string(g.cylinders) + "/" +
         std::to_string(g.heads) + "/" + std::to_string(g.sectorsPerTrack) + ", which gives " +
         std::to_string(g.Bytes()) + " bytes";
}

std::optional<Geometry> ParseGeometry(std::string_view text) {
  Geometry g;
  auto c = ParseNumber(text);
  if (!c || text.empty() || text[0] != '/') return std::nullopt;
  text.remove_prefix(1);
  auto h = ParseNumber(text);
  if (!h || text.empty() || text[0] != '/') return std::nullopt;
  text.remove_prefix(1);
  auto s = ParseNumber(text);
  // Anything after the third number refuses the text, so "80/2/18x" gives nothing.
  if (!s || !text.empty()) return std::nullopt;
  // What INT 13h can address: 1024 cylinders, 256 heads, 63 sectors.
  if (*c < 1 || *c > 1024 || *h < 1 || *h > 256 || *s < 1 || *s > 63) return std::nullopt;
  g.cylinders = *c;
  g.heads = *h;
  g.sectorsPerTrack = *s;
  return g;
}

}  // namespace tsvr
