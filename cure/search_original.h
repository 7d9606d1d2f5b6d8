// The infected path of a diskette: report, search for the moved original, question,
// replacement.
#pragma once

#include "disk/run.h"

namespace tsvr {

// The flag report of the last scan: "Boot sector is infected! Flags: " (class 1) or
// "Boot sector is infected or corrupted! Flags: " in yellow, then the report text
// between red brackets, then white.
void PrintFlagReport(Run& run);

// The whole infected path; sets VirusNotRemoved, may end an unattended run with 2.
void SearchOriginalBootSector(Run& run);

}  // namespace tsvr
