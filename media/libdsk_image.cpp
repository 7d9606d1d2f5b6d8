// SPDX-License-Identifier: MIT
// The containers read by libdsk, from the program's side: the headers checked here,
// the rest decoded in a session of the decoder process; and the way back, a diskette
// encoded there into a nameless file of the program's.
#include "media/libdsk_image.h"

#include <algorithm>
#include <memory>

#include "media/decoder_client.h"
#include "media/imagedisk_file.h"
#include "media/private_files.h"

namespace tsvr {
namespace {

constexpr size_t kLargestContainer = 64u << 20;
constexpr int kMostCylinders = 86, kMostSectors = 63;

std::string NameOf(ImageKind kind) {
  switch (kind) {
    case ImageKind::ImageDisk: return "ImageDisk";
    case ImageKind::TeleDisk: return "TeleDisk";
    default: return "CopyQM";
  }
}

uint16_t Load16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// TeleDisk's CRC-16: polynomial A097h, from zero, most significant bit first.
uint16_t TeleDiskCrc(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint16_t(p[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0xA097 : crc << 1);
  }
  return crc;
}

// What is wrong with a TeleDisk file's header, or "". Its 12 bytes end with a CRC of
// the 10 before; bit 7 of the stepping byte says a comment block follows (in a file
// with advanced compression, "td", that block is compressed with the rest).
std::string TeleDiskHeader(const uint8_t* p, size_t size) {
  if (size < 12) return "it is truncated in its header";
  if (TeleDiskCrc(p, 10) != Load16(p + 10)) return "its header is not valid (its CRC does not match)";
  if (p[0] == 'T' && (p[7] & 0x80) && (size < 22 || size - 22 < Load16(p + 14)))
    return "it is truncated in its comment";
  return "";
}

// What is wrong with a CopyQM file's header, or "": 133 bytes that sum to zero, with
// the sector size at 03h, sectors per track at 10h, heads at 12h and the comment's
// length at 6Fh.
std::string CopyQmHeader(const uint8_t* p, size_t size) {
  if (size < 133) return "it is truncated in its header";
  unsigned sum = 0;
  for (size_t i = 0; i < 133; ++i) sum += p[i];
  if (sum % 256) return "its header is not valid (its checksum does not match)";
  const unsigned sectorBytes = Load16(p + 3);
  if (sectorBytes < 128 || sectorBytes > 8192 || (sectorBytes & (sectorBytes - 1)))
    return "its header gives a bad sector size (" + std::to_string(sectorBytes) + " bytes)";
  if (Load16(p + 0x10) == 0 || Load16(p + 0x10) > 255 || Load16(p + 0x12) == 0 || Load16(p + 0x12) > 255)
    return "its header gives a bad number of sectors or heads";
  if (size - 133 < Load16(p + 0x6F)) return "it is truncated in its comment";
  return "";
}

std::variant<LibdskImage, std::string> FromImageDisk(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  auto file = ImageDiskFile::Parse(std::move(bytes));
  if (auto* error = std::get_if<std::string>(&file)) return *error;
  const auto& imd = *std::get<std::shared_ptr<const ImageDiskFile>>(file);
  return LibdskImage{imd.Decode(), imd.recording()};
}

std::string FailureText(const std::string& name, const DecoderFailure& f) {
  switch (f.why) {
    case DecoderFailure::Refused:
      if (f.text.starts_with("no track holds")) return name + " file: " + f.text;
      return name + " file is damaged: " + f.text;
    case DecoderFailure::Died: return name + " file is damaged: libdsk failed on it";
    case DecoderFailure::Late: return name + " file is damaged: libdsk failed on it (it did not finish)";
    default: return name + " file cannot be decoded: " + f.text;
  }
}

bool PlausibleGeometry(const std::vector<int64_t>& n) {
  return n.size() == 5 && n[0] >= 1 && n[0] <= kMostCylinders && n[1] >= 1 && n[1] <= 2 && n[2] >= 1 &&
         n[2] <= kMostSectors && n[3] >= kRate500k && n[3] <= kRate1M && (n[4] == kMfm || n[4] == kFm);
}

// The container at `fd` (a TeleDisk or CopyQM file whose header was checked) decoded
// in a session.
std::variant<LibdskImage, std::string> DecodeInSession(int fd, ImageKind kind) {
  const std::string name = NameOf(kind);
  auto session = DecoderSession::Open({decoder::Kind::LibdskRead, {int64_t(kind)}, {}, {fd}});
  if (auto* failure = std::get_if<DecoderFailure>(&session)) return FailureText(name, *failure);
  DecoderSession& s = std::get<DecoderSession>(session);
  const std::vector<int64_t>& n = s.opened().numbers;
  if (!PlausibleGeometry(n)) return FailureText(name, {DecoderFailure::Died, ""});
  const Geometry geometry{int(n[0]), int(n[1]), int(n[2])};
  auto read = s.Read(0, uint32_t(geometry.Bytes() / 512));
  if (auto* failure = std::get_if<DecoderFailure>(&read)) return FailureText(name, *failure);
  DecodedSectors& sectors = std::get<DecodedSectors>(read);
  LibdskImage result;
  result.image.geometry = geometry;
  result.image.states = std::move(sectors.states);
  result.image.bytes = std::move(sectors.bytes);
  result.recording.dataRate = int(n[3]);
  result.recording.recordingMode = int(n[4]);
  result.recording.comment = s.opened().text;
  return result;
}

std::string HeaderError(const uint8_t* data, size_t size, ImageKind kind) {
  return kind == ImageKind::TeleDisk ? TeleDiskHeader(data, size) : CopyQmHeader(data, size);
}

}  // namespace

TrackRecording RecordingFor(const Geometry& geometry) {
  TrackRecording r;
  // 500 kbit/s for the high-density formats, 1 Mbit/s for 36 sectors, else 250 kbit/s.
  r.dataRate = geometry.sectorsPerTrack >= 36 ? kRate1M : geometry.sectorsPerTrack >= 15 ? kRate500k : kRate250k;
  r.recordingMode = kMfm;
  return r;
}

bool CanEncodeLibdsk(ImageKind kind) { return kind == ImageKind::ImageDisk || kind == ImageKind::CopyQM; }

std::variant<LibdskImage, std::string> DecodeLibdskImage(const uint8_t* data, size_t size, ImageKind kind) {
  if (kind != ImageKind::ImageDisk && kind != ImageKind::TeleDisk && kind != ImageKind::CopyQM)
    return std::string("not a libdsk container");
  if (kind == ImageKind::ImageDisk) return FromImageDisk(std::make_shared<const std::vector<uint8_t>>(data, data + size));
  if (std::string error = HeaderError(data, size, kind); !error.empty())
    return NameOf(kind) + " file is damaged: " + error;
  // libdsk reads only files: the bytes go into a nameless one of the program's own.
  UniqueFd copy = AnonymousFile("tsvr-container");
  if (!copy || !WriteWhole(copy.get(), data, size))
    return NameOf(kind) + " file cannot be decoded: no memory for a private copy";
  return DecodeInSession(copy.get(), kind);
}

std::variant<LibdskImage, std::string> DecodeLibdskFile(int fd, ImageKind kind) {
  if (kind != ImageKind::ImageDisk && kind != ImageKind::TeleDisk && kind != ImageKind::CopyQM)
    return std::string("not a libdsk container");
  auto bytes = ReadWhole(fd, kLargestContainer);
  if (!bytes) return NameOf(kind) + " file is too large for a diskette container, or cannot be read";
  if (kind == ImageKind::ImageDisk) return FromImageDisk(std::make_shared<const std::vector<uint8_t>>(std::move(*bytes)));
  if (std::string error = HeaderError(bytes->data(), bytes->size(), kind); !error.empty())
    return NameOf(kind) + " file is damaged: " + error;
  return DecodeInSession(fd, kind);
}

std::variant<std::vector<uint8_t>, std::string> EncodeLibdskImage(const SectorImage& image,
                                                                  const TrackRecording& recording, ImageKind kind) {
  if (!CanEncodeLibdsk(kind)) return NameOf(kind) + " files cannot be written";
  const Geometry& g = image.geometry;
  const size_t count = image.states.size();
  if (count * 512 != image.bytes.size() || count != g.Bytes() / 512) return std::string("the diskette is inconsistent");
  DecoderJob job{decoder::Kind::LibdskWrite,
                 {int64_t(kind), g.cylinders, g.heads, g.sectorsPerTrack, recording.dataRate, recording.recordingMode},
                 {},
                 {}};
  job.payload.reserve(count * 513 + recording.comment.size());
  for (SectorRead s : image.states) job.payload.push_back(uint8_t(s));
  job.payload.insert(job.payload.end(), image.bytes.begin(), image.bytes.end());
  job.payload.insert(job.payload.end(), recording.comment.begin(), recording.comment.end());
  UniqueFd out = AnonymousFile("tsvr-encoded");
  if (!out) return std::string("no memory for the new file");
  job.files = {out.get()};
  auto session = DecoderSession::Open(job);
  if (auto* failure = std::get_if<DecoderFailure>(&session)) {
    if (failure->why == DecoderFailure::Refused) return failure->text;
    if (failure->why == DecoderFailure::NoDecoder) return "cannot be encoded: " + failure->text;
    return std::string("libdsk failed to write it");
  }
  auto bytes = ReadWhole(out.get(), kLargestContainer);
  if (!bytes || bytes->empty()) return std::string("libdsk wrote no file");
  return std::move(*bytes);
}

}  // namespace tsvr
