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
#include "scan/scan_boot_sector.h"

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
  run.Line(color::kYellow, "Warning! System areas of this disk are corrupted.");
  run.Color(color::kWhite);
}

// Returns false when the pass must restart.
bool ScanStage(Run& run, int readStatus) {
  if (readStatus == 0 && run.disk.diskClass < 4) {
    ScanResult result = ScanBootSector(run.disk.scanBuffer);
    run.scan.flagsText = result.flagsText;
    if (result.verdict == 1)
      SearchOriginalBootSector(run);
    else
      run.op->Dialogue(dialogue::kNotInfected);
  } else if (run.disk.diskClass == 4) {
    run.op->Dialogue(dialogue::kUnreadable);
    // Unattended, the same unreadable diskette would be read for ever.
    if (run.control.UnattendedMode == 1) run.op->ExitProgram(4);
    return false;
  }
  return true;
}

// The original boot sector is back: from here on the pass works from its record, class
// and layout, as a pass that read it first would. False when the pass must restart.
bool ClassifyPutBackOriginal(Run& run) {
  DiskState& d = run.disk;
  ReclassifyBootSector(run, d.sectorBuffer);  // SectorBuffer still holds what was written
  if (run.control.RestartScan == 1) return false;
  if (d.diskClass != 1) d.bootSector = d.repairBuffer;
  if (d.diskClass < 4) PrepareFats(run);
  return true;
}

void RepairStage(Run& run) {
  if (run.disk.diskClass != 2 && run.disk.diskClass != 3) return;
  const int result = run.op->Dialogue(dialogue::kRepair);
  if (result == 1) {
    run.disk.bootSector = run.disk.repairBuffer;
    if (IsStandardBootSector(run.disk.bootSector) == 1) {
      run.Line(color::kLightGreen, "Disk repaired!");
    } else {
      run.Line(color::kLightRed, "Repair failed!");
      if (run.control.UnattendedMode == 1) run.op->ExitProgram(5);
    }
  } else if (result == 2) {
    run.Line(color::kWhite, "Disk not repaired!");
    if (run.control.UnattendedMode == 1) run.op->ExitProgram(5);
  }
}

void EndOfDiskette(Run& run) {
  if (run.disk.FatsMayBeDamaged == 1) {
    run.disk.FatsMayBeDamaged = 0;
    run.Line(" ");
    run.Line(color::kYellow, "Warning: FATs may be damaged!");
    run.Color(color::kWhite);
  }
  run.Line(color::kLightCyan, "Processing of this disk is complete.");
  if (run.control.UnattendedMode == 1) run.op->ExitProgram(0);
}

}  // namespace

void DisketteLoopPass(Run& run) {
  DiskState& d = run.disk;
  ClearDisketteFlags(run);
  InitStandardFormats(run, GenericBootSector());
  if (run.control.RestartScan == 1)
    run.control.RestartScan = 0;
  else if (run.control.UnattendedMode != 1)
    run.op->Dialogue(dialogue::kInsertDiskette);
  ResetDrive(run, run.control.DriveIndex);
  ReadAndClassifyBootSector(run);
  if (d.diskClass != 1) d.bootSector = d.repairBuffer;
  if (run.control.RestartScan == 1) return;
  if (d.diskClass < 4) PrepareFats(run);
  int readStatus = -1;
  if (d.diskClass != 4)
    readStatus = TransferSectors(run, Chs{0, 0, 1}, d.scanBuffer.data(), TransferMode::Read);
  if (run.control.RestartScan == 1) return;
  if (!ScanStage(run, readStatus) || run.control.RestartScan == 1) return;
  if (run.cure.OriginalPutBack == 1) {
    if (!ClassifyPutBackOriginal(run)) return;
  } else if (run.cure.BootSectorReplaced == 1) {
    d.diskClass = IsStandardBootSector(d.bootSector);
  }
  RepairStage(run);
  // A diskette changed during the repair write is another one: it is scanned first.
  if (run.control.RestartScan == 1) return;
  if (run.cure.VirusNotRemoved == 0 && d.SystemAreasCorrupted == 0 && d.FatsMayBeDamaged == 0 &&
      run.control.JustRescanned == 0)
    InstallBootGuard(run);
  run.control.JustRescanned = 0;
  if (run.control.RestartScan == 1) {
    run.Line(color::kWhite, "Rescanning...");
    run.control.JustRescanned = 1;
    return;
  }
  EndOfDiskette(run);
}

void DisketteLoop(Run& run) {
  for (;;) DisketteLoopPass(run);
}

}  // namespace tsvr
