// SPDX-License-Identifier: MIT
// A 1.44 MB diskette made by mkfs.fat and guarded by hand, for the boots on real BIOSes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsvr::test {

// Writes to `path` a diskette from `mkfs.fat -C -F 12 -i 2A2A2A2A PATH 1440` with the
// guard file in the first data sectors (no directory entry: the boot does not look for
// it), mkfs.fat's boot sector saved in file sector 7 and the loader with mkfs.fat's
// parameter block as the boot sector. Its own boot code says "This is not a bootable
// disk". The guard start sector in *start; false with the reason in *error.
bool MakeGuardedMkfsDiskette(const std::string& path, uint32_t* start, std::string* error);

std::vector<uint8_t> ReadImage(const std::string& path);
void WriteImage(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace tsvr::test
