// SPDX-License-Identifier: MIT
// The triage's share of the infected path: where the original is.
#pragma once

#include <string>

#include "cure/find_original.h"
#include "triage/report/image_report.h"
#include "triage/triage_machine.h"

namespace tsvr {

// The search for the original boot sector, read only, into the report; what it found.
OriginalSearch SearchForTriage(TriageMachine& machine, ImageReport& report);

}  // namespace tsvr
