// SPDX-License-Identifier: MIT
// Planting the road of an infected diskette on a freshly formatted FAT12 image: the
// original boot sector kept scrambled in a cluster marked bad, and in its place a
// harmless test sector that carries a known virus's signature.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsvr::demo {

// How the kept copy of the original is scrambled, as boot-sector viruses do it.
enum class Scheme { SingleByteKey, OffsetKey, DescendingCounter };

// Where the road was planted.
struct Planted {
  uint32_t cluster = 0;       // the cluster marked FF7h in both FATs
  int logicalSector = 0;      // its first sector, which holds the scrambled original
  int signatureOffset = 0;    // where the 8 signature bytes stand in the boot sector
};

// The single-byte key of Scheme::SingleByteKey.
constexpr uint8_t kSingleKey = 0x6F;

// Plants the road on `image`, a 512-byte-sector FAT12 image with one reserved sector and
// two FATs whose boot code leaves bytes 448 to 455 unused (zero): the highest free
// cluster gets the scrambled boot sector and is marked bad in both FATs, and the boot
// sector gets the 8 signature bytes of virus `virusIndex` (1 to 32) at offset 448, behind
// the message its boot code prints, where no instruction ever runs. Gives an error text
// (and leaves the image unchanged) when the image does not fit.
std::string PlantInfection(std::vector<uint8_t>& image, Scheme scheme, int virusIndex,
                           Planted& planted);

// The 512 bytes scrambled by the scheme (each scheme is its own inverse).
void ScrambleSector(uint8_t* sector, Scheme scheme);

}  // namespace tsvr::demo
