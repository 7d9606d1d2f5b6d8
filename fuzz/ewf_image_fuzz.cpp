// SPDX-License-Identifier: MIT
// Fuzz target: an EWF segment of arbitrary bytes after its magic, decoded as the member
// of an archive is, by libewf in the decoder program beside this one. Decoding gives a
// diskette of its geometry's size or an error naming the format; nothing crashes here.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/decoder_client.h"
#include "media/ewf_image.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "ewf image fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool reported = (tsvr::KeepDecoderStandardError(true), true);
  (void)reported;
  std::vector<uint8_t> file{'E', 'V', 'F', 0x09, 0x0d, 0x0a, 0xff, 0x00};
  file.insert(file.end(), data, data + size);
  auto decoded = tsvr::DecodeEwfSegment(file.data(), file.size(), std::nullopt);
  if (auto* error = std::get_if<std::string>(&decoded)) {
    Require(error->find("EWF") != std::string::npos, "an error that does not name the format");
    Require(error->find("cannot be decoded") == std::string::npos, "no decoder process");
    return 0;
  }
  const tsvr::SectorImage& image = std::get<tsvr::EwfImage>(decoded).image;
  Require(image.bytes.size() == image.geometry.Bytes(), "bytes and geometry disagree");
  Require(image.states.size() * 512 == image.bytes.size(), "a state missing for a sector");
  return 0;
}
