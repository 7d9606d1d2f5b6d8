// SPDX-License-Identifier: MIT
// Judging one sector of a hard disk: the scan, known code, and what they make of it.
#pragma once

#include <cstdint>
#include <span>

#include "triage/harddisk/hard_disk_report.h"

namespace tsvr {

// What the sector is there to do, which decides how its scan is read.
enum class SectorKind {
  MasterBootRecord,  // code the BIOS runs: sector 0, or a copy of it that may go back there
  BootSector,        // code a master boot record runs: a partition's boot sector
  Data,              // a sector no BIOS runs: track 0, an extended record, a non-FAT partition's start
};

// The name the triage gives Tessivar's own master boot record.
inline constexpr const char* kCleanMbrName = "Tessivar MBR";

// Scans the sector's 512 bytes and judges them:
// - a known virus's signature is an infection, whatever else holds;
// - on code (MasterBootRecord, BootSector), heuristic flags alone make it suspicious,
//   unless the code is known (KnownMasterBootCode or Tessivar's own record, KnownBootCode
//   for a boot sector), which is clean; with `strict`, every heuristic finding is an
//   infection, as the disinfector judges a diskette;
// - on Data the heuristics do not apply (a boot loader's stages, compressed modules and
//   tables are no boot code), so only a signature counts.
SectorJudgement JudgeSector(std::span<const uint8_t, 512> sector, SectorKind kind, bool strict);

}  // namespace tsvr
