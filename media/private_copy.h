// SPDX-License-Identifier: MIT
// A private copy of bytes for a library that reads only files by name: a file of the
// program's own with no name in any directory (media/private_files.h), opened by the
// name "/proc/self/fd/N", which no other process can use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/unique_fd.h"

namespace tsvr {

class PrivateCopy {
 public:
  PrivateCopy() = default;
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  // Writes `size` bytes into a new file; false when it could not be written whole.
  // `suffix` is kept for the callers of old, which told a library its format by the
  // name's end; the copy is one file whatever its name says.
  bool Make(const uint8_t* data, size_t size, const std::string& suffix = "");
  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::string path_;
};

}  // namespace tsvr
