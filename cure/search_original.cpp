// The infected path: report, search, outcome, question and the replacement.
#include "cure/search_original.h"

#include <string>

#include "cure/replace_boot_sector.h"
#include "scan/verdict.h"

namespace tsvr {
namespace {

// "[report]" in red, then white for what follows.
void PrintBracketedReport(Run& run, const std::string& flagsText) {
  run.Color(color::kLightRed);
  run.Line("[" + std::string(TrimmedFlagsText(flagsText)) + "]");
  run.Color(color::kWhite);
}

// Sets VirusNotRemoved unless a replacement was written: a declined or a failed one.
void Decide(Run& run) {
  if (run.report->Ask(dialogue::kDisinfect) == dialogue::kYes && ReplaceBootSector(run) == 1)
    return;
  run.cure.VirusNotRemoved = 1;
}

}  // namespace

void PrintFlagReport(Run& run) {
  run.Color(color::kYellow);
  run.Text(run.disk.diskClass == disk_class::kStandard ? "Boot sector is infected! Flags: "
                                   : "Boot sector is infected or corrupted! Flags: ");
  PrintBracketedReport(run, run.scan.flagsText);
}

void PrintSearchOutcome(Run& run, const OriginalSearch& search) {
  if (search.found) {
    run.Line(color::kWhite, "Original boot sector found.");
    return;
  }
  if (search.relocated.relocatedInfected) {
    run.Color(color::kYellow);
    run.Text("Relocated boot sector is infected! ");
    PrintBracketedReport(run, search.relocated.relocatedFlagsText);
  } else {
    run.Line(color::kYellow, "Original boot sector not found!");
  }
  run.Line(color::kWhite, "Disinfection can proceed with a generic boot sector.");
}

void SearchOriginalBootSector(Run& run) {
  PrintFlagReport(run);
  run.Line(color::kWhite, "Searching for original boot sector.");
  const OriginalSearch search = FindOriginalBootSector(run);
  if (search.terminated) run.report->TooManyBadSectors();
  if (search.diskChanged) return;  // the loop starts the new diskette afresh
  PrintSearchOutcome(run, search);
  if (search.found) run.cure.OriginalFound = 1;
  Decide(run);
  if (run.cure.VirusNotRemoved != 1) return;
  run.Line(color::kYellow, "Warning! Virus not removed.");
  if (run.control.Unattended()) EndRun(run, kExitVirusRemains);
}

}  // namespace tsvr
