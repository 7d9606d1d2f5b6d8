// SPDX-License-Identifier: MIT
// Checking the triage's JSON records against the schema shipped in docs/.
#pragma once

#include <string>
#include <vector>

namespace tsvr::test {

struct SchemaCheck {
  bool checked = false;  // false: python3 or its jsonschema module is missing
  std::string faults;    // empty when every record is valid
};

// Validates each line (one JSON record) against docs/tsvr-scan.schema.json.
SchemaCheck CheckRecords(const std::vector<std::string>& lines);

// The lines of a program's output, for CheckRecords.
std::vector<std::string> Lines(const std::string& out);

}  // namespace tsvr::test
