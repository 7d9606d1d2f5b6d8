// SPDX-License-Identifier: MIT
// The infected path: report, search, outcome, question and the replacement.
#include "cure/search_original.h"

#include <string>

#include "cure/replace_boot_sector.h"
#include "scan/verdict.h"

namespace tsvr {
namespace {

// Sets VirusNotRemoved unless a replacement was written: a declined or a failed one.
void Decide(Run& run) {
  if (run.report->Ask(dialogue::kDisinfect) == dialogue::kYes && ReplaceBootSector(run) == 1)
    return;
  run.cure.VirusNotRemoved = 1;
}

}  // namespace

void PrintFlagReport(Run& run) {
  run.report->Infected(run.disk.diskClass, TrimmedFlagsText(run.scan.flagsText));
}

void PrintSearchOutcome(Run& run, const OriginalSearch& search) {
  run.report->SearchOutcome(search.found, search.relocated.relocatedInfected,
                            TrimmedFlagsText(search.relocated.relocatedFlagsText));
}

void SearchOriginalBootSector(Run& run) {
  PrintFlagReport(run);
  run.report->Report(Outcome::SearchStarted);
  const OriginalSearch search = FindOriginalBootSector(run);
  if (search.terminated) run.report->TooManyBadSectors();
  if (search.diskChanged) return;  // the loop starts the new diskette afresh
  PrintSearchOutcome(run, search);
  if (search.found) run.cure.OriginalFound = 1;
  Decide(run);
  if (!IsSet(run.cure.VirusNotRemoved)) return;
  run.report->Report(Outcome::VirusNotRemoved);
  if (run.control.Unattended()) EndRun(run, kExitVirusRemains);
}

}  // namespace tsvr
