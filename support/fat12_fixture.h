// SPDX-License-Identifier: MIT
// A builder of small FAT12 diskette images for tests: every diskette format, sectors
// placed, clusters marked bad, directory entries, scrambled sectors.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "run/run.h"
#include "scan/unscramble.h"

namespace tsvr::test {

enum class Format { K360, K720, M12, M144, K160, K180, K320, M168, M288 };

// Every format, the four of old first.
inline constexpr Format kEveryFormat[] = {Format::K360, Format::K720, Format::M12,
                                          Format::M144, Format::K160, Format::K180,
                                          Format::K320, Format::M168, Format::M288};

class Fat12Image {
 public:
  // A freshly formatted diskette: a clean boot sector (OEM "TESTDISK", serial
  // 1234ABCD, boot code that prints a message) with the format's DOS parameter block,
  // both FATs started with the media byte, an empty root directory, a zeroed data area.
  static Fat12Image Make(Format format);

  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  int sectorsPerCluster() const { return spc_; }
  int sectorsPerFat() const { return spf_; }
  int rootEntries() const { return root_; }
  int sectorsPerTrack() const { return spt_; }
  int heads() const { return heads_; }
  int totalSectors() const { return int(bytes_.size() / 512); }
  int rootDirStart() const { return 1 + 2 * spf_; }
  int dataStart() const { return rootDirStart() + (root_ + 15) / 16; }
  int ClusterSector(uint32_t cluster) const { return dataStart() + int(cluster - 2) * spc_; }
  Chs ChsOf(int logical) const;

  Sector Get(int logical) const;
  void Put(int logical, const Sector& sector);
  Sector BootSector() const { return Get(0); }

  // A FAT entry in both copies (copy 2 may be left alone).
  void SetFat(uint32_t cluster, uint32_t value, bool bothCopies = true);
  uint32_t GetFat(uint32_t cluster, int copy = 1) const;
  void MarkBad(uint32_t cluster) { SetFat(cluster, 0xFF7); }

  // A root directory entry at slot `slot` (0-based).
  void PutDirEntry(int slot, const std::string& name11, uint8_t attributes, uint16_t firstCluster,
                   uint32_t size);

 private:
  std::vector<uint8_t> bytes_;
  int spc_ = 1, spf_ = 9, root_ = 224, spt_ = 18, heads_ = 2;
};

// The generic boot sector image as a Sector.
// Sector `logical` of a raw image's bytes; zeros where the image ends before it.
Sector SectorOf(const std::vector<uint8_t>& bytes, int logical);

Sector GenericSector();

// A freshly formatted diskette whose boot sector lost its 55 AA signature.
Fat12Image Unsigned(Format format);

// The boot sector with virus `index`'s signature (1..32) written into its boot code.
Sector Infect(const Sector& original, int virusIndex, int at = 100);

// The sector scrambled by a scheme (the single-byte key for that scheme).
Sector Scramble(Sector sector, ScrambleScheme scheme, uint8_t key = 0x6F);

}  // namespace tsvr::test
