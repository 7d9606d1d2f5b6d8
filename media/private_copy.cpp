// SPDX-License-Identifier: MIT
// The private copy: mkstemps in TMPDIR (else /tmp), written whole, unlinked at the end.
#include "media/private_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tsvr {

bool PrivateCopy::Make(const uint8_t* data, size_t size, const std::string& suffix) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/tsvr-image-XXXXXX" + suffix;
  int fd = mkstemps(path.data(), int(suffix.size()));
  if (fd < 0) return false;
  path_ = path;
  bool ok = true;
  for (size_t done = 0; ok && done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  return close(fd) == 0 && ok;
}

PrivateCopy::~PrivateCopy() {
  if (!path_.empty()) unlink(path_.c_str());
}

}  // namespace tsvr
