// SPDX-License-Identifier: MIT
// Where tsvr-scan's paths come from besides the command line, and which are left out:
// path lists (-f), one path a line or NUL-separated, and --exclude patterns.
#pragma once

#include <string>
#include <vector>

namespace tsvr {

// Appends the paths listed in `file` ("-" is standard input) to `paths`: one a line,
// or with `nul` one per NUL byte as find -print0 writes them. Empty entries are
// passed over; a path is taken byte for byte otherwise. "" on success, else the reason.
std::string ReadPathList(const std::string& file, bool nul, std::vector<std::string>& paths);

// Shell patterns (fnmatch) matched against a path below the directory being searched
// and against its last component: "*.txt", "old", "sub/*.zip".
class PathFilter {
 public:
  void Add(std::string pattern) { patterns_.push_back(std::move(pattern)); }
  bool empty() const { return patterns_.empty(); }
  bool Excluded(const std::string& relative) const;

 private:
  std::vector<std::string> patterns_;
};

}  // namespace tsvr
