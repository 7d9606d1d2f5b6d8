// SPDX-License-Identifier: MIT
// Fuzz target: an ImageDisk file of arbitrary bytes after its magic, parsed by the
// program's own reader. It is a diskette whose every sector reads within its geometry,
// or an error that says what is wrong; nothing is read outside the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "media/imagedisk_file.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "imagedisk file fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(std::initializer_list<uint8_t>{'I', 'M', 'D', ' '});
  bytes->insert(bytes->end(), data, data + size);
  // Exactly as long as the file: a read past it is an overflow the sanitizer sees.
  bytes->shrink_to_fit();
  auto parsed = tsvr::ImageDiskFile::Parse(bytes);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    Require(error->starts_with("ImageDisk file"), "an error that does not name the format");
    return 0;
  }
  const auto& file = *std::get<std::shared_ptr<const tsvr::ImageDiskFile>>(parsed);
  const tsvr::Geometry& g = file.geometry();
  Require(g.cylinders >= 1 && g.cylinders <= 86 && (g.heads == 1 || g.heads == 2) && g.sectorsPerTrack >= 1 &&
              g.sectorsPerTrack <= 63,
          "a geometry no diskette has");
  tsvr::ImageDiskMedium medium(std::get<std::shared_ptr<const tsvr::ImageDiskFile>>(parsed));
  std::vector<uint8_t> sector(512);
  for (uint64_t at = 0; at < g.Bytes(); at += 512) medium.ReadSectors(at, sector.data(), 512);
  Require(medium.ReadSectors(g.Bytes(), sector.data(), 512) == tsvr::SectorRead::NotFound, "a sector beyond the diskette");
  return 0;
}
