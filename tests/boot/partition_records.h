// SPDX-License-Identifier: MIT
// Partition table entries as a test writes them into a hard disk's sectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tsvr::test {

inline constexpr size_t kPartitionTable = 0x1BE;
inline constexpr size_t kPartitionEntrySize = 16;
inline constexpr uint8_t kExtendedType = 0x05;

// The fields the guard looks at: boot indicator, starting head, starting sector and
// cylinder in INT 13h CX form (cylinder low in the high byte, sector in bits 0..5), type.
struct PartitionEntry {
  uint8_t bootIndicator = 0;
  uint8_t head = 0;
  uint16_t cx = 0;
  uint8_t type = 0;
};

inline uint16_t ChsCx(int cylinder, int sector) {
  return static_cast<uint16_t>((cylinder & 0xFF) << 8 | (cylinder >> 8 & 3) << 6 | (sector & 0x3F));
}

inline void PutEntry(std::span<uint8_t> sector, size_t index, PartitionEntry e) {
  uint8_t* p = sector.data() + kPartitionTable + kPartitionEntrySize * index;
  p[0] = e.bootIndicator;
  p[1] = e.head;
  p[2] = static_cast<uint8_t>(e.cx);
  p[3] = static_cast<uint8_t>(e.cx >> 8);
  p[4] = e.type;
}

inline PartitionEntry GetEntry(std::span<const uint8_t> sector, size_t index) {
  const uint8_t* p = sector.data() + kPartitionTable + kPartitionEntrySize * index;
  return {p[0], p[1], static_cast<uint16_t>(p[2] | p[3] << 8), p[4]};
}

inline void Sign(std::span<uint8_t> sector) {
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

// A whole hard disk image of `bytes` bytes, zero but for its master boot record, whose
// first entry is an extended partition starting at that record itself.
inline std::vector<uint8_t> SelfPointingDisk(size_t bytes) {
  std::vector<uint8_t> disk(bytes, 0);
  const std::span<uint8_t> mbr(disk.data(), 512);
  PutEntry(mbr, 0, {0x00, 0, ChsCx(0, 1), kExtendedType});
  Sign(mbr);
  return disk;
}

}  // namespace tsvr::test
