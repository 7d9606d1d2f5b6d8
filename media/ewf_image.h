// SPDX-License-Identifier: MIT
// Forensic EWF images (.E01 and its further segments), decoded by libewf in the
// decoder process and its sandbox.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "media/hard_disk_image.h"
#include "media/raw_geometry.h"
#include "media/sector_image.h"

namespace tsvr {

struct EwfImage {
  SectorImage image;
  bool sizeMismatch = false;
};

// What an EWF image holds: a diskette, read whole; a hard disk (its sector 0 a partition
// table that fits its media, WhyNoHardDisk), read a range at a time as long as the
// object lives; or the error naming the format and what failed.
using EwfContents = std::variant<EwfImage, std::unique_ptr<HardDiskImage>, std::string>;

// The image at `path` (DecodeEwfImage's segments), or the one segment in memory.
EwfContents OpenEwfImage(const std::string& path, std::optional<Geometry> geometry);
EwfContents OpenEwfSegment(const uint8_t* data, size_t size, std::optional<Geometry> geometry);

// Reads the whole diskette of the EWF image at `path`. Its further segments are the
// files beside it named as EWF names them (NAME.E02, .E03, ... .E99, .EAA, ...; the
// same for .Ex01, .L01, .s01), opened here and handed to the decoder; a file of the
// program's own (a "/proc/self/fd/N" name, a private copy) is one segment alone.
// Sectors the imager could not read, and chunks whose checksum fails, read as data
// errors. `geometry` overrides the one of the media size. A hard disk is an error here.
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
