// SPDX-License-Identifier: MIT
// The write-protect prompt of the boot guard stage.
#include "guard/write_protect_prompt.h"

#include "disk/transfer.h"
#include "platform/bios_status.h"

namespace tsvr {
namespace {

// True to write again, false when the operator gave up.
bool AskToCorrect(Run& run) {
  return run.report->Ask(dialogue::kGuardWriteProtected) == dialogue::kYes;
}

}  // namespace

int WriteWithPrompt(Run& run, Chs chs, uint8_t* sector) {
  for (;;) {
    const int status = TransferSectors(run, chs, sector, TransferMode::Write);
    if (status != bios::kWriteProtected && status != bios::kDiskChanged) return status;
    if (!AskToCorrect(run)) return kWriteAborted;
  }
}

}  // namespace tsvr
