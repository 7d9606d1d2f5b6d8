// SPDX-License-Identifier: MIT
// RemoveBootGuard.
#include "guard/remove_guard.h"

#include "disk/fat12.h"
#include "disk/transfer.h"
#include "disk/write_boot_sector.h"
#include "guard/guard_file.h"
#include "guard/write_protect_prompt.h"

namespace tsvr {
namespace {

RemovalResult NotRemoved(Run& run, bool unreadable) {
  if (unreadable) run.report->Report(Outcome::SavedBootSectorUnreadable);
  run.report->Report(Outcome::GuardNotRemoved);
  return RemovalResult::kFailed;
}

}  // namespace

RemovalResult RemoveBootGuard(Run& run, uint32_t firstCluster) {
  FreeGuardChain(run, firstCluster);
  const int guardStart = GuardStartSector(run.disk.bootSector, firstCluster);
  Sector saved{};
  // A buffer that holds nothing read from the diskette must never become its boot sector.
  if (TransferSectors(run, LogicalToChs(run, guardStart + kAreaSavedBootSector), saved.data(),
                      TransferMode::Read) != 0)
    return NotRemoved(run, true);
  const int status = WriteWithPrompt(run, Chs{0, 0, 1}, saved.data());
  if (status == kWriteAborted) return RemovalResult::kAborted;
  // The loader still in place loads the guard file: its clusters must stay taken.
  if (status != 0) return NotRemoved(run, false);
  TransferFats(run, 1, TransferMode::Write);
  TransferFats(run, 2, TransferMode::Write);
  run.report->Report(Outcome::GuardRemoved);
  return RemovalResult::kRemoved;
}

}  // namespace tsvr
