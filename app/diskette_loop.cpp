// SPDX-License-Identifier: MIT
// DisketteLoop: the stages of a pass in their order.
#include "app/diskette_loop.h"

#include <cstring>

#include "app/dialogue.h"
#include "cure/generic_boot_sector.h"
#include "cure/search_original.h"
#include "disk/boot_sector.h"
#include "disk/fat12.h"
#include "disk/transfer.h"
#include "guard/install_guard.h"
#include "guard/judge_boot_code.h"
#include "platform/bios_status.h"

namespace tsvr {
namespace {

void ClearDisketteFlags(Run& run) {
  run.cure.VirusNotRemoved = 0;
  run.cure.BootSectorReplaced = 0;
  run.cure.OriginalPutBack = 0;
  run.disk.SystemAreasCorrupted = 0;
  run.disk.FatsMayBeDamaged = 0;
  run.disk.DiskErrorReported = 0;
}

// The FAT arrays for this diskette; a FAT too large to hold makes the system areas
// unusable, which keeps the boot guard (the one writer of the FATs) away from it.
void PrepareFats(Run& run) {
  if (SizeFatArrays(run)) return;
  run.disk.SystemAreasCorrupted = 1;
  run.report->Report(Outcome::SystemAreasCorrupted);
}

// A signature in the code of a known tool: it is reported, but the code is never
// replaced (it would no longer start the tool), so the infection stays.
void KnownCodeInfected(Run& run, const BootCodeJudgement& j) {
  PrintFlagReport(run);
  run.report->KnownBootCode(j.knownName, "");
  run.report->Report(Outcome::KnownCodeNotReplaced);
  run.cure.VirusNotRemoved = 1;
  run.report->Report(Outcome::VirusNotRemoved);
  if (run.control.Unattended()) EndRun(run, kExitVirusRemains);
}

// The loader, then known code, then the scan: the same judgement as the triage's.
void JudgeAndAct(Run& run) {
  const BootCodeJudgement j = JudgeBootCode(run.disk.scanBuffer);
  run.scan.flagsText = j.scan.flagsText;
  run.scan.knownBootCode = std::string(j.knownName);
  if (j.verdict == verdict::kInfected && j.code == BootCode::Known) return KnownCodeInfected(run, j);
  if (j.verdict == verdict::kInfected) return SearchOriginalBootSector(run);
  run.report->Ask(dialogue::kNotInfected);
  // Said where the heuristics alone would have called it infected.
  if (j.FlagsSetAside()) run.report->KnownBootCode(j.knownName, TrimmedFlagsText(j.scan.flagsText));
}

// Returns false when the pass must restart.
bool ScanStage(Run& run, int readStatus) {
  if (readStatus == 0 && run.disk.diskClass < disk_class::kUnreadable) {
    JudgeAndAct(run);
  } else if (run.disk.diskClass == disk_class::kUnreadable) {
    run.report->Ask(dialogue::kUnreadable);
    // Unattended, the same unreadable diskette would be read for ever.
    if (run.control.Unattended()) EndRun(run, kExitDiskErrors);
    return false;
  }
  return true;
}

// The original boot sector is back: from here on the pass works from its record, class
// and layout, as a pass that read it first would. False when the pass must restart.
bool ClassifyPutBackOriginal(Run& run) {
  DiskState& d = run.disk;
  ReclassifyBootSector(run, d.sectorBuffer);  // SectorBuffer still holds what was written
  if (IsSet(run.control.RestartScan)) return false;
  if (d.diskClass != disk_class::kStandard) d.bootSector = d.repairBuffer;
  if (d.diskClass < disk_class::kUnreadable) PrepareFats(run);
  return true;
}

// A class-1 diskette whose FAT is too large to hold was warned of when the FAT arrays
// were sized; unattended, that ends the run as the same warning does for a damaged one.
void EndOnCorruptedSystemAreas(Run& run) {
  if (run.disk.diskClass == disk_class::kStandard && IsSet(run.disk.SystemAreasCorrupted) &&
      run.control.Unattended())
    EndRun(run, kExitNotRepaired);
}

// The boot sector rebuilt from the recognised format goes to the diskette; true when it
// is there.
bool WriteRepair(Run& run) {
  const int status =
      TransferSectors(run, Chs{0, 0, 1}, run.disk.repairBuffer.data(), TransferMode::Write);
  if (status == bios::kWriteProtected) run.report->Report(Outcome::RepairWriteProtected);
  run.Color(color::kWhite);  // what a failed write showed is over
  return status == bios::kOk;
}

// Known code is what its tool wrote, with or without a parameter block: it is not offered
// for repair, which would put the generic boot sector over it.
void RepairStage(Run& run) {
  const int diskClass = run.disk.diskClass;
  if (diskClass != disk_class::kBadParameters && diskClass != disk_class::kNoSignature) return;
  if (!run.scan.knownBootCode.empty()) return;
  const int answer = run.report->Ask(dialogue::kRepair);
  if (answer == dialogue::kYes) {
    if (!WriteRepair(run)) return;
    run.disk.bootSector = run.disk.repairBuffer;
    if (IsStandardBootSector(run.disk.bootSector, run.disk.medium) == disk_class::kStandard) {
      run.report->Report(Outcome::Repaired);
    } else {
      run.report->Report(Outcome::RepairFailed);
      if (run.control.Unattended()) EndRun(run, kExitNotRepaired);
    }
  } else if (answer == dialogue::kRepairDeclined) {
    run.report->Report(Outcome::NotRepaired);
    if (run.control.Unattended()) EndRun(run, kExitNotRepaired);
  }
}

void EndOfDiskette(Run& run) {
  if (IsSet(run.disk.FatsMayBeDamaged)) {
    run.disk.FatsMayBeDamaged = 0;
    run.report->Report(Outcome::FatsMayBeDamaged);
  }
  run.report->Report(Outcome::DisketteDone);
  if (run.control.Unattended()) EndRun(run, kExitDone);
}

}  // namespace

void DisketteLoopPass(Run& run) {
  DiskState& d = run.disk;
  ClearDisketteFlags(run);
  InitStandardFormats(run, GenericBootSector());
  if (IsSet(run.control.RestartScan))
    run.control.RestartScan = 0;
  else if (!run.control.Unattended())
    run.report->Ask(dialogue::kInsertDiskette);
  ResetDrive(run, run.control.DriveIndex);
  run.scan.knownBootCode.clear();
  ReadAndClassifyBootSector(run);
  if (d.diskClass != disk_class::kStandard) d.bootSector = d.repairBuffer;
  if (IsSet(run.control.RestartScan)) return;
  // Nothing to scan, repair or guard.
  if (IsSet(d.BlankDiskette)) {
    run.report->Report(Outcome::BlankDiskette);
    return EndOfDiskette(run);
  }
  if (IsSet(d.NoParameterBlock)) run.report->Report(Outcome::NoParameterBlock);
  if (d.diskClass < disk_class::kUnreadable) PrepareFats(run);
  int readStatus = -1;
  if (d.diskClass != disk_class::kUnreadable)
    readStatus = TransferSectors(run, Chs{0, 0, 1}, d.scanBuffer.data(), TransferMode::Read);
  if (IsSet(run.control.RestartScan)) return;
  if (!ScanStage(run, readStatus) || IsSet(run.control.RestartScan)) return;
  if (IsSet(run.cure.OriginalPutBack)) {
    if (!ClassifyPutBackOriginal(run)) return;
  } else if (IsSet(run.cure.BootSectorReplaced)) {
    // A sector without a parameter block was replaced by the generic one, which has one.
    if (IsSet(d.NoParameterBlock)) d.bootSector = d.repairBuffer, d.NoParameterBlock = 0;
    d.diskClass = IsStandardBootSector(d.bootSector, d.medium);
  }
  EndOnCorruptedSystemAreas(run);
  RepairStage(run);
  // A diskette changed during the repair write is another one: it is scanned first.
  if (IsSet(run.control.RestartScan)) return;
  if (!IsSet(run.cure.VirusNotRemoved) && !IsSet(d.SystemAreasCorrupted) &&
      !IsSet(d.FatsMayBeDamaged) && !IsSet(run.control.JustRescanned))
    InstallBootGuard(run);
  run.control.JustRescanned = 0;
  if (IsSet(run.control.RestartScan)) {
    run.report->Report(Outcome::Rescanning);
    run.control.JustRescanned = 1;
    return;
  }
  EndOfDiskette(run);
}

void DisketteLoop(Run& run) {
  for (;;) DisketteLoopPass(run);
}

}  // namespace tsvr
