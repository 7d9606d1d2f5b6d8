// The infected path: report, search, outcome, question and the replacement.
#include "cure/search_original.h"

#include <string>

#include "cure/replace_boot_sector.h"
#include "scan/verdict.h"

namespace tsvr {
namespace {

std::string UpperCased(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

// "[report]" in red, then white for what follows.
void PrintBracketedReport(Run& run, const std::string& flagsText) {
  run.Color(color::kLightRed);
  run.Line("[" + std::string(TrimmedFlagsText(flagsText)) + "]");
  run.Color(color::kWhite);
}

// Sets VirusNotRemoved unless a replacement was written.
void Decide(Run& run, bool originalFound) {
  const bool unattended = run.control.Unattended();
  int result = originalFound ? 1 : 0;
  for (;;) {
    const std::string key = unattended ? std::string() : UpperCased(run.op->ReadKey().keyText);
    if (key == "Y" || unattended) {
      result = ReplaceBootSector(run);
      if (result == 1) return;
    }
    // Without an original every key but Y declines; a failed replacement always does.
    if (key == "N" || result == 0) {
      run.cure.VirusNotRemoved = 1;
      return;
    }
  }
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
  if (!run.control.Unattended()) {
    run.Line(color::kLightGreen, "Disinfect? [y/n]");
    run.Color(color::kWhite);
  }
  Decide(run, search.found);
  if (run.cure.VirusNotRemoved != 1) return;
  run.Line(color::kYellow, "Warning! Virus not removed.");
  if (run.control.Unattended()) EndRun(run, kExitVirusRemains);
}

}  // namespace tsvr
