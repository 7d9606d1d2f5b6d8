// SPDX-License-Identifier: MIT
// Forensic EWF images (.E01 and its further segments), decoded through libewf.
#pragma once

#include <optional>
#include <string>

#include "media/raw_geometry.h"
#include "media/sector_image.h"

namespace tsvr {

struct EwfImage {
  SectorImage image;
  bool sizeMismatch = false;
};

// Reads the whole diskette of the EWF image at `path` (its other segments are found
// beside it). Sectors the imager could not read, and chunks whose checksum fails, read
// as data errors. `geometry` overrides the one of the media size.
std::variant<EwfImage, std::string> DecodeEwfImage(const std::string& path,
                                                   std::optional<Geometry> geometry);

}  // namespace tsvr
