// The three report forms of the triage: scanner lines, JSON lines, CSV.
#pragma once

#include <string>

#include "triage/image_report.h"

namespace tsvr {

// "PATH: OK", "PATH: NAME FOUND", "PATH: ERROR reason".
std::string ScannerLine(const ImageReport& report);

// One JSON object on one line, with every field of the report.
std::string JsonLine(const ImageReport& report);

// The CSV header line and one row of the same fields.
std::string CsvHeader();
std::string CsvRow(const ImageReport& report);

}  // namespace tsvr
