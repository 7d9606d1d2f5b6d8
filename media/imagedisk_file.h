// SPDX-License-Identifier: MIT
// ImageDisk files read by this program itself: the header, the comment and the track
// headers are parsed when the file is opened, and a sector's data is taken from the
// file only when that sector is read. Every field is checked against the file's size
// and the format's bounds before it is used; the errors say what is wrong.
//
// The layout of an ImageDisk file: "IMD v.vv: date time", a comment ended by 1Ah, then
// per track a mode byte (data rate and FM/MFM), its cylinder, its head (bit 7: a
// cylinder map follows, bit 6: a head map), its number of sectors and their size code
// (128 << code), the sector numbers, the optional maps, and one record per sector: a
// type byte (0 no data; odd: the sector's bytes follow; even: one fill byte follows;
// 3 and 4 deleted data, 5 to 8 read with a data error).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "media/libdsk_image.h"
#include "media/medium.h"
#include "media/sector_image.h"

namespace tsvr {

class ImageDiskFile {
 public:
  // Parses a whole ImageDisk file. Gives the file, or the error ("ImageDisk file is
  // damaged: it is truncated in track 3/1", ...). The geometry comes from the sector
  // IDs of the tracks, as for every container: as many cylinders as have a track, two
  // heads when any track of head 1 exists, and the sectors per track that most tracks
  // end with; IDs that are not 512 bytes and numbered 1 to 63 are left out.
  static std::variant<std::shared_ptr<const ImageDiskFile>, std::string> Parse(
      std::shared_ptr<const std::vector<uint8_t>> bytes);

  const Geometry& geometry() const { return geometry_; }
  // The first track's data rate and recording mode, and the comment (the header's
  // text after its first line).
  const TrackRecording& recording() const { return recording_; }
  // Logical sector `index` (CHS order) into `out` (512 bytes): its bytes, a fill, or
  // zeros when the file has no data for it; and how it reads.
  SectorRead ReadSector(size_t index, uint8_t* out) const;

  // The whole diskette, sector by sector.
  SectorImage Decode() const;

 private:
  // One track's header: where its maps and its records are in the file.
  struct Track {
    uint8_t mode, cylinder, head, sizeCode, count;
    bool cylinderMap, headMap;
    uint32_t numbers;  // the offset of its sector numbers (then its maps)
    uint32_t records;  // the offset of its first record
  };
  // The record of logical sector (cylinder, head, sector) on its track, or null.
  const uint8_t* RecordOf(int cylinder, int head, int sector) const;

  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  Geometry geometry_;
  TrackRecording recording_;
  std::vector<Track> tracks_;
  std::vector<int16_t> byPlace_;  // per cylinder * 2 + head, the track there, or -1
};

// A parsed ImageDisk file as a write-protected diskette, read on demand.
class ImageDiskMedium : public DisketteMedium {
 public:
  explicit ImageDiskMedium(std::shared_ptr<const ImageDiskFile> file) : file_(std::move(file)) {}
  const Geometry& geometry() const override { return file_->geometry(); }
  bool writeProtected() const override { return true; }
  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t bytes) override {
    return ReadSectors(offset, buffer, bytes) == SectorRead::Good;
  }
  bool WriteAt(uint64_t, const uint8_t*, size_t) override { return false; }
  SectorRead ReadSectors(uint64_t offset, uint8_t* buffer, size_t bytes) override;

 private:
  std::shared_ptr<const ImageDiskFile> file_;
};

}  // namespace tsvr
