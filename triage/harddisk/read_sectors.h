// SPDX-License-Identifier: MIT
// Reading a run of a hard disk's sectors in the largest ranges a reader takes, and
// sector by sector where a range fails, so that one bad sector costs only itself.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "media/hard_disk_image.h"

namespace tsvr {

// Called for each sector in ascending order with its bytes (zero when it could not be
// read) and how its read went; returning false ends the run.
using SectorVisitor = std::function<bool(uint64_t lba, std::span<const uint8_t, 512> bytes, SectorRead read)>;

// Reads sectors [first, first + count), clipped to the disk, and visits each. False
// when the visitor ended the run.
bool ForEachSector(HardDiskImage& disk, uint64_t first, uint64_t count, const SectorVisitor& visit);

}  // namespace tsvr
