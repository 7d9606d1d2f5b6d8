// SPDX-License-Identifier: MIT
// The table of known viruses, handed out to start-up and to the scan.
#include "scan/virus_table.h"

namespace tsvr {

const std::array<VirusEntry, 32>& InitVirusTable() { return VirusTable; }

std::string_view VirusName(int index) { return VirusTable.at(static_cast<size_t>(index - 1)).name; }

}  // namespace tsvr
