// SPDX-License-Identifier: MIT
// The ImageDisk parser: one pass over the track headers, skipping the sector records by
// their type bytes, with the file's size checked before every field.
#include "media/imagedisk_file.h"

#include <algorithm>
#include <cstring>

namespace tsvr {
namespace {

constexpr int kMostCylinders = 86;  // beyond the 83 or so a drive's head can reach
constexpr int kMostSectors = 63;    // what INT 13h can address on a track
constexpr uint8_t kLastMode = 5;
constexpr uint8_t kLargestSizeCode = 6;  // 8192 bytes
constexpr uint8_t kLastRecordType = 8;

const std::string kDamaged = "ImageDisk file is damaged: ";

// One track's header and where its records begin in the parser's list.
struct Track {
  uint8_t mode, cylinder, head, sizeCode;
  const uint8_t *numbers, *cylinders, *heads;  // the maps (cylinders and heads may be null)
  uint32_t firstRecord, count;
};

std::string TrackName(int cylinder, int head) { return std::to_string(cylinder) + "/" + std::to_string(head); }

// Reads the tracks after the comment; gives "" or what is wrong.
class Parser {
 public:
  Parser(const uint8_t* data, size_t size) : p_(data), size_(size) {}

  std::string Tracks(size_t at, std::vector<Track>& tracks, std::vector<uint32_t>& recordAt,
                     std::vector<uint8_t>& recordType) {
    while (at < size_) {
      if (size_ - at < 5) return Cut(at);
      Track t{p_[at], p_[at + 1], uint8_t(p_[at + 2] & 0x3F), p_[at + 4], nullptr, nullptr, nullptr,
              uint32_t(recordAt.size()), p_[at + 3]};
      const bool cylinderMap = p_[at + 2] & 0x80, headMap = p_[at + 2] & 0x40;
      const std::string name = TrackName(t.cylinder, t.head);
      if (t.mode > kLastMode) return kDamaged + "track " + name + " has a bad mode byte (" + std::to_string(t.mode) + ")";
      if (t.sizeCode > kLargestSizeCode)
        return kDamaged + "track " + name + " has a bad sector size (code " + std::to_string(t.sizeCode) + ")";
      at += 5;
      const size_t maps = size_t(t.count) * (1 + cylinderMap + headMap);
      if (size_ - at < maps) return kDamaged + "it is truncated in track " + name;
      t.numbers = p_ + at;
      if (cylinderMap) t.cylinders = p_ + at + t.count;
      if (headMap) t.heads = p_ + at + t.count * (1 + cylinderMap);
      at += maps;
      const size_t sectorBytes = size_t(128) << t.sizeCode;
      for (uint32_t i = 0; i < t.count; ++i) {
        if (at >= size_) return kDamaged + "it is truncated in track " + name;
        const uint8_t type = p_[at];
        if (type > kLastRecordType)
          return kDamaged + "track " + name + " has a bad sector record (type " + std::to_string(type) + ")";
        const size_t length = type == 0 ? 0 : type % 2 ? sectorBytes : 1;
        if (size_ - at - 1 < length) return kDamaged + "it is truncated in track " + name;
        recordAt.push_back(uint32_t(at));
        recordType.push_back(type);
        at += 1 + length;
      }
      tracks.push_back(t);
    }
    return "";
  }

 private:
  std::string Cut(size_t at) {
    if (size_ - at >= 3) return kDamaged + "it is truncated in track " + TrackName(p_[at + 1], p_[at + 2] & 0x3F);
    return kDamaged + "it is truncated after its last whole track";
  }
  const uint8_t* p_;
  size_t size_;
};

// A sector a PC's BIOS reads: 512 bytes, numbered from 1.
bool PcSector(const Track& t, uint8_t number) { return t.sizeCode == 2 && number >= 1 && number <= kMostSectors; }

uint8_t IdCylinder(const Track& t, uint32_t i) { return t.cylinders ? t.cylinders[i] : t.cylinder; }
uint8_t IdHead(const Track& t, uint32_t i) { return t.heads ? t.heads[i] : t.head; }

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
  if (size < 4 || std::memcmp(p, "IMD ", 4) != 0) return kDamaged + "its header is not an ImageDisk header";
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(p, 0x1A, size));
  if (!end) return kDamaged + "its header has no end (no 1Ah byte after the comment)";
  auto file = std::make_shared<ImageDiskFile>();
  // libdsk gives the text after the header's first line as the comment: so do we, so
  // that a diskette written back keeps the comment it had.
  const uint8_t* line = static_cast<const uint8_t*>(std::memchr(p, '\n', size_t(end - p)));
  if (line) file->recording_.comment.assign(line + 1, end);
  std::vector<Track> tracks;
  std::vector<uint32_t> recordAt;
  std::vector<uint8_t> recordType;
  if (std::string error = Parser(p, size).Tracks(size_t(end - p) + 1, tracks, recordAt, recordType); !error.empty())
    return error;
  if (tracks.empty()) return kDamaged + "it holds no track";
  file->records_.reserve(recordAt.size());
  for (size_t i = 0; i < recordAt.size(); ++i) file->records_.push_back({recordAt[i], recordType[i]});
  // A track met twice counts once: the first one read.
  std::vector<const Track*> byPlace(size_t(kMostCylinders) * 2, nullptr);
  std::vector<int> endingWith(kMostSectors + 1, 0);
  int cylinders = 0, heads = 1, sectors = 0;
  for (const Track& t : tracks) {
    if (t.cylinder >= kMostCylinders || t.head > 1 || byPlace[size_t(t.cylinder * 2 + t.head)]) continue;
    byPlace[size_t(t.cylinder * 2 + t.head)] = &t;
    if (t.count == 0) continue;
    cylinders = std::max(cylinders, t.cylinder + 1);
    if (t.head == 1) heads = 2;
    int last = 0;
    for (uint32_t i = 0; i < t.count; ++i)
      if (PcSector(t, t.numbers[i])) last = std::max(last, int(t.numbers[i]));
    if (last) ++endingWith[size_t(last)];
  }
  for (int n = 1; n <= kMostSectors; ++n)
    if (endingWith[size_t(n)] && endingWith[size_t(n)] >= endingWith[size_t(sectors)]) sectors = n;
  if (sectors == 0) return std::string("ImageDisk file: no track holds a sector of 512 bytes: no PC diskette");
  file->geometry_ = Geometry{cylinders, heads, sectors};
  const Track* first = byPlace[0] ? byPlace[0] : &tracks.front();
  RecordingOfMode(first->mode, file->recording_);
  file->sectorRecord_.assign(size_t(cylinders * heads * sectors), -1);
  for (int c = 0; c < cylinders; ++c)
    for (int h = 0; h < heads; ++h) {
      const Track* t = byPlace[size_t(c * 2 + h)];
      for (uint32_t i = 0; t && i < t->count; ++i) {
        const uint8_t s = t->numbers[i];
        if (IdCylinder(*t, i) != c || IdHead(*t, i) != h || !PcSector(*t, s) || s > sectors) continue;
        int32_t& slot = file->sectorRecord_[size_t((c * heads + h) * sectors + s - 1)];
        if (slot < 0) slot = int32_t(t->firstRecord + i);  // of two equal IDs, the first
      }
    }
  file->bytes_ = std::move(bytes);
  return std::shared_ptr<const ImageDiskFile>(std::move(file));
}

SectorRead ImageDiskFile::ReadSector(size_t index, uint8_t* out) const {
  const int32_t r = index < sectorRecord_.size() ? sectorRecord_[index] : -1;
  if (r < 0 || records_[size_t(r)].type == 0) {
    std::memset(out, 0, 512);
    return SectorRead::NotFound;
  }
  const Record& record = records_[size_t(r)];
  const uint8_t* data = bytes_->data() + record.at + 1;
  if (record.type % 2) std::memcpy(out, data, 512);
  else std::memset(out, *data, 512);
  return record.type >= 5 ? SectorRead::DataError : SectorRead::Good;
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
