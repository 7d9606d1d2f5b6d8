// SPDX-License-Identifier: MIT
// Fuzz target: the 7z header reader on arbitrary bytes, read as they are and as the
// packed streams and next header of an archive whose signature header is made for them
// (its CRCs right, so that the header itself is what the fuzzer varies): the first two
// bytes give the length of the packed part. Whatever it reads, it counts what it takes
// and keeps nothing when it refuses.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "media/archive_library.h"
#include "media/sevenzip_headers.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "7z headers fuzz: %s\n", what);
  std::abort();
}

void Put(std::vector<uint8_t>& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

uint32_t Crc(const tsvr::ArchiveLibrary& l, const uint8_t* p, size_t n) {
  return uint32_t(l.crc32(l.crc32(0, nullptr, 0), p, uInt(n)));
}

// The archive of `packed` streams and the `next` header.
std::vector<uint8_t> Wrapped(const tsvr::ArchiveLibrary& l, const uint8_t* packed, size_t packedSize,
                             const uint8_t* next, size_t nextSize) {
  std::vector<uint8_t> start;
  Put(start, packedSize, 8);
  Put(start, nextSize, 8);
  Put(start, Crc(l, next, nextSize), 4);
  std::vector<uint8_t> archive = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
  Put(archive, Crc(l, start.data(), start.size()), 4);
  archive.insert(archive.end(), start.begin(), start.end());
  archive.insert(archive.end(), packed, packed + packedSize);
  archive.insert(archive.end(), next, next + nextSize);
  return archive;
}

void Read(const std::vector<uint8_t>& archive) {
  tsvr::MemoryShares small(16), large(2);
  tsvr::InputMemory memory(small, large);
  const auto read = [&](uint64_t at, uint8_t* into, size_t n) {
    if (at > archive.size() || n > archive.size() - at) return false;
    std::memcpy(into, archive.data() + at, n);
    return true;
  };
  const auto needs = tsvr::ReadSevenZipNeeds(read, archive.size(), memory);
  if (const auto* error = std::get_if<std::string>(&needs)) {
    Require(!error->empty(), "a refusal without a reason");
    Require(memory.held() == 0, "a refusal that keeps memory taken");
    return;
  }
  const size_t bytes = std::get<tsvr::SevenZipNeeds>(needs).bytes;
  Require(memory.held() == bytes, "needs other than what was taken");
  Require(bytes <= tsvr::InputMemory::kBound, "needs past the input's bound");
  memory.Give(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const tsvr::ArchiveLibrary* l = tsvr::LoadArchiveLibrary(error);
  Require(l != nullptr, "libarchive, zlib or liblzma cannot be loaded");
  Read(std::vector<uint8_t>(data, data + size));
  if (size < 2) return 0;
  const size_t packed = std::min<size_t>(size - 2, size_t(data[0] | data[1] << 8));
  Read(Wrapped(*l, data + 2, packed, data + 2 + packed, size - 2 - packed));
  return 0;
}
