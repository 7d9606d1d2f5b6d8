// SPDX-License-Identifier: MIT
// Fuzz target: an archive of arbitrary bytes (zip, 7z, tar, a compressed stream, and the
// archives inside it), walked as a collection is. Every member is visited with a
// diskette that reads within its geometry or with a reason; nothing crashes, and the
// walk ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "media/archive_walk.h"
#include "media/raw_geometry.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "archive walk fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tsvr::ImageKind;
  const tsvr::Sniffed sniffed = tsvr::SniffImage(data, size);
  tsvr::GeometryOfRaw(data, size, size);
  const ImageKind kind = tsvr::IsArchive(sniffed.kind) ? sniffed.kind : ImageKind::Zip;
  auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
  int members = 0;
  tsvr::WalkArchiveBytes(bytes, "fuzz", kind, std::nullopt, [&](tsvr::MemberDiskette& m) {
    Require(++members < 100000, "a walk that does not end");
    Require(m.name.rfind("fuzz", 0) == 0, "a member not named inside its archive");
    if (!m.medium) {
      Require(!m.error.empty(), "a member with neither a diskette nor a reason");
      return;
    }
    const uint64_t end = m.medium->geometry().Bytes();
    std::vector<uint8_t> sector(512);
    for (uint64_t at : {uint64_t(0), uint64_t(512), end - 512}) m.medium->ReadSectors(at, sector.data(), 512);
    Require(!m.medium->ReadAt(end, sector.data(), 512), "a sector beyond the diskette");
  });
  return 0;
}
