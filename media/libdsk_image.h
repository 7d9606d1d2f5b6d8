// SPDX-License-Identifier: MIT
// ImageDisk, TeleDisk and CopyQM files: read into sectors and their states, and written.
//
// ImageDisk files are read by this program's own parser (media/imagedisk_file.h);
// TeleDisk and CopyQM files by libdsk, which runs only in the decoder process and its
// sandbox (media/decoder_client.h); ImageDisk and CopyQM files are written by libdsk
// there too, into a file of the program's own that it hands over. libdsk is never given
// a name of the user's: it rewrites a whole image in place when it closes it, with no
// temporary file and no fsync, and stamps a new date in the header.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "media/sector_image.h"
#include "media/sniff.h"

namespace tsvr {

// Data rates and recording modes, numbered as libdsk numbers them.
constexpr int kRate500k = 0, kRate300k = 1, kRate250k = 2, kRate1M = 3;
constexpr int kMfm = 0, kFm = 1;

// How the tracks were recorded, kept to write the image back the same way.
struct TrackRecording {
  int dataRate = kRate500k;
  int recordingMode = kMfm;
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
// as the container keeps it (a data error, or not found when it has no ID). The error
// names the format and says what is wrong where it can be known (truncated, a bad
// header, a bad sector size), never a stale system error.
std::variant<LibdskImage, std::string> DecodeLibdskImage(const uint8_t* data, size_t size, ImageKind kind);

// The same for a container file the caller holds open (`fd`, read from its start).
std::variant<LibdskImage, std::string> DecodeLibdskFile(int fd, ImageKind kind);

// The bytes of `image` as a new ImageDisk or CopyQM file. Sectors left out stay left
// out (a CopyQM file, which cannot leave one out, is refused for such a diskette).
std::variant<std::vector<uint8_t>, std::string> EncodeLibdskImage(const SectorImage& image,
                                                                  const TrackRecording& recording, ImageKind kind);

// The recording of a PC diskette of `geometry`: the data rate of its drive type.
TrackRecording RecordingFor(const Geometry& geometry);

// Whether libdsk can write the kind back (its TeleDisk driver reads only).
bool CanEncodeLibdsk(ImageKind kind);

}  // namespace tsvr
