// SPDX-License-Identifier: MIT
// Fuzz target: an ImageDisk, TeleDisk or CopyQM file of arbitrary bytes. The input's first
// byte picks the format, whose magic goes before the rest. Decoding ends in a diskette
// whose every sector reads within its geometry, or in an error that names the format;
// never in a crash, whatever libdsk does with the bytes: TeleDisk and CopyQM go to the
// decoder program beside this one (tools/fuzz.sh builds it with the sanitizers too),
// whose reports of what it met in libdsk reach this target's log.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/decoder_client.h"
#include "media/libdsk_image.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "libdsk container fuzz: %s\n", what);
  std::abort();
}

// The checks of a header the program makes before libdsk sees a file, passed: a
// TeleDisk header's CRC (polynomial A097h over its first 10 bytes), a CopyQM header's
// checksum (its 133 bytes sum to zero). Without this, few inputs would reach libdsk.
void PassHeaderChecks(std::vector<uint8_t>& file, tsvr::ImageKind kind) {
  if (kind == tsvr::ImageKind::TeleDisk && file.size() >= 12) {
    uint16_t crc = 0;
    for (size_t i = 0; i < 10; ++i) {
      crc ^= uint16_t(file[i] << 8);
      for (int bit = 0; bit < 8; ++bit) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0xA097 : crc << 1);
    }
    file[10] = uint8_t(crc), file[11] = uint8_t(crc >> 8);
  }
  if (kind == tsvr::ImageKind::CopyQM && file.size() >= 133) {
    unsigned sum = 0;
    for (size_t i = 0; i < 132; ++i) sum += file[i];
    file[132] = uint8_t(-sum);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tsvr::ImageKind;
  if (size < 1) return 0;
  static const bool reported = (tsvr::KeepDecoderStandardError(true), true);
  (void)reported;
  static const struct {
    ImageKind kind;
    std::string magic, name;
  } kFormats[] = {{ImageKind::ImageDisk, "IMD ", "ImageDisk"},
                  {ImageKind::TeleDisk, std::string("TD\0", 3), "TeleDisk"},
                  {ImageKind::TeleDisk, std::string("td\0", 3), "TeleDisk"},
                  {ImageKind::CopyQM, "CQ\x14", "CopyQM"}};
  const auto& format = kFormats[data[0] % 4];
  std::vector<uint8_t> file(format.magic.begin(), format.magic.end());
  file.insert(file.end(), data + 1, data + size);
  PassHeaderChecks(file, format.kind);
  auto decoded = tsvr::DecodeLibdskImage(file.data(), file.size(), format.kind);
  if (auto* error = std::get_if<std::string>(&decoded)) {
    Require(error->find(format.name) != std::string::npos, "an error that does not name the format");
    return 0;
  }
  const tsvr::SectorImage& image = std::get<tsvr::LibdskImage>(decoded).image;
  Require(image.bytes.size() == image.geometry.Bytes(), "bytes and geometry disagree");
  Require(image.states.size() * 512 == image.bytes.size(), "a state missing for a sector");
  tsvr::SectorImageMedium medium(image, true);
  std::vector<uint8_t> sector(512);
  for (uint64_t at = 0; at < image.geometry.Bytes(); at += 512) medium.ReadSectors(at, sector.data(), 512);
  Require(medium.ReadSectors(image.geometry.Bytes(), sector.data(), 512) == tsvr::SectorRead::NotFound,
          "a sector beyond the diskette");
  return 0;
}
