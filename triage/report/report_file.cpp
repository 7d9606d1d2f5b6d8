// SPDX-License-Identifier: MIT
// The report file of tsvr-scan, written whole or not at all.
#include "triage/report/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tsvr {
namespace {

// The temporary file, for the signal handler: Ctrl-C or kill leave no stray file.
char pendingTemporary[PATH_MAX];

void RemovePendingAndDie(int signal) {
  if (pendingTemporary[0]) unlink(pendingTemporary);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::string Reason(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// The real path of `p`; "" when it cannot be resolved.
std::string Real(const std::string& p) {
  char resolved[PATH_MAX];
  return realpath(p.c_str(), resolved) ? resolved : "";
}

}  // namespace

std::string ReportFile::Open(const std::string& path, const std::vector<std::string>& inputs) {
  struct stat out {};
  const bool exists = stat(path.c_str(), &out) == 0;
  mode_t mode;
  if (exists) {
    if (!S_ISREG(out.st_mode)) return path + ": the report must go to a regular file";
    const std::string real = Real(path);
    for (const std::string& input : inputs) {
      struct stat in {};
      if (stat(input.c_str(), &in) != 0) continue;
      const bool same = in.st_dev == out.st_dev && in.st_ino == out.st_ino;
      const std::string dir = S_ISDIR(in.st_mode) ? Real(input) : "";
      const bool below = !dir.empty() && real.rfind(dir == "/" ? dir : dir + "/", 0) == 0;
      if (same || below) return path + ": would replace one of the inputs";
    }
    mode = out.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  const std::filesystem::path p(path);
  const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
  std::string temporary = dir + "/." + p.filename().string() + ".XXXXXX";
  if (temporary.size() >= sizeof pendingTemporary) return path + ": path too long";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return Reason(path, errno);
  fchmod(fd, mode);
  std::fflush(stdout);
  if (dup2(fd, STDOUT_FILENO) < 0) {
    const int error = errno;
    close(fd);
    unlink(temporary.c_str());
    return Reason(path, error);
  }
  close(fd);
  path_ = path;
  temporary_ = temporary;
  std::memcpy(pendingTemporary, temporary_.c_str(), temporary_.size() + 1);
  std::signal(SIGINT, RemovePendingAndDie);
  std::signal(SIGTERM, RemovePendingAndDie);
  std::signal(SIGHUP, RemovePendingAndDie);
  return "";
}

std::string ReportFile::Commit() {
  if (temporary_.empty()) return "";
  int error = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) error = errno ? errno : EIO;
  if (!error && fsync(STDOUT_FILENO) != 0) error = errno;
  if (!error && rename(temporary_.c_str(), path_.c_str()) != 0) error = errno;
  if (error) return Reason(path_, error);
  pendingTemporary[0] = 0;
  temporary_.clear();
  // The new name itself reaches the disk with its directory.
  const std::filesystem::path p(path_);
  const int dir = open(p.has_parent_path() ? p.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY);
  if (dir >= 0) fsync(dir), close(dir);
  return "";
}

ReportFile::~ReportFile() {
  if (temporary_.empty()) return;
  unlink(temporary_.c_str());
  pendingTemporary[0] = 0;
}

}  // namespace tsvr
