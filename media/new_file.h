// SPDX-License-Identifier: MIT
// A file made anew and put in its place only once it is whole, in a directory that
// other users may write to as well.
//
// The file is made in the target's directory with no name (O_TMPFILE), written through
// its descriptor, flushed, and only then linked at its path (or renamed over an older
// file): a crash leaves the old file or the whole new one, never half of one, and no
// other user ever sees the file before it is whole or can put anything in its place.
// Where the file system has no nameless files (some network shares), mkstemp makes it
// beside the target; it is never opened again by that name, and a file found at the
// target afterwards that is not this one is an error.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/unique_fd.h"

namespace tsvr {

class NewFile {
 public:
  // Makes the file for `path`; error() says why there is none.
  explicit NewFile(std::string path);
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();  // a file never placed is removed

  int fd() const { return fd_.get(); }
  const std::string& error() const { return error_; }

  // Gives the file `old`'s owner and permissions (or those of a new file under the
  // umask), flushes it, puts it at the path (over an existing file only when
  // `replace`) and flushes the directory. Gives "" or the error: "exists" when the
  // path exists and may not be replaced.
  std::string Place(const struct stat* old, bool replace);

 private:
  std::string LinkAt(const std::string& to);
  std::string path_, dir_, temp_;  // temp_: the fallback's name beside the path
  UniqueFd fd_;
  std::string error_;
  bool placed_ = false;
};

// The whole of `bytes` put at `path` through a NewFile. Gives "" or the error.
std::string PlaceNewFile(const std::string& path, const std::vector<uint8_t>& bytes, const struct stat* old,
                         bool replace);

}  // namespace tsvr
