// SPDX-License-Identifier: MIT
// A diskette held in memory: for copies being cured, and for tests.
#pragma once

#include <cstring>
#include <vector>

#include "platform/diskette_drives.h"

namespace tsvr {

class MemoryMedium : public DisketteMedium {
 public:
  // Transfers are bounded by the size of the bytes; nothing here compares it with what the
  // geometry gives.
  MemoryMedium(std::vector<uint8_t> bytes, Geometry geometry)
      : bytes_(std::move(bytes)), geometry_(geometry) {}
  const Geometry& geometry() const override { return geometry_; }
  bool writeProtected() const override { return writeProtected_; }
  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t n) override {
    // A range that runs past the end fails before anything is copied, leaving the buffer
    // untouched.
    if (offset + n > bytes_.size()) return false;
    std::memcpy(buffer, bytes_.data() + offset, n);
    return true;
  }
  bool WriteAt(uint64_t offset, const uint8_t* buffer, size_t n) override {
    if (offset + n > bytes_.size()) return false;
    std::memcpy(bytes_.data() + offset, buffer, n);
    return true;
  }

  std::vector<uint8_t>& bytes() { return bytes_; }
  // Set directly by the holder. WriteAt does not consult it, so a caller asks writeProtected()
  // before writing.
  bool writeProtected_ = false;

 private:
  std::vector<uint8_t> bytes_;
  Geometry geometry_;
};

}  // namespace tsvr
