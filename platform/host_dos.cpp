// SPDX-License-Identifier: MIT
// Host DOS: flushing, exit, and the absolute sector write.
#include "platform/host_dos.h"

#include <cstdlib>

#include "platform/host_keyboard.h"

namespace tsvr {

DosServices::HandlerPair MemoryDos::SwapDiskHandlers(HandlerPair install) {
  HandlerPair previous = memory_.handlers;
  memory_.handlers = install;
  return previous;
}

void HostDos::Exit(int code) {
  drives_.FlushAll();
  if (beforeExit_) beforeExit_();
  HostKeyboard::RestoreTerminal();
  std::exit(code & 0xFF);
}

void HostDos::ExtendedAbsoluteWrite(uint8_t driveFromOne, uint32_t first, const uint8_t* sector) {
  DisketteMedium* medium = drives_.Current(uint8_t(driveFromOne - 1));
  if (!medium || medium->writeProtected()) return;  // DOS would fail; nobody looks
  if (uint64_t(first) * 512 + 512 > medium->geometry().Bytes()) return;
  medium->WriteAt(uint64_t(first) * 512, sector, 512);
}

}  // namespace tsvr
