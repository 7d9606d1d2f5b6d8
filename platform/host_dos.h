// SPDX-License-Identifier: MIT
// The DOS services on the host: disk reset flushes the images, exit ends the process.
#pragma once

#include <functional>

#include "platform/diskette_drives.h"
#include "platform/dos_memory.h"
#include "platform/dos_services.h"

namespace tsvr {

// The memory services of DOS over a memory model; shared by the host and the tests.
class MemoryDos : public DosServices {
 public:
  explicit MemoryDos(DosMemory memory) : memory_(std::move(memory)) {}
  HandlerPair SwapDiskHandlers(HandlerPair install) override;
  FarPointer ListOfLists() override { return memory_.listOfLists; }
  uint8_t PeekByte(uint16_t segment, uint16_t offset) override {
    return memory_.Peek(segment, offset);
  }
  DosMemory& memory() { return memory_; }

 private:
  DosMemory memory_;
};

class HostDos : public MemoryDos {
 public:
  // `beforeExit` runs just before the process ends (the console's last colours).
  HostDos(DisketteDrives& drives, std::function<void()> beforeExit)
      : MemoryDos(DosMemory::CleanPc()), drives_(drives), beforeExit_(std::move(beforeExit)) {}
  void DiskReset() override { drives_.FlushAll(); }
  [[noreturn]] void Exit(int code) override;
  // The host is never DOS 7.10: the boot sector is always written through the BIOS.
  uint16_t Version() override { return 0x1606; }  // 6.22
  void ExtendedAbsoluteWrite(uint8_t driveFromOne, uint32_t first, const uint8_t* sector) override;

 private:
  DisketteDrives& drives_;
  std::function<void()> beforeExit_;
};

}  // namespace tsvr
