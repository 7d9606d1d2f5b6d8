// The three report forms of the triage: scanner lines, JSON lines, CSV.
#pragma once

#include <string>
#include <string_view>

#include "triage/image_report.h"

namespace tsvr {

// "PATH: OK", "PATH: NAME FOUND", "PATH: ERROR reason"; an infected image whose cure
// failed gets "PATH: NAME FOUND (not cured: reason)". Control bytes are escaped, as
// \033 and \n, and a backslash doubled, so that a name cannot drive a terminal.
std::string ScannerLine(const ImageReport& report);
// The same line appended to `out` (a buffer that is reused: nothing allocated).
void AppendScannerLine(const ImageReport& report, std::string& out);

// One JSON object on one line, with every field of the report.
std::string JsonLine(const ImageReport& report);

// The CSV header line and one row of the same fields.
std::string CsvHeader();
std::string CsvRow(const ImageReport& report);

}  // namespace tsvr
