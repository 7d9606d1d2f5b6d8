// SPDX-License-Identifier: MIT
// The geometry of a plain run of sectors: from its size, or, when the size is no
// diskette's (trailing bytes, a truncated dump, an unusual format), from the
// parameter block of its boot sector when that block is consistent.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/floppy_geometry.h"

namespace tsvr {

struct RawGeometry {
  Geometry geometry;
  bool sizeMismatch = false;  // the data's size is not the geometry's
};

// `boot` is the first sector (null or short when there is none).
std::optional<RawGeometry> GeometryOfRaw(const uint8_t* boot, size_t bootBytes, uint64_t bytes);

// The geometry the BIOS parameter block at the start of `boot` describes: 512-byte
// sectors, 1 or 2 heads, 8 to 63 sectors per track, and a total that fills whole
// cylinders (at most 86 of them). Nothing when the block says anything else.
std::optional<Geometry> GeometryFromParameterBlock(const uint8_t* boot, size_t bootBytes);

}  // namespace tsvr
