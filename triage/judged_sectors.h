// SPDX-License-Identifier: MIT
// The sectors a triage judges, beyond the scan of sector 0: the rules of --rules are
// matched over each, and each is kept for --extract and the page.
#pragma once

#include <optional>

#include "cure/find_original.h"
#include "triage/report/image_report.h"
#include "triage/rules/rule_set.h"
#include "triage/triage_image.h"
#include "triage/triage_machine.h"

namespace tsvr {

// Sector 0 as the scan read it, after the scan: with options.rules, matched, and the
// matches may make the image infected or suspicious (which starts the search); kept in
// report.judged with options.keepSectors.
void JudgeBootSector(TriageMachine& machine, ImageReport& report, const TriageOptions& options);

// After the search: the original it found and the first infected copy it met, each as
// the search tested it (unscrambled), matched and kept as JudgeBootSector does.
void JudgeFoundSectors(TriageMachine& machine, const OriginalSearch& search, ImageReport& report,
                       const TriageOptions& options);

// The first infected copy the search met, found again by the search's own walk (the
// system area, then the clusters marked bad in FAT copy 1), unscrambled as it was tested:
// the search keeps only its report text. Reads the diskette directly, so that no read
// is reported twice; nullopt when the walk meets none.
std::optional<Sector> FindInfectedCopy(TriageMachine& machine);

// The rules' matches over one sector into the report, and their effect on its verdict:
// a match of effect Infected makes it infected (named after the rule unless a virus's
// signature names it), one of effect Suspicious makes a clean image suspicious, a note
// changes nothing. A failed scan goes into report.rulesError.
void ApplyRules(const RuleSet& rules, const JudgedBytes& sector, ImageReport& report);

}  // namespace tsvr
