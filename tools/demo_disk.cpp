// SPDX-License-Identifier: MIT
// Planting the road of an infected diskette.
#include "tools/demo_disk.h"

#include <cstring>

#include "disk/bytes.h"
#include "scan/virus_table.h"

namespace tsvr::demo {
namespace {

// The signature's place lies in the boot sector's code area, so PlantInfection first checks that
// its bytes are zero.
constexpr int kSector = 512;
constexpr int kSignatureOffset = 448;
constexpr uint32_t kBadCluster = 0xFF7;

struct Geometry {
  int sectorsPerCluster, sectorsPerFat, dataStart;
  uint32_t clusters;
};

// FAT12 packs two 12-bit entries into three bytes, so entry n starts at byte n * 3 / 2. Entry 2 is
// the low 12 bits of the word at byte 3, entry 3 the high 12 bits of the word at byte 4.
uint32_t FatEntry(const uint8_t* fat, uint32_t n) {
  const uint32_t w = Read16(fat + n * 3 / 2);
  return n % 2 == 0 ? w & 0xFFF : w >> 4;
}

// The word also holds four bits of a neighbouring entry, which the mask keeps. The value must fit
// in 12 bits.
void SetFatEntry(uint8_t* fat, uint32_t n, uint32_t value) {
  uint8_t* p = fat + n * 3 / 2;
  const uint16_t w = Read16(p);
  Write16(p, uint16_t(n % 2 == 0 ? (w & 0xF000) | value : (w & 0x000F) | (value << 4)));
}

std::string GeometryOf(const std::vector<uint8_t>& image, Geometry& g) {
  if (image.size() < 64 * kSector) return "the image is too small";
  const uint8_t* b = image.data();
  if (Read16(b + 11) != kSector || Read16(b + 14) != 1 || b[16] != 2)
    return "not a FAT12 diskette with 512-byte sectors, one reserved sector and two FATs";
  g.sectorsPerCluster = b[13];
  g.sectorsPerFat = Read16(b + 22);
  // A root directory entry takes 32 bytes, 16 to a sector: with 9 sectors per FAT and 224 entries
  // the data starts at 1 + 18 + 14 = 33.
  g.dataStart = 1 + 2 * g.sectorsPerFat + Read16(b + 17) / 16;
  const int total = Read16(b + 19);
  if (g.sectorsPerCluster == 0 || total * size_t(kSector) > image.size() || total <= g.dataStart)
    return "the parameter block does not match the image";
  g.clusters = uint32_t((total - g.dataStart) / g.sectorsPerCluster);
  return "";
}

}  // namespace

void ScrambleSector(uint8_t* s, Scheme scheme) {
  for (int i = 0; i < kSector; ++i) {
    switch (scheme) {
      case Scheme::SingleByteKey: s[i] ^= kSingleKey; break;
      case Scheme::OffsetKey: s[i] ^= uint8_t(i & 0xFF); break;
      // The key byte is 4Ah at offset 0 and B5h at offset 1 (FFh XOR 4Ah).
      case Scheme::DescendingCounter: s[i] ^= uint8_t(((kSector - i) & 0xFF) ^ 0x4A); break;
    }
  }
}

std::string PlantInfection(std::vector<uint8_t>& image, Scheme scheme, int virusIndex,
                           Planted& planted) {
  Geometry g{};
  if (std::string error = GeometryOf(image, g); !error.empty()) return error;
  if (virusIndex < 1 || virusIndex > int(VirusTable.size())) return "no such virus";
  uint8_t* boot = image.data();
  for (int i = 0; i < 8; ++i)
    if (boot[kSignatureOffset + i] != 0) return "the boot code uses bytes 448 to 455";
  uint8_t* fat1 = boot + kSector;
  // Clusters are numbered from 2, so 2847 clusters end at number 2848. The search runs downwards
  // and ends at 1 when none is free.
  uint32_t cluster = g.clusters + 1;  // the highest cluster number
  while (cluster >= 2 && FatEntry(fat1, cluster) != 0) --cluster;
  if (cluster < 2) return "no free cluster";
  planted.cluster = cluster;
  planted.logicalSector = g.dataStart + int(cluster - 2) * g.sectorsPerCluster;
  planted.signatureOffset = kSignatureOffset;
  // Every check has passed by here, so an error never leaves a half-changed image. The copy must
  // be taken before the signature goes in, or the kept sector would not be the original.
  uint8_t* kept = boot + size_t(planted.logicalSector) * kSector;
  std::memcpy(kept, boot, kSector);
  ScrambleSector(kept, scheme);
  for (int copy = 0; copy < 2; ++copy)
    SetFatEntry(fat1 + size_t(copy) * size_t(g.sectorsPerFat) * kSector, cluster, kBadCluster);
  const auto& signature = VirusTable[size_t(virusIndex - 1)].signature;
  std::memcpy(boot + kSignatureOffset, signature.data(), signature.size());
  return "";
}

}  // namespace tsvr::demo
