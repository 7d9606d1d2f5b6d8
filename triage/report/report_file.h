// SPDX-License-Identifier: MIT
// tsvr-scan -o FILE: the report goes to a temporary file beside FILE and takes FILE's
// name only once it is complete, so FILE is either the old file or the whole new report.
#pragma once

#include <string>
#include <vector>

namespace tsvr {

class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile();  // a report not committed is removed

  // Refuses a FILE that is not a regular file or that is one of the inputs (a path
  // named, or a file below a directory searched); then points standard output at a
  // new temporary file in FILE's directory. "" on success, else the one-line reason.
  std::string Open(const std::string& path, const std::vector<std::string>& inputs);
  // Flushes standard output, syncs and renames the temporary file to FILE.
  std::string Commit();

 private:
  std::string path_, temporary_;
};

}  // namespace tsvr
