// SPDX-License-Identifier: MIT
// Conventional memory for the start-up survey.
#include "platform/dos_memory.h"

namespace tsvr {

// Builds a sparse model of real-mode memory holding a two-block MCB chain. PutBlock and
// SetFirstBlock store their fields through Poke, and Peek reads them back.
DosMemory DosMemory::CleanPc() {
  DosMemory m;
  constexpr uint16_t kFirst = 0x0253;
  constexpr uint16_t kFirstSize = 0x0100;
  constexpr uint16_t kLast = kFirst + kFirstSize + 1;
  m.SetFirstBlock(kFirst);
  m.PutBlock(kFirst, 'M', kFirstSize);
  // kLast is 0354h, so the size is 9CABh paragraphs: 0354h + 1 + 9CABh = A000h.
  m.PutBlock(kLast, 'Z', uint16_t(0xA000 - kLast - 1));  // the last block ends at A000h
  return m;
}

uint8_t DosMemory::Peek(uint16_t segment, uint16_t offset) const {
  // Addresses wrap at 1 MiB: FFFF:0010 is byte 0.
  auto it = bytes_.find((uint32_t(segment) * 16 + offset) & 0xFFFFF);
  return it == bytes_.end() ? 0 : it->second;
}

void DosMemory::Poke(uint16_t segment, uint16_t offset, uint8_t value) {
  bytes_[(uint32_t(segment) * 16 + offset) & 0xFFFFF] = value;
}

void DosMemory::PutBlock(uint16_t segment, char type, uint16_t paragraphs) {
  Poke(segment, 0, uint8_t(type));
  Poke(segment, 1, 0x08);  // owner: DOS
  Poke(segment, 3, uint8_t(paragraphs & 0xFF));
  Poke(segment, 4, uint8_t(paragraphs >> 8));
}

void DosMemory::SetFirstBlock(uint16_t firstBlock) {
  // Low byte first: 0253h is stored as 53h, 02h.
  Poke(listOfLists.segment, uint16_t(listOfLists.offset - 2), uint8_t(firstBlock & 0xFF));
  Poke(listOfLists.segment, uint16_t(listOfLists.offset - 1), uint8_t(firstBlock >> 8));
}

}  // namespace tsvr
