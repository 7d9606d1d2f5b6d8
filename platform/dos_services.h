// SPDX-License-Identifier: MIT
// The DOS services the program uses, and the memory its start-up survey reads.
#pragma once

#include <cstdint>

namespace tsvr {

struct FarPointer {
  uint16_t segment = 0;
  uint16_t offset = 0;
};

class DosServices {
 public:
  virtual ~DosServices() = default;
  // INT 21h AH=0Dh: writes out the disk buffers (on the host: every written image
  // is flushed to stable storage).
  virtual void DiskReset() = 0;
  // INT 21h AH=4Ch: ends the process with the code.
  [[noreturn]] virtual void Exit(int code) = 0;
  // INT 21h AH=30h: the version word, major version in the low byte, minor in the high.
  virtual uint16_t Version() = 0;
  // INT 21h AX=7305h, SI=1 (write): one sector to logical sector `first` of the drive
  // counted from 1 (1 = A:). The carry flag and AX are not examined by the program.
  virtual void ExtendedAbsoluteWrite(uint8_t driveFromOne, uint32_t first, const uint8_t* sector) = 0;

  // INT 2Fh AX=1300h: installs the two disk handler pointers passed (DS:DX, ES:BX)
  // and returns the ones DOS held before.
  struct HandlerPair {
    FarPointer dsdx;
    FarPointer esbx;
  };
  virtual HandlerPair SwapDiskHandlers(HandlerPair install) = 0;
  // INT 21h AX=5200h: ES:BX of the DOS list of lists.
  virtual FarPointer ListOfLists() = 0;
  // A byte of conventional memory.
  virtual uint8_t PeekByte(uint16_t segment, uint16_t offset) = 0;
};

}  // namespace tsvr
