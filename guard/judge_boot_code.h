// SPDX-License-Identifier: MIT
// The one judgement of a boot sector's code that both programs make: this program's own
// loader first, then the boot code of the tools known by their bytes, and only then the
// signatures and heuristics of the scan.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "scan/scan_boot_sector.h"

namespace tsvr {

// Whose code a boot sector carries.
enum class BootCode {
  Loader,  // the boot guard's loader, with some diskette's parameter block and start sector
  Known,   // a formatter's or boot loader's code, named by KnownBootCode
  Other,   // anything else: the scan decides
};

struct BootCodeJudgement {
  BootCode code = BootCode::Other;
  std::string_view knownName;  // the known code's name (BootCode::Known)
  ScanResult scan;             // the scan of the sector; not run on the loader
  int verdict = verdict::kClean;

  // Heuristic flags that were not taken for a virus: the known code's own habits.
  bool FlagsSetAside() const { return code == BootCode::Known && scan.flags != 0 && verdict == verdict::kClean; }
};

// Judges the boot sector at the start of `text` (the sector, and whatever the caller
// scans behind it: the diskette loop's four zero bytes):
// - the loader is clean and is not scanned, whatever its stored fields hold (the guard
//   start sector at offset 62 may read as a far jump to 0000:0000);
// - known code is infected only by a virus's signature: its heuristic flags are the
//   tool's own habits;
// - other code gets the scan's verdict: a signature, or any heuristic flag.
BootCodeJudgement JudgeBootCode(std::span<const uint8_t> text);

}  // namespace tsvr
