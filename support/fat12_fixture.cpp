// SPDX-License-Identifier: MIT
// Laying out FAT12 test diskettes.
#include "support/fat12_fixture.h"

#include <cstring>

#include "cure/generic_boot_sector.h"
#include "disk/bytes.h"
#include "scan/virus_table.h"

namespace tsvr::test {
namespace {

// Builds diskette images in memory as flat byte vectors, 512 bytes to a sector. Make takes the
// sizes of a format from LayoutOf, patches them into a copy of the generic boot sector and starts
// both FATs. The other members then edit that image in place, finding the FATs and the root
// directory by the sizes Make stored. Infect and Scramble work on single sectors and return
// changed copies, which reach an image only through Put.
struct Layout {
  int kilobytes, spc, root, media, spf, spt, heads;
};

// The parameter blocks DOS formats these diskettes with.
Layout LayoutOf(Format f) {
  switch (f) {
    case Format::K360: return {360, 2, 112, 0xFD, 2, 9, 2};
    case Format::K720: return {720, 2, 112, 0xF9, 3, 9, 2};
    case Format::M12: return {1200, 1, 224, 0xF9, 7, 15, 2};
    case Format::M144: return {1440, 1, 224, 0xF0, 9, 18, 2};
    case Format::K160: return {160, 1, 64, 0xFE, 1, 8, 1};
    case Format::K180: return {180, 1, 64, 0xFC, 2, 9, 1};
    case Format::K320: return {320, 2, 112, 0xFF, 1, 8, 2};
    case Format::M168: return {1680, 1, 224, 0xF0, 10, 21, 2};
    case Format::M288: return {2880, 2, 240, 0xF0, 9, 36, 2};
  }
  return {1440, 1, 224, 0xF0, 9, 18, 2};
}

}  // namespace

Fat12Image Fat12Image::Make(Format format) {
  const Layout l = LayoutOf(format);
  Fat12Image image;
  image.bytes_.assign(size_t(l.kilobytes) * 1024, 0);
  // These must be set before the SetFat calls below, which find the second FAT by spf_.
  image.spc_ = l.spc, image.spf_ = l.spf, image.root_ = l.root, image.spt_ = l.spt, image.heads_ = l.heads;
  auto generic = GenericBootSector();
  Sector boot;
  std::memcpy(boot.data(), generic.data(), 512);
  std::memcpy(&boot[3], "TESTDISK", 8);
  boot[13] = uint8_t(l.spc);
  Write16(&boot[17], uint16_t(l.root));
  Write16(&boot[19], uint16_t(l.kilobytes * 2));
  boot[21] = uint8_t(l.media);
  Write16(&boot[22], uint16_t(l.spf));
  Write16(&boot[24], uint16_t(l.spt));
  Write16(&boot[26], uint16_t(l.heads));
  Write32(&boot[39], 0x1234ABCD);
  std::memcpy(&boot[43], "TEST DISK  ", 11);
  image.Put(0, boot);
  // With media byte F9h the two entries make the bytes F9 FF FF at the start of each FAT.
  image.SetFat(0, 0xF00 | uint32_t(l.media));
  image.SetFat(1, 0xFFF);
  return image;
}

// Sectors count from 1, cylinders and heads from 0: with 18 sectors and 2 heads, logical 37 is
// cylinder 1, head 0, sector 2.
Chs Fat12Image::ChsOf(int logical) const {
  return Chs{logical / (spt_ * heads_), (logical / spt_) % heads_, logical % spt_ + 1};
}

Sector SectorOf(const std::vector<uint8_t>& bytes, int logical) {
  Sector s{};
  // The sign test is needed: -1 would pass the size test as 0 bytes. A last sector that is cut
  // short also reads as zeros.
  if (logical >= 0 && size_t(logical + 1) * 512 <= bytes.size())
    std::memcpy(s.data(), &bytes[size_t(logical) * 512], 512);
  return s;
}

Sector Fat12Image::Get(int logical) const { return SectorOf(bytes_, logical); }

void Fat12Image::Put(int logical, const Sector& sector) {
  std::memcpy(&bytes_[size_t(logical) * 512], sector.data(), 512);
}

// Two entries share three bytes, so the half byte of the neighbour is kept. Cluster 3 with value
// ABCh starts at byte 4: C goes into its high half and ABh into byte 5.
void Fat12Image::SetFat(uint32_t cluster, uint32_t value, bool bothCopies) {
  for (int copy = 0; copy < (bothCopies ? 2 : 1); ++copy) {
    uint8_t* fat = &bytes_[size_t(1 + copy * spf_) * 512];
    const size_t i = cluster * 3 / 2;
    if (cluster % 2 == 0) {
      fat[i] = uint8_t(value & 0xFF);
      fat[i + 1] = uint8_t((fat[i + 1] & 0xF0) | ((value >> 8) & 0x0F));
    } else {
      fat[i] = uint8_t((fat[i] & 0x0F) | ((value << 4) & 0xF0));
      fat[i + 1] = uint8_t((value >> 4) & 0xFF);
    }
  }
}

uint32_t Fat12Image::GetFat(uint32_t cluster, int copy) const {
  const uint8_t* fat = &bytes_[size_t(1 + (copy - 1) * spf_) * 512];
  const size_t i = cluster * 3 / 2;
  const uint32_t w = fat[i] | (uint32_t(fat[i + 1]) << 8);
  return cluster % 2 == 0 ? w & 0xFFF : w >> 4;
}

// The name is stored as given: beyond 11 characters it is cut, and a shorter one is followed by
// zeros, not spaces.
void Fat12Image::PutDirEntry(int slot, const std::string& name11, uint8_t attributes,
                             uint16_t firstCluster, uint32_t size) {
  uint8_t* e = &bytes_[size_t(rootDirStart()) * 512 + size_t(slot) * 32];
  std::memset(e, 0, 32);
  std::memcpy(e, name11.data(), std::min<size_t>(11, name11.size()));
  e[11] = attributes;
  Write16(e + 26, firstCluster);
  Write32(e + 28, size);
}

Sector GenericSector() {
  Sector s;
  std::memcpy(s.data(), GenericBootSector().data(), 512);
  return s;
}

Fat12Image Unsigned(Format format) {
  Fat12Image image = Fat12Image::Make(format);
  Sector boot = image.BootSector();
  boot[510] = boot[511] = 0;
  image.Put(0, boot);
  return image;
}

// Table entries count from 1 here. Eight bytes are overwritten, so `at` may be 504 at most.
Sector Infect(const Sector& original, int virusIndex, int at) {
  Sector s = original;
  const auto& entry = InitVirusTable()[size_t(virusIndex - 1)];
  std::memcpy(&s[size_t(at)], entry.signature.data(), 8);
  return s;
}

// Each scheme is an XOR that depends only on the offset and key, so a second pass restores the
// sector. The descending counter gives 4Ah at offset 0 and B5h at offset 1.
Sector Scramble(Sector s, ScrambleScheme scheme, uint8_t key) {
  for (int i = 0; i < 512; ++i) {
    switch (scheme) {
      case ScrambleScheme::None: break;
      case ScrambleScheme::SingleByteKey: s[size_t(i)] ^= key; break;
      case ScrambleScheme::OffsetKey: s[size_t(i)] ^= uint8_t(i & 0xFF); break;
      case ScrambleScheme::DescendingCounter:
        s[size_t(i)] ^= uint8_t(((512 - i) & 0xFF) ^ 0x4A);
        break;
    }
  }
  return s;
}

}  // namespace tsvr::test
