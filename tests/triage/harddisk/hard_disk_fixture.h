// SPDX-License-Identifier: MIT
// Hard disks for the tests: one held in memory with faults and a record of its reads,
// and raw disk images made by sfdisk and mkfs.fat, then infected as MBR and boot
// sector viruses infect them.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "media/hard_disk_image.h"
#include "run/disk_state.h"
#include "scan/unscramble.h"

namespace tsvr::test {

// A disk in memory; each read is counted, and listed sectors fail as told.
class MemoryHardDisk : public HardDiskImage {
 public:
  explicit MemoryHardDisk(uint64_t sectors) : bytes(sectors * 512, 0) {}
  explicit MemoryHardDisk(std::vector<uint8_t> image) : bytes(std::move(image)) {}
  uint64_t sectorCount() const override { return bytes.size() / 512; }
  std::string_view kindName() const override { return "memory"; }
  SectorRead Read(uint64_t first, uint32_t count, uint8_t* buffer) override;
  std::span<uint8_t, 512> At(uint64_t lba) { return std::span<uint8_t, 512>(bytes.data() + lba * 512, 512); }

  std::vector<uint8_t> bytes;
  std::map<uint64_t, SectorRead> faults;
  int reads = 0;
};

// Another disk, its reads counted.
class CountingDisk : public HardDiskImage {
 public:
  explicit CountingDisk(HardDiskImage& disk) : disk_(disk) {}
  uint64_t sectorCount() const override { return disk_.sectorCount(); }
  std::string_view kindName() const override { return disk_.kindName(); }
  SectorRead Read(uint64_t first, uint32_t count, uint8_t* buffer) override {
    ++reads;
    sectorsRead += count;
    return disk_.Read(first, count, buffer);
  }
  uint64_t NextDataSector(uint64_t from) override { return disk_.NextDataSector(from); }
  std::vector<uint8_t> Trailer() override { return disk_.Trailer(); }

  int reads = 0;
  uint64_t sectorsRead = 0;

 private:
  HardDiskImage& disk_;
};

// One partition as sfdisk lists it.
struct DiskPartition {
  int number = 0;
  uint64_t start = 0, size = 0;
  int type = 0;
};

// Makes a raw disk of `bytes` bytes (sparse) at `path`, partitioned by sfdisk from its
// script lines (",16M,6,*" ...), and formats with mkfs.fat --offset each partition
// listed in `fat` by number with its FAT size (12, 16, 32). False when a tool failed.
bool MakeDisk(const std::string& path, uint64_t bytes, const std::vector<std::string>& sfdisk,
              const std::map<int, int>& fat);

// The partitions sfdisk reads from the disk at `path`, by number.
std::map<int, DiskPartition> Partitions(const std::string& path);

// fsck.fat -n on the partition, extracted with dd; true when it finds nothing to mend.
// Its output goes to `output`.
bool FsckClean(const std::string& path, const DiskPartition& p, std::string* output);

Sector ReadSectorAt(const std::string& path, uint64_t lba);
void WriteSectorAt(const std::string& path, uint64_t lba, const Sector& sector);

// As an MBR virus does: sector 0 kept at `keptAt` scrambled by `scheme` (unless
// keptAt is 0: the virus keeps nothing), and its place taken by the original with
// virus `virusIndex`'s signature in its code and its partition table kept. The
// original, as it was.
Sector InfectMbr(const std::string& path, int virusIndex, uint64_t keptAt,
                 ScrambleScheme scheme = ScrambleScheme::None);

// As Form does to a FAT12 or FAT16 partition: its boot sector kept in the first sector
// of the last cluster, which every FAT then marks bad, and infected in place with
// Form.A's signature (its parameter block kept). The sector it is kept in, and the
// original.
struct KeptOriginal {
  uint64_t lba = 0;
  Sector original{};
};
KeptOriginal InfectPartitionAsForm(const std::string& path, const DiskPartition& p,
                                   ScrambleScheme scheme = ScrambleScheme::None);

// Whether a tool or file a test needs is here; the skip reason otherwise.
bool Have(const std::string& tool);
inline constexpr const char* kSyslinuxMbr = "/usr/lib/syslinux/mbr/mbr.bin";

inline constexpr int kStonedNoInt = 3, kNyb = 5, kMonkeyA = 8, kFormA = 17;

}  // namespace tsvr::test
