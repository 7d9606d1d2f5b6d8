// SPDX-License-Identifier: MIT
// Shell pipelines for the tests of the installed files: their output, and the tools
// they need.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tsvr::test {

// Standard output of a shell command line, and its exit status in `status`.
inline std::string Capture(const std::string& command, int* status = nullptr) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int s = pclose(p);
    if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }
  return out;
}

// Whether a program is on the PATH (or in sbin, where some Debian tools live).
inline bool Have(const std::string& program) {
  return std::system(("PATH=$PATH:/usr/sbin:/sbin command -v " + program + " >/dev/null 2>&1")
                         .c_str()) == 0;
}

}  // namespace tsvr::test
