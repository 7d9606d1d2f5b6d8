// SPDX-License-Identifier: MIT
// The infected path of a diskette: report, search for the moved original, question,
// replacement.
#pragma once

#include "cure/find_original.h"
#include "run/run.h"

namespace tsvr {

// Reports the flag report of the last scan: the class and the report text without its
// trailing blanks. The disinfector shows "Boot sector is infected! Flags: " (class 1)
// or "Boot sector is infected or corrupted! Flags: " in yellow, then the report text
// between red brackets, then white.
void PrintFlagReport(Run& run);

// Reports what the search found. The disinfector shows in white "Original boot sector
// found."; or the first infected look-alike, "Relocated boot sector is infected! " in
// yellow and its report in red brackets; or in yellow "Original boot sector not found!";
// and without the original, in white "Disinfection can proceed with a generic boot
// sector.".
void PrintSearchOutcome(Run& run, const OriginalSearch& search);

// The whole infected path, called by the diskette loop on the verdict "infected": the
// flag report, "Searching for original boot sector.", the search, its outcome, and,
// unless unattended, "Disinfect? [y/n]" in green. With the original found Y replaces,
// N declines and other keys are ignored; without it Y replaces and any other key
// declines; unattended, the replacement runs without a question. A declined or failed
// replacement sets VirusNotRemoved and shows "Warning! Virus not removed." in yellow,
// and ends an unattended run with exit code 2. Returns at once, silently, when the
// diskette was changed during the search.
void SearchOriginalBootSector(Run& run);

}  // namespace tsvr
