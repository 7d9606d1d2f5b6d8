// SPDX-License-Identifier: MIT
// The private directory (mkdtemp, removed at exit) and the nameless files of a run.
#include "media/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tsvr {
namespace {

// Guards the three variables below. MakeDirectory runs with it already held by PrivateDirectory
// and must not lock it again.
std::mutex directoryLock;
std::string directory;       // the private directory, once made
std::string directoryError;  // why it could not be, once tried
bool tried = false;

// Removes what `fd` (a directory) holds, to a few levels: the run puts no deeper tree.
void Empty(int fd, int depth) {
  // From here the stream owns fd and closedir closes it; only a failed fdopendir leaves it to be
  // closed by hand.
  DIR* d = fdopendir(fd);
  if (!d) return (void)close(fd);
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    // Linux answers EISDIR for a directory, and only that leads to the descent. RemoveDirectory
    // starts at depth 0, so the deepest call has depth 4 and leaves directories it finds there.
    if (unlinkat(dirfd(d), e->d_name, 0) == 0 || errno != EISDIR || depth >= 4) continue;
    const int inner = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner >= 0) Empty(inner, depth + 1);
    unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR);
  }
  closedir(d);
}

void RemoveDirectory() {
  std::lock_guard<std::mutex> lock(directoryLock);
  if (directory.empty()) return;
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) Empty(fd, 0);
  rmdir(directory.c_str());
  // As tried stays true, a later PrivateDirectory call gives "" rather than the removed path.
  directory.clear();
}

std::string MakeDirectory(std::string& error) {
  const char* tmp = std::getenv("TMPDIR");
  // An unset, empty or relative TMPDIR gives /tmp.
  std::string path = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/tsvr-XXXXXX";
  if (!mkdtemp(path.data())) {
    error = "no private directory in " + path.substr(0, path.rfind('/')) + ": " + std::strerror(errno);
    return "";
  }
  std::atexit(RemoveDirectory);
  return path;
}

}  // namespace

std::string PrivateDirectory(std::string* error) {
  std::lock_guard<std::mutex> lock(directoryLock);
  // Set after a failure too: the run tries once, and later callers get the same error.
  if (!tried) directory = MakeDirectory(directoryError), tried = true;
  if (error) *error = directoryError;
  return directory;
}

UniqueFd AnonymousFile(const char* label) {
  if (int fd = memfd_create(label, MFD_CLOEXEC); fd >= 0) return UniqueFd(fd);
  const std::string dir = PrivateDirectory();
  if (dir.empty()) return UniqueFd();
  if (int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0) return UniqueFd(fd);
  std::string path = dir + "/file-XXXXXX";
  UniqueFd fd(mkostemp(path.data(), O_CLOEXEC));
  // The open descriptor keeps the nameless file alive until it is closed.
  if (fd) unlink(path.c_str());
  return fd;
}

// Opening a regular file by this name starts at offset 0, wherever fd's own offset stands; fd must
// still be open then.
std::string NameOfDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool WriteWhole(int fd, const uint8_t* data, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure, or the loop could spin without progress.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Uses pread, so the offset WriteWhole left at the end neither matters nor moves. The size is
// taken once: a file that shrinks meanwhile gives nullopt.
std::optional<std::vector<uint8_t>> ReadWhole(int fd, size_t most) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) > most) return std::nullopt;
  std::vector<uint8_t> bytes(size_t(st.st_size));
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += size_t(n);
  }
  return bytes;
}

}  // namespace tsvr
