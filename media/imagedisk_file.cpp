// SPDX-License-Identifier: MIT
// The ImageDisk parser: one pass over the track headers, skipping the sector records by
// their type bytes, with the file's size checked before every field; a sector's record
// is looked up on its track only when the sector is read.
#include "media/imagedisk_file.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tsvr {
namespace {

constexpr int kMostCylinders = 86;  // beyond the 83 or so a drive's head can reach
constexpr int kMostSectors = 63;    // what INT 13h can address on a track
constexpr uint8_t kLastMode = 5;
constexpr uint8_t kLargestSizeCode = 6;  // 8192 bytes
constexpr uint8_t kLastRecordType = 8;
constexpr size_t kMostTracks = 2 * 256;

const char kDamaged[] = "ImageDisk file is damaged: ";

std::string TrackName(int cylinder, int head) { return std::to_string(cylinder) + "/" + std::to_string(head); }

std::string Truncated(int cylinder, int head) {
  return kDamaged + std::string("it is truncated in track ") + TrackName(cylinder, head);
}

// A sector a PC's BIOS reads: 512 bytes, numbered from 1.
bool PcSector(uint8_t sizeCode, uint8_t number) { return sizeCode == 2 && number >= 1 && number <= kMostSectors; }

// Whether the 16 bytes at `p` are eight compressed records: every other byte, from the
// first, a type 2, 4, 6 or 8 (no bit but 2, 4 and 8 set, and not zero).
bool EightCompressed(const uint8_t* p) {
  constexpr uint64_t kTypes = 0x00FF00FF00FF00FFull, kOtherBits = 0x00F100F100F100F1ull;
  constexpr uint64_t kPlus = 0x007F007F007F007Full, kHigh = 0x0080008000800080ull;
  uint64_t w[2];
  std::memcpy(w, p, 16);
  for (uint64_t word : w) {
    if constexpr (std::endian::native == std::endian::big) word >>= 8;
    const uint64_t types = word & kTypes;  // the even bytes
    if ((types & kOtherBits) || ((types + kPlus) & kHigh) != kHigh) return false;
  }
  return true;
}

// The highest of `count` sector numbers that a PC reads (1 to 63), or 0: sixteen at a
// time.
int HighestPcSector(const uint8_t* numbers, unsigned count) {
  using Bytes = uint8_t __attribute__((vector_size(16)));
  Bytes highest{};
  unsigned k = 0;
  for (; count - k >= 16; k += 16) {
    Bytes n;
    std::memcpy(&n, numbers + k, 16);
    n &= n <= kMostSectors;
    highest = highest > n ? highest : n;
  }
  int last = 0;
  for (unsigned i = 0; i < 16; ++i) last = std::max(last, int(highest[i]));
  for (; k < count; ++k) last = numbers[k] <= kMostSectors && numbers[k] > last ? numbers[k] : last;
  return last;
}

// ImageDisk's mode byte: 0 to 2 FM, 3 to 5 MFM, at 500, 300 and 250 kbit/s.
void RecordingOfMode(uint8_t mode, TrackRecording& r) {
  static constexpr int kRates[] = {kRate500k, kRate300k, kRate250k};
  r.dataRate = kRates[mode % 3];
  r.recordingMode = mode < 3 ? kFm : kMfm;
}

}  // namespace

std::variant<std::shared_ptr<const ImageDiskFile>, std::string> ImageDiskFile::Parse(
    std::shared_ptr<const std::vector<uint8_t>> bytes) {
  const uint8_t* p = bytes->data();
  const size_t size = bytes->size();
  if (size < 4 || std::memcmp(p, "IMD ", 4) != 0) return kDamaged + std::string("its header is not an ImageDisk header");
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(p, 0x1A, size));
  if (!end) return kDamaged + std::string("its header has no end (no 1Ah byte after the comment)");
  auto file = std::make_shared<ImageDiskFile>();
  // libdsk gives the text after the header's first line as the comment: so do we, so
  // that a diskette written back keeps the comment it had.
  if (const auto* line = static_cast<const uint8_t*>(std::memchr(p, '\n', size_t(end - p))))
    file->recording_.comment.assign(line + 1, end);
  std::vector<Track>& tracks = file->tracks_;
  tracks.reserve(size_t(kMostCylinders) * 2);
  for (size_t at = size_t(end - p) + 1; at < size;) {
    if (size - at < 5) {
      if (size - at >= 3) return Truncated(p[at + 1], p[at + 2] & 0x3F);
      return kDamaged + std::string("it is truncated after its last whole track");
    }
    Track t{p[at], p[at + 1], uint8_t(p[at + 2] & 0x3F), p[at + 4], p[at + 3], bool(p[at + 2] & 0x80),
            bool(p[at + 2] & 0x40), uint32_t(at + 5), 0};
    if (t.mode > kLastMode)
      return kDamaged + ("track " + TrackName(t.cylinder, t.head)) + " has a bad mode byte (" + std::to_string(t.mode) + ")";
    if (t.sizeCode > kLargestSizeCode)
      return kDamaged + ("track " + TrackName(t.cylinder, t.head)) + " has a bad sector size (code " +
             std::to_string(t.sizeCode) + ")";
    const size_t maps = size_t(t.count) * (1 + t.cylinderMap + t.headMap);
    if (size - t.numbers < maps) return Truncated(t.cylinder, t.head);
    at = t.numbers + maps;
    t.records = uint32_t(at);
    const size_t sectorBytes = size_t(128) << t.sizeCode;
    for (unsigned i = 0; i < t.count; ++i) {
      // Eight compressed records in a row (a formatted, unused diskette is mostly
      // such) are taken at once; each is its type byte and a fill byte.
      while (t.count - i >= 8 && size - at >= 16 && EightCompressed(p + at)) at += 16, i += 8;
      if (i == t.count) break;
      if (at >= size) return Truncated(t.cylinder, t.head);
      const uint8_t type = p[at];
      if (type > kLastRecordType)
        return kDamaged + ("track " + TrackName(t.cylinder, t.head)) + " has a bad sector record (type " +
               std::to_string(type) + ")";
      const size_t length = type == 0 ? 0 : type % 2 ? sectorBytes : 1;
      if (size - at - 1 < length) return Truncated(t.cylinder, t.head);
      at += 1 + length;
    }
    // Two heads of 256 cylinders is all a track header can name; more is no diskette.
    if (tracks.size() == kMostTracks) return kDamaged + std::string("it holds more tracks than any diskette");
    tracks.push_back(t);
  }
  if (tracks.empty()) return kDamaged + std::string("it holds no track");
  // The geometry; a track met twice counts once, the first one read.
  std::vector<int16_t>& byPlace = file->byPlace_;
  byPlace.assign(size_t(kMostCylinders) * 2, -1);
  int endingWith[kMostSectors + 1] = {};
  int cylinders = 0, heads = 1, sectors = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const Track& t = tracks[i];
    if (t.cylinder >= kMostCylinders || t.head > 1 || byPlace[size_t(t.cylinder * 2 + t.head)] >= 0) continue;
    byPlace[size_t(t.cylinder * 2 + t.head)] = int16_t(i);
    if (t.count == 0) continue;
    cylinders = std::max(cylinders, t.cylinder + 1);
    if (t.head == 1) heads = 2;
    // The highest sector number a PC reads on the track (none on a track of other sizes).
    const int last = t.sizeCode == 2 ? HighestPcSector(p + t.numbers, t.count) : 0;
    if (last) ++endingWith[last];
  }
  for (int n = 1; n <= kMostSectors; ++n)
    if (endingWith[n] && endingWith[n] >= endingWith[sectors]) sectors = n;
  if (sectors == 0) return std::string("ImageDisk file: no track holds a sector of 512 bytes: no PC diskette");
  file->geometry_ = Geometry{cylinders, heads, sectors};
  RecordingOfMode(tracks[size_t(byPlace[0] >= 0 ? byPlace[0] : 0)].mode, file->recording_);
  file->bytes_ = std::move(bytes);
  return std::shared_ptr<const ImageDiskFile>(std::move(file));
}

const uint8_t* ImageDiskFile::RecordOf(int cylinder, int head, int sector) const {
  const int16_t place = byPlace_[size_t(cylinder * 2 + head)];
  if (place < 0) return nullptr;
  const Track& t = tracks_[size_t(place)];
  const uint8_t* p = bytes_->data();
  const uint8_t* numbers = p + t.numbers;
  const uint8_t* cylinders = t.cylinderMap ? numbers + t.count : nullptr;
  const uint8_t* heads = t.headMap ? numbers + t.count * (1 + t.cylinderMap) : nullptr;
  for (unsigned i = 0; i < t.count; ++i) {
    // Of two equal IDs on a track, the first; one that names another place is not here.
    if (numbers[i] != sector || !PcSector(t.sizeCode, numbers[i]) || (cylinders ? cylinders[i] : t.cylinder) != cylinder ||
        (heads ? heads[i] : t.head) != head)
      continue;
    const size_t sectorBytes = size_t(128) << t.sizeCode;
    const uint8_t* record = p + t.records;
    for (unsigned k = 0; k < i; ++k) record += 1 + (*record == 0 ? 0 : *record % 2 ? sectorBytes : 1);
    return record;
  }
  return nullptr;
}

SectorRead ImageDiskFile::ReadSector(size_t index, uint8_t* out) const {
  const Geometry& g = geometry_;
  const size_t perCylinder = size_t(g.heads) * size_t(g.sectorsPerTrack);
  const uint8_t* record = index < size_t(g.cylinders) * perCylinder
                              ? RecordOf(int(index / perCylinder), int(index % perCylinder) / g.sectorsPerTrack,
                                         int(index % size_t(g.sectorsPerTrack)) + 1)
                              : nullptr;
  if (!record || *record == 0) {
    std::memset(out, 0, 512);
    return SectorRead::NotFound;
  }
  if (*record % 2) std::memcpy(out, record + 1, 512);
  else std::memset(out, record[1], 512);
  return *record >= 5 ? SectorRead::DataError : SectorRead::Good;
}

SectorImage ImageDiskFile::Decode() const {
  SectorImage image = SectorImage::Blank(geometry_);
  for (size_t s = 0; s < image.states.size(); ++s) image.states[s] = ReadSector(s, image.bytes.data() + s * 512);
  return image;
}

SectorRead ImageDiskMedium::ReadSectors(uint64_t offset, uint8_t* buffer, size_t bytes) {
  if (offset % 512 || offset + bytes > file_->geometry().Bytes()) return SectorRead::NotFound;
  // The controller stops at the first sector it cannot give; the buffer holds them all.
  SectorRead result = SectorRead::Good;
  uint8_t sector[512];
  for (size_t done = 0; done < bytes; done += 512) {
    const SectorRead got = file_->ReadSector(size_t((offset + done) / 512), sector);
    std::memcpy(buffer + done, sector, std::min<size_t>(512, bytes - done));
    if (result == SectorRead::Good) result = got;
  }
  return result;
}

}  // namespace tsvr
