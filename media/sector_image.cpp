// SPDX-License-Identifier: MIT
// The in-memory diskette of a container: reads with the container's sector states.
#include "media/sector_image.h"

#include <cstring>

namespace tsvr {

SectorImage SectorImage::Blank(Geometry geometry) {
  SectorImage image;
  image.geometry = geometry;
  image.bytes.assign(size_t(geometry.Bytes()), 0);
  image.states.assign(image.bytes.size() / 512, SectorRead::Good);
  return image;
}

SectorImage SectorImage::FromBytes(Geometry geometry, std::vector<uint8_t> bytes) {
  SectorImage image;
  image.geometry = geometry;
  // Short data is padded with zeros and trailing bytes are cut, so bytes and states always match
  // the geometry; padded sectors count as good.
  bytes.resize(size_t(geometry.Bytes()));
  image.bytes = std::move(bytes);
  image.states.assign(image.bytes.size() / 512, SectorRead::Good);
  return image;
}

SectorImageMedium::SectorImageMedium(SectorImage image, bool writeProtected, WriteBack writeBack)
    : image_(std::move(image)), writeProtected_(writeProtected), writeBack_(std::move(writeBack)) {}

SectorImageMedium::~SectorImageMedium() { Flush(); }

// Only the start must lie on a sector boundary: 700 bytes at 1024 pass in a large enough image,
// any read at 100 does not.
bool SectorImageMedium::InRange(uint64_t offset, size_t bytes) const {
  return offset % 512 == 0 && offset + bytes <= image_.bytes.size();
}

// The bytes are copied before the states are checked, so the buffer is filled even when a bad
// sector is reported. A partly covered last sector counts: 700 bytes at offset 1024 check sectors
// 2 and 3.
SectorRead SectorImageMedium::ReadSectors(uint64_t offset, uint8_t* buffer, size_t bytes) {
  if (!InRange(offset, bytes)) return SectorRead::NotFound;
  std::memcpy(buffer, image_.bytes.data() + offset, bytes);
  // The controller stops at the first sector it cannot give.
  for (size_t s = size_t(offset / 512); s < (offset + bytes + 511) / 512; ++s)
    if (image_.states[s] != SectorRead::Good) return image_.states[s];
  return SectorRead::Good;
}

bool SectorImageMedium::ReadAt(uint64_t offset, uint8_t* buffer, size_t bytes) {
  return ReadSectors(offset, buffer, bytes) == SectorRead::Good;
}

SectorRead SectorImageMedium::WriteSectors(uint64_t offset, const uint8_t* buffer, size_t bytes) {
  if (writeProtected_) return SectorRead::DataError;
  if (!InRange(offset, bytes)) return SectorRead::NotFound;
  const size_t first = size_t(offset / 512), end = (offset + bytes + 511) / 512;
  // All sectors are checked before the copy, so a refused write changes neither bytes nor states.
  // A data error does not refuse it.
  for (size_t s = first; s < end; ++s)
    if (image_.states[s] == SectorRead::NotFound) return SectorRead::NotFound;
  std::memcpy(image_.bytes.data() + offset, buffer, bytes);
  for (size_t s = first; s < end; ++s) image_.states[s] = SectorRead::Good;
  dirty_ = true;
  return SectorRead::Good;
}

bool SectorImageMedium::WriteAt(uint64_t offset, const uint8_t* buffer, size_t bytes) {
  return WriteSectors(offset, buffer, bytes) == SectorRead::Good;
}

// Without a writeBack the image stays dirty and nothing is stored. The destructor calls this too,
// as the last attempt.
void SectorImageMedium::Flush() {
  if (!dirty_ || !writeBack_) return;
  if (writeBack_(image_)) dirty_ = false;
}

}  // namespace tsvr

namespace tsvr {

SectorImage CopyToMemory(DisketteMedium& medium) {
  SectorImage image = SectorImage::Blank(medium.geometry());
  // One sector per call, since a longer read returns a single state for its whole range. Where a
  // failed read writes nothing, Blank's zeros remain.
  for (size_t s = 0; s < image.states.size(); ++s)
    image.states[s] = medium.ReadSectors(uint64_t(s) * 512, image.bytes.data() + s * 512, 512);
  return image;
}

}  // namespace tsvr
