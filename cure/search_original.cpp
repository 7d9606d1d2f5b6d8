// The search for the original boot sector (the report only, for now).
#include "cure/search_original.h"

#include <string>

namespace tsvr {

void PrintFlagReport(Run& run) {
  run.Color(color::kYellow);
  run.Text(run.disk.diskClass == 1 ? "Boot sector is infected! Flags: "
                                   : "Boot sector is infected or corrupted! Flags: ");
  std::string text = run.scan.flagsText;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  run.Color(color::kLightRed);
  run.Line("[" + text + "]");
  run.Color(color::kWhite);
}

void SearchOriginalBootSector(Run& run) { PrintFlagReport(run); }

}  // namespace tsvr
