// Writing cured copies.
#include "triage/cure_target.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace tsvr {

namespace fs = std::filesystem;

// Fills and syncs a temporary file beside `dest`, then renames it into place, so a failed write
// leaves `dest` untouched; gives "" or an error text.
std::string WriteCopy(const std::vector<uint8_t>& bytes, const fs::path& dest, bool overwrite) {
  std::error_code ec;
  // A failure here is not checked: it surfaces when mkstemp finds no directory.
  fs::create_directories(dest.parent_path(), ec);
  std::string temp = dest.string() + ".tsvr-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return "cannot write into " + dest.parent_path().string();
  bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && fsync(fd) == 0;
  // close comes first so that it runs even after a failed write.
  ok = close(fd) == 0 && ok;
  int renamed = !ok ? -1
                    : overwrite ? rename(temp.c_str(), dest.c_str())
                                : renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, dest.c_str(),
                                            RENAME_NOREPLACE);
  if (renamed != 0) {
    // Read before unlink, which can change errno.
    const bool exists = errno == EEXIST;
    unlink(temp.c_str());
    return exists ? dest.string() + " exists (give --overwrite to replace it)"
                  : "cannot write " + dest.string();
  }
  return "";
}

}  // namespace tsvr
