// SPDX-License-Identifier: MIT
// The three report forms of the triage: scanner lines, JSON lines, CSV.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "scan/unscramble.h"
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
  bool cureSuspicious = false;
  bool overwrite = false;
  unsigned jobs = 0;  // the workers that examine images at once
  std::string geometry;  // "C/H/S" given, or empty
  std::vector<std::string> rulesGiven;  // --rules, as given
  std::vector<RuleFile> ruleFiles;      // every file read for them, with its digest
  std::string rulesSha256;              // the digest of the rules used, or empty
  size_t ruleCount = 0;
  std::string extractTo;                // --extract
  std::string premis;                   // --premis
};

// What the run's lines said, added up, and how the run ended.
struct RunSummary {
  size_t scanned = 0, infected = 0, suspicious = 0, originals = 0, errors = 0, skipped = 0;
  size_t errorsOnFindings = 0;  // of the errors: images found infected or suspicious all the same
  std::map<std::string, size_t> skippedBy;  // by reason: "text", "empty", "unknown size"
  bool cures = false;           // --cure-to was given
  size_t cured = 0, cureFailures = 0;
  double seconds = 0;
  int stopSignal = 0;           // the signal that ended the run early, or 0: it completed
};

// "PATH: OK", "PATH: OK (mkfs.fat 4.2)" for known boot code, "PATH: NAME FOUND" (a
// virus, or heuristic flags: "Heuristic.Flags-Rm-13"), "PATH: ERROR reason",
// "PATH: SKIPPED not a diskette image (text)". A FOUND line says in brackets what failed
// beside the finding: "(search stopped: 4 sectors not found)", "(not cured: reason)".
// Names are shown as AppendVisible shows them, backslashes doubled, so that a name can
// neither drive a terminal nor split its line.
std::string ScannerLine(const ImageReport& report);
// The same line appended to `out` (a buffer that is reused: nothing allocated).
void AppendScannerLine(const ImageReport& report, std::string& out);
// The line without its name: "OK (mkfs.fat 4.2)", "Form.A FOUND", "ERROR reason".
std::string ScannerVerdict(const ImageReport& report);

// The unreadable sectors in a few words: "4 sectors not found (first at CHS 0/0/10)".
std::string DiskErrorsText(const std::vector<DiskErrorAt>& errors);
// The disinfector's name of a BIOS status: "Sector Not Found".
std::string DiskStatusName(int status);
// What the records call the scrambling a search undid: "none", "xor-key", "offset-key",
// "counter".
std::string SchemeName(ScrambleScheme scheme);

// One JSON object on one line, with every field of the report ("record": "image").
// A pure function of the report: workers may call it at the same time.
std::string JsonLine(const ImageReport& report);
// The same record appended to `out` (a buffer that is reused).
void AppendJsonLine(const ImageReport& report, std::string& out);

// The run record that opens the JSON output ("record": "run"): the tool and its
// version, the start, the options, the workers, and the 32 signatures with the SHA-256
// of the set.
std::string RunJsonLine(const RunInfo& run);
// The summary record that ends it ("record": "summary"): without it a report was cut short.
std::string SummaryJsonLine(const RunSummary& summary);
// The summary that ends the scanner lines, its first line empty.
std::string SummaryText(const RunSummary& summary);

// The CSV header line and one row of the same fields as the JSON image record, then
// the run's fields, repeated on every row so that each row stands alone in a sheet.
std::string CsvHeader();
std::string CsvRow(const ImageReport& report, const RunInfo& run = {});

// The SHA-256 of the signature set: each virus's name, a zero byte and its eight
// signature bytes, in table order.
std::string SignatureSetDigest();

// Seconds since 1970 as ISO 8601 in UTC: "2026-12-24T00:10:45Z".
std::string UtcText(int64_t seconds);

}  // namespace tsvr
