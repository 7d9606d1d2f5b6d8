// SPDX-License-Identifier: MIT
// Geometry of raw sector data by its size, else by its boot sector's parameter block.
#include "media/raw_geometry.h"

namespace tsvr {
namespace {

uint32_t Load16(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8); }
uint32_t Load32(const uint8_t* p) { return Load16(p) | Load16(p + 2) << 16; }

}  // namespace

std::optional<Geometry> GeometryFromParameterBlock(const uint8_t* boot, size_t bootBytes) {
  if (!boot || bootBytes < 512) return std::nullopt;
  // Offsets of the parameter block: bytes per sector at 0Bh, sectors per track at 18h,
  // heads at 1Ah, the 16-bit total at 13h, or the 32-bit one at 20h when that is zero.
  const uint32_t bytesPerSector = Load16(boot + 0x0B);
  const uint32_t perTrack = Load16(boot + 0x18);
  const uint32_t heads = Load16(boot + 0x1A);
  uint32_t total = Load16(boot + 0x13);
  if (total == 0) total = Load32(boot + 0x20);
  if (bytesPerSector != 512 || perTrack < 8 || perTrack > 63 || heads < 1 || heads > 2 || total == 0)
    return std::nullopt;
  const uint32_t perCylinder = perTrack * heads;
  if (total % perCylinder != 0 || total / perCylinder > 86) return std::nullopt;
  return Geometry{int(total / perCylinder), int(heads), int(perTrack)};
}

std::optional<RawGeometry> GeometryOfRaw(const uint8_t* boot, size_t bootBytes, uint64_t bytes) {
  if (auto g = GeometryForSize(bytes)) return RawGeometry{*g, false};
  if (auto g = GeometryFromParameterBlock(boot, bootBytes)) return RawGeometry{*g, true};
  return std::nullopt;
}

}  // namespace tsvr
