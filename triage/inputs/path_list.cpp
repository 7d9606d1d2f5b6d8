// SPDX-License-Identifier: MIT
// Path lists and exclusion patterns of tsvr-scan.
#include "triage/inputs/path_list.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tsvr {

// Appends to `paths` and returns an empty string on success. After a read error the entries
// already completed stay in `paths`, the unfinished one is dropped.
std::string ReadPathList(const std::string& file, bool nul, std::vector<std::string>& paths) {
  const bool standardInput = file == "-";
  std::FILE* f = standardInput ? stdin : std::fopen(file.c_str(), "rb");
  if (!f) return file + ": " + std::strerror(errno);
  const int separator = nul ? '\0' : '\n';
  std::string entry;
  // An int, so that byte 0xFF is not taken for EOF.
  for (int c; (c = std::getc(f)) != EOF;) {
    if (c != separator) {
      entry += char(c);
      continue;
    }
    // Empty entries are dropped: "a\n\nb" gives two paths.
    if (!entry.empty()) paths.push_back(std::move(entry));
    entry.clear();
  }
  const bool failed = std::ferror(f);
  // Saved before fclose can overwrite it.
  const int error = errno;
  if (!standardInput) std::fclose(f);
  if (failed) return (standardInput ? std::string("standard input") : file) + ": " + std::strerror(error);
  if (!entry.empty()) paths.push_back(std::move(entry));  // the last line without its end
  return "";
}

// A pattern may match the whole path or its last component: "old*" excludes "x/old1" by its base
// "old1". With no flags, fnmatch lets "*" cross slashes, so "x*1" matches it too.
bool PathFilter::Excluded(const std::string& relative) const {
  const size_t slash = relative.find_last_of('/');
  const char* base = relative.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  for (const std::string& p : patterns_)
    if (fnmatch(p.c_str(), relative.c_str(), 0) == 0 || fnmatch(p.c_str(), base, 0) == 0)
      return true;
  return false;
}

}  // namespace tsvr
