// SPDX-License-Identifier: MIT
// Fuzz target: an EWF file of arbitrary bytes after its magic. Decoding gives a diskette
// of its geometry's size or an error naming the format; nothing crashes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "media/ewf_image.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "ewf image fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/tsvr-ewf-fuzz-" + std::to_string(getpid()) + ".E01";
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite("EVF\x09\x0d\x0a\xff\x00", 1, 8, f);
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto decoded = tsvr::DecodeEwfImage(path, std::nullopt);
  unlink(path.c_str());
  if (auto* error = std::get_if<std::string>(&decoded)) {
    Require(error->find("EWF") != std::string::npos, "an error that does not name the format");
    return 0;
  }
  const tsvr::SectorImage& image = std::get<tsvr::EwfImage>(decoded).image;
  Require(image.bytes.size() == image.geometry.Bytes(), "bytes and geometry disagree");
  Require(image.states.size() * 512 == image.bytes.size(), "a state missing for a sector");
  return 0;
}
