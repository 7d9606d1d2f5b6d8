// SPDX-License-Identifier: MIT
// Writing cured copies beneath their directory.
#include "triage/cure/cure_target.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace tsvr {
namespace {

std::string SystemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Splits "a/b/x.img" into its directories and its name; refuses empty, "." and ".."
// parts, which could step out of the directory or onto it.
bool SplitRelative(const std::string& relative, std::vector<std::string>& dirs,
                   std::string& name) {
  size_t from = 0;
  for (;;) {
    const size_t slash = relative.find('/', from);
    std::string part = relative.substr(from, slash == std::string::npos ? slash : slash - from);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return name = part, true;
    dirs.push_back(std::move(part));
    from = slash + 1;
  }
}

// The directory `name` inside `parent`, made if missing; a link there is refused.
int OpenBeneath(int parent, const std::string& name) {
  if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  // O_DIRECTORY says ENOTDIR for a link; it is a link that is not followed.
  if (fd < 0 && errno == ENOTDIR && fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    errno = ELOOP;
  return fd;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// A fresh file beside the copy's name: name.tsvr-XXXXXX, made exclusively.
int MakeTemp(int dir, const std::string& name, std::string& temp) {
  thread_local std::mt19937 random{std::random_device{}()};
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = name + ".tsvr-";
    for (int i = 0; i < 6; ++i) temp += kLetters[random() % (sizeof kLetters - 1)];
    const int fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// rename without replacing, where the file system cannot say so itself: a hard link
// fails on an existing name.
int RenameNoReplace(int dir, const std::string& from, const std::string& to) {
  if (renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return -1;
  unlinkat(dir, from.c_str(), 0);
  return 0;
}

}  // namespace

InputFile ReadInput(const std::string& path) {
  InputFile in;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    in.error = SystemError("cannot read " + path, errno);
    if (fd >= 0) close(fd);
    return in;
  }
  in.mode = st.st_mode & 0777;
  in.device = st.st_dev;
  in.inode = st.st_ino;
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) in.error = SystemError("cannot read " + path, errno);
    if (n <= 0) break;
    in.bytes.insert(in.bytes.end(), chunk, chunk + n);
  }
  close(fd);
  return in;
}

InputFile ReadInputIdentity(const std::string& path) {
  InputFile in;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    in.error = SystemError("cannot read " + path, errno);
    return in;
  }
  in.mode = st.st_mode & 0777;
  in.device = st.st_dev;
  in.inode = st.st_ino;
  return in;
}

PreparedCopy& PreparedCopy::operator=(PreparedCopy&& other) noexcept {
  if (this == &other) return *this;
  Discard();
  dirFd_ = std::exchange(other.dirFd_, -1);
  tempName_ = std::move(other.tempName_);
  name_ = std::move(other.name_);
  dest_ = std::move(other.dest_);
  error_ = std::move(other.error_);
  inputDevice_ = other.inputDevice_;
  inputInode_ = other.inputInode_;
  return *this;
}

void PreparedCopy::Discard() {
  if (dirFd_ < 0) return;
  if (!tempName_.empty()) unlinkat(dirFd_, tempName_.c_str(), 0);
  close(dirFd_);
  dirFd_ = -1;
}

PreparedCopy PrepareCopy(const std::vector<uint8_t>& bytes, const InputFile& input,
                         const std::string& dir, const std::string& relative) {
  PreparedCopy copy;
  copy.dest_ = (std::filesystem::path(dir) / relative).string();
  copy.inputDevice_ = input.device;
  copy.inputInode_ = input.inode;
  std::vector<std::string> dirs;
  if (!SplitRelative(relative, dirs, copy.name_)) {
    copy.error_ = "no name for a copy below " + dir + ": " + relative;
    return copy;
  }
  // DIR itself is the user's: made if missing, and reached as its path says.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string reached = dir;
  for (const std::string& part : dirs) {
    if (fd < 0) break;
    reached += "/" + part;
    const int next = OpenBeneath(fd, part);
    close(fd);
    fd = next;
  }
  if (fd < 0) {
    const int error = errno;
    copy.error_ = SystemError("cannot write into " + reached, error);
    return copy;
  }
  const int file = MakeTemp(fd, copy.name_, copy.tempName_);
  bool ok = file >= 0 && WriteAll(file, bytes) && fchmod(file, input.mode) == 0 &&
            fsync(file) == 0;
  const int error = errno;
  if (file >= 0) ok = close(file) == 0 && ok;
  if (!ok) {
    if (file >= 0) unlinkat(fd, copy.tempName_.c_str(), 0);
    close(fd);
    copy.error_ = SystemError("cannot write " + copy.dest_, error);
    return copy;
  }
  copy.dirFd_ = fd;
  return copy;
}

std::string CureTargets::Place(PreparedCopy& copy, bool overwrite) {
  if (!copy.ready()) return copy.error_;
  struct stat there {};
  if (fstatat(copy.dirFd_, copy.name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    const std::pair<dev_t, ino_t> id{there.st_dev, there.st_ino};
    std::string refusal;
    if (placed_.count(id))
      refusal = copy.dest_ + " is already the cured copy of another image of this run";
    else if (inputs_.count(id) || id == std::pair{copy.inputDevice_, copy.inputInode_})
      refusal = copy.dest_ + " is an input of this run (never replaced)";
    else if (!S_ISREG(there.st_mode))
      refusal = copy.dest_ + " exists and is no regular file";
    if (!refusal.empty()) return copy.Discard(), refusal;
  }
  const int renamed = overwrite ? renameat(copy.dirFd_, copy.tempName_.c_str(), copy.dirFd_,
                                           copy.name_.c_str())
                                : RenameNoReplace(copy.dirFd_, copy.tempName_, copy.name_);
  if (renamed != 0) {
    const int error = errno;
    copy.Discard();
    return error == EEXIST ? copy.dest_ + " exists (give --overwrite to replace it)"
                           : SystemError("cannot write " + copy.dest_, error);
  }
  copy.tempName_.clear();
  if (fstatat(copy.dirFd_, copy.name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
    placed_.insert({there.st_dev, there.st_ino});
  copy.Discard();
  return "";
}

}  // namespace tsvr
