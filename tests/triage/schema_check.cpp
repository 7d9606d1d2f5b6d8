// SPDX-License-Identifier: MIT
// Runs the schema validator on a file of records.
#include "tests/triage/schema_check.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/process.h"

namespace tsvr::test {

// Writes the records to a temporary file and runs the Python validator on it. Faults are empty
// both for valid records and when nothing was checked; only checked tells these apart.
SchemaCheck CheckRecords(const std::vector<std::string>& lines) {
  SchemaCheck check;
  const char* source = std::getenv("TSVR_SOURCE");
  if (!source) return check;
  TempDir dir;
  const std::string records = dir.File("records.jsonl");
  {
    // The block closes the stream, so the validator reads a complete file.
    std::ofstream out(records, std::ios::binary);
    for (const std::string& line : lines) out << line << '\n';
  }
  const std::string root(source);
  const ProcessResult r = RunProgram({"/usr/bin/env", "python3", root + "/tests/triage/validate_records.py",
                                      root + "/docs/tsvr-scan.schema.json", records});
  // 127 is env's code for a command it cannot find; 77 likewise counts as not checked.
  if (r.exitCode == 77 || r.exitCode == 127) return check;
  check.checked = true;
  if (r.exitCode != 0) check.faults = r.err.empty() ? "validator exit " + std::to_string(r.exitCode) : r.err;
  return check;
}

std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  // Empty lines are dropped: "a\n\nb\n" gives a and b.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace tsvr::test
