// SPDX-License-Identifier: MIT
// The three report forms of the triage: scanner lines, JSON lines, CSV.
#pragma once

#include <string>
#include <vector>
#include <string_view>

#include "triage/report/image_report.h"

namespace tsvr {

// What one run of the triage was: which program judged the images, when, and how.
struct RunInfo {
  std::string tool = "tsvr-scan";
  std::string version;                 // the program's version, "1.3"
  std::string startedAt;               // ISO 8601 in UTC, "2026-12-24T00:10:00Z"
  std::vector<std::string> arguments;  // the command line after the program's name, as given
  std::string form = "lines";          // "lines", "json" or "csv"
  bool strict = false;
  std::vector<std::string> hashes;
  std::string cureTo;
  bool overwrite = false;
  unsigned jobs = 0;
  std::string geometry;  // "C/H/S" given, or empty
};

// "PATH: OK", "PATH: NAME FOUND", "PATH: ERROR reason"; an infected image whose cure
// failed gets "PATH: NAME FOUND (not cured: reason)". Control bytes are escaped, as
// \033 and \n, and a backslash doubled, so that a name cannot drive a terminal.
std::string ScannerLine(const ImageReport& report);
// The same line appended to `out` (a buffer that is reused: nothing allocated).
void AppendScannerLine(const ImageReport& report, std::string& out);

// One JSON object on one line, with every field of the report ("record": "image").
// A pure function of the report: workers may call it at the same time.
std::string JsonLine(const ImageReport& report);
// The same record appended to `out` (a buffer that is reused).
void AppendJsonLine(const ImageReport& report, std::string& out);

// The run record that opens the JSON output ("record": "run"): the tool and its
// version, the start, the options, and the 32 signatures with the SHA-256 of the set.
std::string RunJsonLine(const RunInfo& run);

// The CSV header line and one row of the same fields as the JSON image record, then
// the run's fields, repeated on every row so that each row stands alone in a sheet.
std::string CsvHeader();
std::string CsvRow(const ImageReport& report, const RunInfo& run = {});

// The SHA-256 of the signature set: each virus's name, a zero byte and its eight
// signature bytes, in table order.
std::string SignatureSetDigest();

}  // namespace tsvr
