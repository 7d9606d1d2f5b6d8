// SPDX-License-Identifier: MIT
// A file of the program's own in the temporary directory, for a library that reads only
// files by name; removed when done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tsvr {

class PrivateCopy {
 public:
  PrivateCopy() = default;
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  ~PrivateCopy();
  // Writes `size` bytes into a new file (0600) whose name ends with `suffix`; false when
  // it could not be written whole.
  bool Make(const uint8_t* data, size_t size, const std::string& suffix = "");
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tsvr
