// SPDX-License-Identifier: MIT
// Writing cured copies beneath their directory.
#include "triage/cure/cure_target.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

namespace tsvr {

struct CopyDirectory {
  explicit CopyDirectory(int descriptor) : fd(descriptor) {}
  CopyDirectory(const CopyDirectory&) = delete;
  CopyDirectory& operator=(const CopyDirectory&) = delete;
  ~CopyDirectory() { close(fd); }
  const int fd;
};

namespace {

// The directories open for waiting copies, by what they are (device and inode): a
// directory reached again, by whatever path, shares the descriptor already open.
std::mutex copyDirectoriesMutex;
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<CopyDirectory>> copyDirectories;

// Takes `fd`, a directory just reached: gives it shared, or the one open already for
// the same directory (and closes `fd`).
std::shared_ptr<CopyDirectory> ShareDirectory(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::make_shared<CopyDirectory>(fd);
  std::lock_guard lock(copyDirectoriesMutex);
  std::weak_ptr<CopyDirectory>& open = copyDirectories[{st.st_dev, st.st_ino}];
  if (std::shared_ptr<CopyDirectory> shared = open.lock()) {
    close(fd);
    return shared;
  }
  auto shared = std::make_shared<CopyDirectory>(fd);
  open = shared;
  return shared;
}

std::string SystemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Splits "a/./b//x.img" into its directories (a, b) and its name (x.img). Gives why it
// can be no copy's name below `dir`, or "".
std::string SplitRelative(const std::string& dir, const std::string& relative, std::vector<std::string>& dirs,
                          std::string& name) {
  if (relative.size() > kLongestCopyName)
    return "the name is too long for a copy below " + dir + " (" + std::to_string(relative.size()) +
           " bytes; at most " + std::to_string(kLongestCopyName) + ")";
  for (size_t from = 0;;) {
    const size_t slash = relative.find('/', from);
    std::string part = relative.substr(from, slash == std::string::npos ? slash : slash - from);
    // ".." could step out of the directory; a name that ends in "/" or "." is no file's.
    if (part == ".." || (slash == std::string::npos && (part.empty() || part == ".")))
      return "no name for a copy below " + dir + ": " + relative;
    if (slash == std::string::npos) {
      name = std::move(part);
      break;
    }
    if (!part.empty() && part != ".") dirs.push_back(std::move(part));
    from = slash + 1;
  }
  if (dirs.size() > kDeepestCopyName)
    return "the name is too deep for a copy below " + dir + " (" + std::to_string(dirs.size()) +
           " directories; at most " + std::to_string(kDeepestCopyName) + ")";
  return "";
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

bool WriteAt(int fd, const uint8_t* bytes, size_t size, uint64_t at) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, bytes + done, size - done, off_t(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// Writes `bytes` from the file's start, leaving a hole for every block of zeros, and
// then sets its size: the copy takes no more room than its data (holes read as zeros).
bool WriteSparse(int fd, const std::vector<uint8_t>& bytes) {
  constexpr size_t kBlock = 4096;
  static const uint8_t kZeros[kBlock] = {};
  size_t run = 0;  // where the data not yet written starts
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    const size_t n = std::min(kBlock, bytes.size() - at);
    if (std::memcmp(bytes.data() + at, kZeros, n) != 0) continue;
    if (at > run && !WriteAt(fd, bytes.data() + run, at - run, run)) return false;
    run = at + n;
  }
  if (bytes.size() > run && !WriteAt(fd, bytes.data() + run, bytes.size() - run, run)) return false;
  return ftruncate(fd, off_t(bytes.size())) == 0;
}

// The temporary files of the copies waiting for their names, where a signal handler
// can reach them: a handler sees only what is global. An entry's name is written before
// its directory is stored, and the directory cleared before the name can change.
struct Listed {
  std::atomic<int> dirFd{-1};  // -1 free, -2 being filled
  char name[NAME_MAX + 1] = {};
};
Listed listedCopies[1024];

int List(int dirFd, const std::string& name) {
  if (name.size() > NAME_MAX) return -1;
  for (int i = 0; i < int(std::size(listedCopies)); ++i) {
    int free = -1;
    if (!listedCopies[i].dirFd.compare_exchange_strong(free, -2)) continue;
    std::memcpy(listedCopies[i].name, name.c_str(), name.size() + 1);
    listedCopies[i].dirFd.store(dirFd, std::memory_order_release);
    return i;
  }
  return -1;  // the list is full: this one is removed only by its own Discard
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

InputFile ReadInput(const std::string& path, uint64_t most) {
  InputFile in;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    in.error = SystemError("cannot read " + path, errno);
    if (fd >= 0) close(fd);
    return in;
  }
  in.size = uint64_t(st.st_size);
  in.mode = st.st_mode & 0777;
  in.device = st.st_dev;
  in.inode = st.st_ino;
  in.bytes.resize(size_t(std::min(most, in.size)));
  size_t done = 0;
  while (done < in.bytes.size()) {
    const ssize_t n = pread(fd, in.bytes.data() + done, in.bytes.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) in.error = SystemError("cannot read " + path, errno);
    if (n <= 0) break;
    done += size_t(n);
  }
  in.bytes.resize(done);
  close(fd);
  return in;
}

InputFile ReadInputIdentity(const std::string& path) {
  InputFile in;
  struct stat st {};
  if (path == "-" ? fstat(STDIN_FILENO, &st) != 0 : stat(path.c_str(), &st) != 0) {
    in.error = SystemError("cannot read " + path, errno);
    return in;
  }
  in.size = uint64_t(st.st_size);
  in.mode = st.st_mode & 0777;
  in.device = st.st_dev;
  in.inode = st.st_ino;
  return in;
}

void DiscardPreparedCopies() noexcept {
  for (Listed& listed : listedCopies)
    if (const int fd = listed.dirFd.load(std::memory_order_acquire); fd >= 0) unlinkat(fd, listed.name, 0);
}

PreparedCopy& PreparedCopy::operator=(PreparedCopy&& other) noexcept {
  if (this == &other) return *this;
  Discard();
  dirFd_ = std::exchange(other.dirFd_, -1);
  dirHeld_ = std::move(other.dirHeld_);
  listed_ = std::exchange(other.listed_, -1);
  dir_ = std::move(other.dir_);
  tempName_ = std::move(other.tempName_);
  name_ = std::move(other.name_);
  dest_ = std::move(other.dest_);
  error_ = std::move(other.error_);
  dirs_ = std::move(other.dirs_);
  inputDevice_ = other.inputDevice_;
  inputInode_ = other.inputInode_;
  return *this;
}

void PreparedCopy::Unlist() {
  if (listed_ >= 0) listedCopies[listed_].dirFd.store(-1, std::memory_order_release);
  listed_ = -1;
}

void PreparedCopy::Discard() {
  if (dirFd_ < 0) return;
  if (!tempName_.empty()) unlinkat(dirFd_, tempName_.c_str(), 0);
  Unlist();  // before the descriptor may close: a signal handler could use it
  dirFd_ = -1;
  dirHeld_.reset();
}

PreparedCopy PrepareCopy(const std::vector<uint8_t>& bytes, const InputFile& input,
                         const std::string& dir, const std::string& relative) {
  return PrepareCopyWith([&](int fd) { return WriteSparse(fd, bytes) ? std::string() : std::strerror(errno); },
                         input, dir, relative);
}

PreparedCopy PrepareCopyWith(const std::function<std::string(int fd)>& write, const InputFile& input,
                             const std::string& dir, const std::string& relative) {
  PreparedCopy copy;
  copy.dir_ = dir;
  copy.inputDevice_ = input.device;
  copy.inputInode_ = input.inode;
  copy.error_ = SplitRelative(dir, relative, copy.dirs_, copy.name_);
  if (!copy.error_.empty()) return copy;
  std::filesystem::path dest(dir);
  for (const std::string& part : copy.dirs_) dest /= part;
  copy.dest_ = (dest / copy.name_).string();
  // DIR itself is the user's: made if missing, and reached as its path says.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string reached = dir;
  for (const std::string& part : copy.dirs_) {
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
  copy.dirHeld_ = ShareDirectory(fd);
  fd = copy.dirHeld_->fd;
  const int file = MakeTemp(fd, copy.name_, copy.tempName_);
  if (file >= 0) copy.listed_ = List(fd, copy.tempName_);
  std::string failure = file >= 0 ? write(file) : std::strerror(errno);
  if (failure.empty() && (fchmod(file, input.mode) != 0 || fsync(file) != 0)) failure = std::strerror(errno);
  if (file >= 0 && close(file) != 0 && failure.empty()) failure = std::strerror(errno);
  copy.dirFd_ = fd;
  if (!failure.empty()) {
    copy.Discard();
    copy.error_ = "cannot write " + copy.dest_ + ": " + failure;
  }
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
  if (fstatat(copy.dirFd_, copy.name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    placed_.insert({there.st_dev, there.st_ino});
    undelivered_.push_back({copy.dir_, copy.dirs_, copy.name_, there.st_dev, there.st_ino});
  }
  copy.Discard();
  return "";
}

size_t CureTargets::Withdraw() {
  size_t removed = 0;
  for (const Named& n : undelivered_) {
    int fd = open(n.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& part : n.dirs) {
      if (fd < 0) break;
      const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      close(fd);
      fd = next;
    }
    struct stat st {};
    if (fd >= 0 && fstatat(fd, n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == n.device && st.st_ino == n.inode && unlinkat(fd, n.name.c_str(), 0) == 0)
      ++removed;
    if (fd >= 0) close(fd);
  }
  undelivered_.clear();
  return removed;
}

}  // namespace tsvr
