// SPDX-License-Identifier: MIT
// A diskette decoded from a container into memory: its sectors and what the container
// said of each one (kept, kept with a data error, left out).
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "media/medium.h"

namespace tsvr {

struct SectorImage {
  Geometry geometry;
  std::vector<uint8_t> bytes;       // geometry.Bytes() bytes, sector after sector
  std::vector<SectorRead> states;   // one per 512-byte sector

  // A fresh image of `geometry`, every sector good and zeroed.
  static SectorImage Blank(Geometry geometry);
  // The image of a plain run of sectors (all good).
  static SectorImage FromBytes(Geometry geometry, std::vector<uint8_t> bytes);
};

// The decoded diskette as a medium. A sector left out cannot be written (as on a
// diskette with no ID for it); writing a sector with a data error makes it good, as
// rewriting its data field on a real diskette does.
class SectorImageMedium : public DisketteMedium {
 public:
  // `writeBack`, when given, runs on Flush after a write: it stores the image again
  // (returning false leaves the image dirty so that the next flush tries once more).
  using WriteBack = std::function<bool(const SectorImage&)>;
  SectorImageMedium(SectorImage image, bool writeProtected, WriteBack writeBack = {});
  ~SectorImageMedium() override;

  const Geometry& geometry() const override { return image_.geometry; }
  bool writeProtected() const override { return writeProtected_; }
  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t bytes) override;
  bool WriteAt(uint64_t offset, const uint8_t* buffer, size_t bytes) override;
  SectorRead ReadSectors(uint64_t offset, uint8_t* buffer, size_t bytes) override;
  SectorRead WriteSectors(uint64_t offset, const uint8_t* buffer, size_t bytes) override;
  void Flush() override;

  const SectorImage& image() const { return image_; }

 private:
  bool InRange(uint64_t offset, size_t bytes) const;
  SectorImage image_;
  bool writeProtected_;
  WriteBack writeBack_;
  bool dirty_ = false;
};

}  // namespace tsvr

namespace tsvr {
// A decoded diskette, or the reason it could not be decoded (naming the format and
// what failed).
using Decoded = std::variant<SectorImage, std::string>;
}  // namespace tsvr

namespace tsvr {
// Every sector of `medium` read into memory, with the state each read gave.
SectorImage CopyToMemory(DisketteMedium& medium);
}  // namespace tsvr
