// SPDX-License-Identifier: MIT
// Finding the master boot record that a virus moved away from sector 0: in track 0,
// and where the known viruses of the table keep it. Reads only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "media/hard_disk_image.h"
#include "triage/harddisk/hard_disk_report.h"

namespace tsvr {

// Sectors of cylinder 0, head 0 where viruses of the table keep the record they
// replaced: 7 (Stoned and its kin), and 3, 13 and 17. They are looked at first, and
// also when they lie outside track 0 as the partition table draws it.
inline constexpr std::array<int, 4> kKnownMbrPlaces = {7, 3, 13, 17};

// Track 0 after sector 0, as the triage read it: sector first + i is bytes[i].
struct TrackZeroSectors {
  uint64_t first = 1;
  std::vector<Sector> bytes;
  std::vector<SectorRead> reads;
};

// Searches the sectors of `track` that were read, and the known places beyond it, for
// the original of `infected` (sector 0 of `disk`). Each sector is unscrambled (the
// three schemes of the diskette search) and passes when it ends 55 AA with a partition
// table consistent with the disk (WhyNotPartitioned finds nothing), is not sector 0
// itself, and carries no known virus's signature; the first one that does carry a
// signature is remembered as the infected copy. Of those that pass, one whose
// partition table is sector 0's byte for byte goes before one whose table only fits
// the disk, a known place before the rest of the track, a lower sector before a
// higher.
HardDiskOriginal FindOriginalMbr(HardDiskImage& disk, std::span<const uint8_t, 512> infected,
                                 const TrackZeroSectors& track, const HardDiskGeometry& geometry);

}  // namespace tsvr
