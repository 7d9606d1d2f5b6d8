// SPDX-License-Identifier: MIT
// A model of a PC's conventional memory as DOS lays it out: MCB chain, list of lists
// and the disk handler pointers. The host presents a clean 640 KB machine.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "platform/dos_services.h"

namespace tsvr {

class DosMemory {
 public:
  DosMemory() = default;  // 1 MiB of zero bytes, no chain

  // A clean 640 KB PC: two memory blocks, the last ending at segment A000h, and DOS's
  // disk handlers pointing into the BIOS ROM.
  static DosMemory CleanPc();

  uint8_t Peek(uint16_t segment, uint16_t offset) const;
  void Poke(uint16_t segment, uint16_t offset, uint8_t value);
  // Writes a memory control block: type ('M' or 'Z') and size in paragraphs.
  void PutBlock(uint16_t segment, char type, uint16_t paragraphs);
  // Points the list of lists' first-MCB word (at ES:BX - 2) at `firstBlock`.
  void SetFirstBlock(uint16_t firstBlock);

  FarPointer listOfLists{0x0116, 0x0026};
  DosServices::HandlerPair handlers{{0x0070, 0x0B9E}, {0xF000, 0xEC59}};

 private:
  // Only the bytes ever stored are kept; every other byte of the 1 MiB reads as 0.
  std::unordered_map<uint32_t, uint8_t> bytes_;
};

}  // namespace tsvr
