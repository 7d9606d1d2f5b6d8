// SPDX-License-Identifier: MIT
// Forensic EWF images (.E01 and its further segments), decoded by libewf in the
// decoder process and its sandbox.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "media/raw_geometry.h"
#include "media/sector_image.h"

namespace tsvr {

struct EwfImage {
  SectorImage image;
  bool sizeMismatch = false;
};

// Reads the whole diskette of the EWF image at `path`. Its further segments are the
// files beside it named as EWF names them (NAME.E02, .E03, ... .E99, .EAA, ...; the
// same for .Ex01, .L01, .s01), opened here and handed to the decoder; a file of the
// program's own (a "/proc/self/fd/N" name, a private copy) is one segment alone.
// Sectors the imager could not read, and chunks whose checksum fails, read as data
// errors. `geometry` overrides the one of the media size.
std::variant<EwfImage, std::string> DecodeEwfImage(const std::string& path, std::optional<Geometry> geometry);

// One segment in memory (a member of an archive): that segment alone, whatever other
// files lie anywhere.
std::variant<EwfImage, std::string> DecodeEwfSegment(const uint8_t* data, size_t size,
                                                     std::optional<Geometry> geometry);

// The names of the segments after the first, `first` being NAME.E01 (or .e01, .Ex01,
// .L01, .s01): NAME.E02 ... .E99, then .EAA to .EZZ, .FAA, ... as EWF numbers them.
// Empty for any other name. `count` names at most.
std::vector<std::string> FurtherSegmentNames(const std::string& first, size_t count);

}  // namespace tsvr
