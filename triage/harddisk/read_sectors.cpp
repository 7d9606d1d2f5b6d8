// SPDX-License-Identifier: MIT
// Reading runs of sectors, range by range.
#include "triage/harddisk/read_sectors.h"

#include <algorithm>
#include <vector>

namespace tsvr {

bool ForEachSector(HardDiskImage& disk, uint64_t first, uint64_t count, const SectorVisitor& visit) {
  // A start at or past the disk's end clips the count to 0 instead of letting the unsigned
  // subtraction wrap. With 100 sectors, first 90 and count 20, min(20, 10) gives an end of 100.
  const uint64_t end = first + std::min(count, disk.sectorCount() > first ? disk.sectorCount() - first : 0);
  if (end <= first) return true;
  std::vector<uint8_t> buffer(std::min<uint64_t>(end - first, HardDiskImage::kMaxSectorsPerRead) * kHardDiskSectorBytes);
  for (uint64_t at = first; at < end;) {
    const uint32_t n = uint32_t(std::min<uint64_t>(end - at, HardDiskImage::kMaxSectorsPerRead));
    // The range has one outcome, copied to each of its sectors, so testing the first entry below
    // is enough.
    std::vector<SectorRead> reads(n, disk.Read(at, n, buffer.data()));
    if (reads[0] != SectorRead::Good)
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t* s = buffer.data() + size_t(i) * kHardDiskSectorBytes;
        reads[i] = disk.Read(at + i, 1, s);
        // The buffer is reused between ranges, so a failed sector is zeroed lest the visitor see
        // leftover bytes.
        if (reads[i] != SectorRead::Good) std::fill(s, s + kHardDiskSectorBytes, uint8_t{0});
      }
    for (uint32_t i = 0; i < n; ++i) {
      std::span<const uint8_t, 512> s(buffer.data() + size_t(i) * kHardDiskSectorBytes, 512);
      if (!visit(at + i, s, reads[i])) return false;
    }
    at += n;
  }
  return true;
}

}  // namespace tsvr
