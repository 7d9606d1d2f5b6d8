// SPDX-License-Identifier: MIT
// Child processes for the end-to-end tests.
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tsvr::test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs in the forked child and does not come back. An empty `program` is looked up from args[0];
// the resolved path also becomes the child's argv[0].
[[noreturn]] void Exec(const std::vector<std::string>& args, std::string program = "") {
  std::vector<char*> argv;
  if (program.empty()) program = ProgramPath(args.at(0));
  argv.push_back(program.data());
  // execv wants writable char pointers, so the arguments are copied, and the copies must live
  // until the call.
  std::vector<std::string> copy(args.begin() + 1, args.end());
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv fails; 127 is what a shell gives for a command it cannot find. _exit
  // skips the exit handlers and buffered output inherited from the test process.
  _exit(127);
}

// Turns a wait status into one number: exit code 3 stays 3, and an end by SIGKILL (9) gives 137.
int Status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Does a single read. End of file or an error clears `open`, but an interrupted read leaves it
// set, so the caller's loop tries again.
void Append(int fd, std::string& to, bool& open) {
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0)
    to.append(buffer, size_t(n));
  else if (n == 0 || errno != EINTR)
    open = false;
}

// The program as another user can run it. A build inside a directory that only its
// owner may enter (root's home, a 0700 mktemp -d) is out of that user's reach, so the
// program is copied into a directory of its own that everyone may enter; the system
// libraries it uses are everyone's already.
std::string ProgramForOthers(const std::string& name) {
  // Static, so the copies last until the test process exits and later runs reuse them.
  static TempDir copies;
  const std::string copy = copies.File(std::filesystem::path(name).filename().string());
  std::error_code error;
  if (!std::filesystem::exists(copy)) {
    // mkdtemp creates the directory with mode 0700, which would keep the other user out.
    chmod(copies.path().c_str(), 0755);
    std::filesystem::copy_file(ProgramPath(name), copy, error);
    chmod(copy.c_str(), 0755);
  }
  return copy;
}

}  // namespace

bool OthersCanReach(const std::string& path) {
  // The walk starts at `path` itself, which therefore needs the execute bit for others too. It
  // ends at the root, the one path that is its own parent.
  for (std::filesystem::path p = std::filesystem::absolute(path); ; p = p.parent_path()) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (p == p.parent_path()) return true;
  }
}

std::string ProgramPath(const std::string& name) {
  const char* bin = std::getenv("TSVR_BIN");
  std::string tsvr = bin ? bin : "build/tsvr";
  if (name == "tsvr") return tsvr;
  // With TSVR_BIN at out/tsvr, "tsvr-scan" gives out/tsvr-scan. An absolute name replaces the
  // directory altogether, so /usr/bin/python3 stays as it is.
  return (std::filesystem::path(tsvr).parent_path() / name).string();
}

ProcessResult RunProgram(const std::vector<std::string>& args, const std::string& input,
                         int timeoutSeconds, int asUser) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return {};
  const bool drops = asUser >= 0 && geteuid() == 0;
  // Resolved before the fork, so that the directory of copies belongs to the test process, which
  // reuses it and removes it at exit.
  const std::string program = drops ? ProgramForOthers(args.at(0)) : ProgramPath(args.at(0));
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0), dup2(out[1], 1), dup2(err[1], 2);
    // The child must not keep in[1]: while it held a write end of its own input, it would never
    // see end of file there.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (drops && (setgid(gid_t(asUser)) != 0 || setuid(uid_t(asUser)) != 0)) _exit(126);
    Exec(args, program);
  }
  // The parent gives up the child's ends; with out[1] or err[1] still open here, the reads below
  // would never reach end of file.
  close(in[0]), close(out[1]), close(err[1]);
  // A child may exit without reading its input, and the write would then end the test process by
  // SIGPIPE. The setting stays in force for the whole process.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  ProcessResult r;
  bool outOpen = true, errOpen = true;
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    struct pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // The wait is cut to 100 ms so that the deadline is checked even when the child prints
    // nothing.
    if (poll(p, 2, 100) <= 0) continue;
    // Any event counts, not just POLLIN, since a closed pipe may report only a hang-up and the
    // read must still see its end.
    if (outOpen && p[0].revents) Append(out[0], r.out, outOpen);
    if (errOpen && p[1].revents) Append(err[0], r.err, errOpen);
  }
  // An output still open here means that time ran out; the exit code then becomes 137.
  if (outOpen || errOpen) kill(pid, SIGKILL);
  close(out[0]), close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = Status(status);
  return r;
}

ProcessResult RunWithSteps(const std::vector<std::string>& args, const std::vector<Step>& steps,
                           int timeoutSeconds) {
  int in[2], out[2];
  if (pipe(in) || pipe(out)) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // Both outputs share one pipe, so their text arrives in the order it was written.
    dup2(in[0], 0), dup2(out[1], 1), dup2(out[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    Exec(args);
  }
  close(in[0]), close(out[1]);
  signal(SIGPIPE, SIG_IGN);
  ProcessResult r;
  size_t next = 0, searchFrom = 0;
  bool open = true;
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  while (open && Clock::now() < deadline) {
    if (next < steps.size()) {
      const Step& step = steps[next];
      // The search starts behind the last match, so a repeated prompt needs a new appearance. In
      // "A: ok A: ok" the first "ok" is found at 3, the search goes on from 5 and the second is
      // found at 9.
      const size_t at = step.waitFor.empty() ? searchFrom : r.out.find(step.waitFor, searchFrom);
      if (at != std::string::npos) {
        searchFrom = at + step.waitFor.size();
        // The action comes before the keys, so what it changes is in place when the program reads
        // them.
        if (step.action) step.action();
        (void)!write(in[1], step.keys.data(), step.keys.size());
        if (++next == steps.size()) close(in[1]);
        // Text already read may satisfy the next step too, so that is tried before waiting for
        // more output.
        continue;
      }
    }
    struct pollfd p {out[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) Append(out[0], r.out, open);
  }
  // With steps left over, the loop has not closed the input yet.
  if (next < steps.size()) close(in[1]);
  if (open) kill(pid, SIGKILL);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = Status(status);
  return r;
}

ProcessResult RunOnTerminal(const std::vector<std::string>& args,
                            const std::vector<std::string>& waitFor,
                            const std::vector<std::string>& keys, int timeoutSeconds,
                            bool* echoAfter) {
  int master = -1;
  // The child gets the terminal as its input and both outputs; `master` is the test's end for
  // typing and reading.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) Exec(args);
  ProcessResult r;
  size_t next = 0, searchFrom = 0;
  bool open = true;
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  while (open && Clock::now() < deadline) {
    if (next < keys.size()) {
      // `waitFor` is indexed along with `keys` and must have at least as many entries.
      const size_t at = waitFor[next].empty() ? searchFrom : r.out.find(waitFor[next], searchFrom);
      if (at != std::string::npos) {
        searchFrom = at + waitFor[next].size();
        if (keys[next] == "SIGINT" || keys[next] == "SIGTERM")
          kill(pid, keys[next] == "SIGINT" ? SIGINT : SIGTERM);
        else
          (void)!write(master, keys[next].data(), keys[next].size());
        ++next;
        continue;
      }
    }
    struct pollfd p {master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) Append(master, r.out, open);  // EIO once the child is gone
  }
  if (open) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  struct termios t {};
  // Read after the child has ended but before `master` is closed, so it shows the state the
  // program left the terminal in.
  if (echoAfter) *echoAfter = tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO);
  close(master);
  r.exitCode = Status(status);
  return r;
}

TempDir::TempDir() {
  // mkdtemp writes the final name over the X's, hence a string of its own that can be changed.
  std::string pattern = (std::filesystem::temp_directory_path() / "tsvr-test-XXXXXX").string();
  path_ = mkdtemp(pattern.data()) ? pattern : "";
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form does not throw on a failed removal, as a destructor should not.
  std::filesystem::remove_all(path_, ignored);
}

std::string SharedBootCode(const std::string& file) {
  const char* source = std::getenv("TSVR_SOURCE");
  if (!source) return "";
  const std::string path = std::string(source) + "/../shared/bootcode/" + file;
  return access(path.c_str(), R_OK) == 0 ? path : "";
}

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return Status(status);
}

std::string ShellOutput(const std::string& command, int* exitCode) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  // Unlike Shell, an end by a signal gives -1 here.
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes have been handed to the
  // system before a program is started on the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              std::streamsize(bytes.size()));
}

}  // namespace tsvr::test
