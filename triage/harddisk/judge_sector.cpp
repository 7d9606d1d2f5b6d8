// SPDX-License-Identifier: MIT
// Judging one sector of a hard disk.
#include "triage/harddisk/judge_sector.h"

#include "scan/known_boot_code.h"
#include "scan/virus_table.h"
#include "triage/harddisk/clean_mbr.h"

namespace tsvr {
namespace {

// Tessivar's own record is asked about first, so its name wins over whatever the table of known
// master boot code would say. A Data sector is never matched against known code and gets an empty
// name.
std::string KnownCodeOf(std::span<const uint8_t, 512> sector, SectorKind kind) {
  switch (kind) {
    case SectorKind::MasterBootRecord:
      if (IsCleanMbrCode(sector)) return kCleanMbrName;
      return std::string(KnownMasterBootCode(sector));
    case SectorKind::BootSector: return std::string(KnownBootCode(sector));
    case SectorKind::Data: return {};
  }
  return {};
}

}  // namespace

SectorJudgement JudgeSector(std::span<const uint8_t, 512> sector, SectorKind kind, bool strict) {
  SectorJudgement j;
  j.scan = ScanBootSector(sector);
  j.knownCode = KnownCodeOf(sector, kind);
  // A signature is decisive for any kind of sector, even one whose code is known, so this test
  // must stay ahead of the heuristic one.
  if (j.scan.virusIndex != 0) {
    j.virus = std::string(VirusName(j.scan.virusIndex));
    j.verdict = HardDiskVerdict::Infected;
  } else if (j.scan.verdict == verdict::kInfected && kind != SectorKind::Data) {
    // Strict mode ignores the known code when judging, though its name stays in the result.
    if (strict)
      j.verdict = HardDiskVerdict::Infected;
    else if (j.knownCode.empty())
      j.verdict = HardDiskVerdict::Suspicious;
  }
  return j;
}

}  // namespace tsvr
