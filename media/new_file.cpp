// SPDX-License-Identifier: MIT
// Nameless files linked into place: O_TMPFILE and linkat through /proc/self/fd.
#include "media/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "media/private_files.h"

namespace tsvr {
namespace {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The permissions a new file gets: 666 less the umask, read without changing it (the
// triage runs threads).
mode_t NewFileMode() {
  unsigned mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[128];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(f);
  }
  return mode_t(0666 & ~mask);
}

std::string RandomName(const std::string& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[20];
  std::snprintf(suffix, sizeof suffix, ".tsvr-%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
  return path + suffix;
}

bool SameFile(int fd, const std::string& path) {
  struct stat mine {}, there {};
  return fstat(fd, &mine) == 0 && lstat(path.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
         mine.st_ino == there.st_ino;
}

}  // namespace

NewFile::NewFile(std::string path) : path_(std::move(path)), dir_(DirectoryOf(path_)) {
  fd_.Reset(open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd_) return;
  temp_ = path_ + ".tsvr-XXXXXX";
  fd_.Reset(mkostemp(temp_.data(), O_CLOEXEC));
  if (!fd_) error_ = std::string("cannot make a new file beside it: ") + std::strerror(errno), temp_.clear();
}

NewFile::~NewFile() {
  if (!temp_.empty() && !placed_ && SameFile(fd_.get(), temp_)) unlink(temp_.c_str());
}

// Gives the nameless file the name `to` (which must not exist).
std::string NewFile::LinkAt(const std::string& to) {
  if (temp_.empty()) {
    if (linkat(AT_FDCWD, NameOfDescriptor(fd_.get()).c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return "";
  } else if (link(temp_.c_str(), to.c_str()) == 0) {
    return "";
  }
  return errno == EEXIST ? "exists" : std::strerror(errno);
}

std::string NewFile::Place(const struct stat* old, bool replace) {
  if (!fd_) return error_;
  // As root the owner stays; an ordinary user cannot give the file away, nor need to.
  if (old && fchown(fd_.get(), old->st_uid, old->st_gid) != 0 && errno != EPERM) return std::strerror(errno);
  if (fchmod(fd_.get(), old ? old->st_mode & 07777 : NewFileMode()) != 0 || fsync(fd_.get()) != 0)
    return std::strerror(errno);
  std::string error;
  if (!replace) {
    error = LinkAt(path_);
  } else {
    // Linked under a fresh name beside it first, then renamed over the old file.
    std::string beside;
    for (int attempt = 0; attempt < 8 && (beside.empty() || error == "exists"); ++attempt)
      error = LinkAt(beside = RandomName(path_));
    if (error.empty() && rename(beside.c_str(), path_.c_str()) != 0) {
      error = std::strerror(errno);
      unlink(beside.c_str());
    }
  }
  if (!error.empty()) return error;
  placed_ = true;
  if (!temp_.empty()) {
    // Its name was one that others could have replaced while it was written.
    const bool ours = SameFile(fd_.get(), path_);
    if (SameFile(fd_.get(), temp_)) unlink(temp_.c_str());
    if (!ours && !replace) unlink(path_.c_str());  // the link just made, to what another user put there
    if (!ours) return "the new file was replaced while it was written: others may write to its directory";
  }
  if (int dirFd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) fsync(dirFd), close(dirFd);
  return "";
}

std::string PlaceNewFile(const std::string& path, const std::vector<uint8_t>& bytes, const struct stat* old,
                         bool replace) {
  NewFile file(path);
  if (!file.error().empty()) return file.error();
  if (!WriteWhole(file.fd(), bytes.data(), bytes.size())) return std::strerror(errno ? errno : ENOSPC);
  return file.Place(old, replace);
}

}  // namespace tsvr
