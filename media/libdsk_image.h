// SPDX-License-Identifier: MIT
// ImageDisk, TeleDisk and CopyQM files, decoded and written through libdsk.
//
// libdsk is never pointed at the user's file: it rewrites a whole image in place when it
// closes it, with no temporary file and no fsync, and stamps a new date in the header.
// Reading goes through a private copy; writing makes a new file that the caller renames.
#pragma once

#include <string>

#include "media/sector_image.h"
#include "media/sniff.h"

namespace tsvr {

// How the tracks were recorded, kept to write the image back the same way.
struct TrackRecording {
  int dataRate = 0;  // libdsk's rate code
  int recordingMode = 0;
  int readWriteGap = 0x2A;
  int formatGap = 0x52;
  std::string comment;
};

struct LibdskImage {
  SectorImage image;
  TrackRecording recording;
};

// Decodes `size` bytes of a container of `kind` (ImageDisk, TeleDisk or CopyQM). The
// geometry comes from the sector IDs of the container's own tracks; each sector reads
// as the container keeps it (a data error, or not found when it has no ID).
std::variant<LibdskImage, std::string> DecodeLibdskImage(const uint8_t* data, size_t size,
                                                         ImageKind kind);

// Writes `image` as a new ImageDisk or CopyQM file at `path` (which must not be the
// user's file: the caller renames it into place). Sectors left out stay left out.
// Gives an error text, or "" when written.
std::string EncodeLibdskImage(const SectorImage& image, const TrackRecording& recording,
                              ImageKind kind, const std::string& path);

// The recording of a PC diskette of `geometry`: the data rate of its drive type.
TrackRecording RecordingFor(const Geometry& geometry);

// Whether libdsk can write the kind back (its TeleDisk driver reads only).
bool CanEncodeLibdsk(ImageKind kind);

}  // namespace tsvr
