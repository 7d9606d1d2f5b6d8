// SPDX-License-Identifier: MIT
// Running the built programs from tests: with piped input, or on a pseudo-terminal.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tsvr::test {

struct ProcessResult {
  int exitCode = -1;  // or 128 + the signal that ended it
  std::string out, err;
};

// The path of a built program: TSVR_BIN's directory joined with `name` ("tsvr" gives
// TSVR_BIN itself).
std::string ProgramPath(const std::string& name = "tsvr");

// Runs the program with `input` on standard input (then closed), capturing both
// outputs. Ends it after `timeoutSeconds`. With `asUser`, a run as root gives up its
// rights first and runs as that user (65534 is nobody), so that file permissions hold;
// it then runs a copy of the program kept where every user may reach it.
ProcessResult RunProgram(const std::vector<std::string>& args, const std::string& input = "",
                         int timeoutSeconds = 30, int asUser = -1);

// One step of a conversation with a program: once its output (standard output and
// error together) holds `waitFor` beyond what the steps before found (an empty text:
// at once), `action` runs (when given) and `keys` are typed.
struct Step {
  std::string waitFor;
  std::function<void()> action;
  std::string keys;
};

// Runs the program with its input on a pipe through `steps`, the input closed after the
// last one; both outputs arrive in `out`. Ends it after `timeoutSeconds`.
ProcessResult RunWithSteps(const std::vector<std::string>& args, const std::vector<Step>& steps,
                           int timeoutSeconds = 30);

// Runs the program on a pseudo-terminal and types each of `keys` once the output so
// far contains the matching entry of `waitFor` (an empty entry types at once); a key
// "SIGINT" or "SIGTERM" sends that signal instead. Standard output and error both
// arrive in `out`; `echoAfter` tells whether the terminal echoed again at the end.
ProcessResult RunOnTerminal(const std::vector<std::string>& args,
                            const std::vector<std::string>& waitFor,
                            const std::vector<std::string>& keys, int timeoutSeconds = 30,
                            bool* echoAfter = nullptr);

// Whether every directory from the root down to `path` lets other users through, as a
// test that runs a program as another user needs for the files it hands to it.
bool OthersCanReach(const std::string& path);

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file of the DOS-era boot sectors kept beside the source tree, in
// ../shared/bootcode (found from TSVR_SOURCE), or empty when it is not there.
std::string SharedBootCode(const std::string& file);

// Runs a shell command line (for fixture tools such as mkfs.fat); its exit code.
int Shell(const std::string& command);

// The same, giving what it printed on both outputs; its exit code in `exitCode`.
std::string ShellOutput(const std::string& command, int* exitCode = nullptr);

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace tsvr::test
