// SPDX-License-Identifier: MIT
// What the HTML page draws of one diskette beyond its report: the layout of its
// sectors, the clusters marked bad, where the original and the guard file lie, the boot
// sector's bytes, and the lines the disinfector prints about it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "run/run.h"
#include "platform/diskette_drives.h"
#include "triage/report/image_report.h"

namespace tsvr {

// One piece of console text in the disinfector's colours.
struct ConsoleRun {
  int color = color::kWhite;
  std::string text;
  bool endsLine = false;
};

struct ImageDetail {
  // The image file's geometry: the map has one cell per sector of it.
  int cylinders = 0, heads = 0, sectorsPerTrack = 0;

  // The layout the triage used (the parameter block in use after classification);
  // without one, only the boot sector is told apart.
  bool layoutKnown = false;
  int sectorsPerFat = 0, rootDirStart = 0, dataStart = 0, sectorsPerCluster = 0;
  int clusterCount = 0;  // data clusters 2 to clusterCount + 1
  int fsSectors = 0;     // the sectors the parameter block counts

  std::vector<uint32_t> badClusters;  // marked FF7h in FAT copy 1, ascending
  std::vector<int> guardSectors;      // the guard file's logical sectors
  int originalSector = -1;            // the image sector holding the original
  int relocatedSector = -1;           // the first infected copy the search met

  bool bootRead = false;
  Sector bootSector{};                // as it lies on the image

  // The flag report and search outcome, exactly as the disinfector prints them.
  std::vector<ConsoleRun> transcript;
};

// Whether the page calls an image damaged: unreadable sectors, or a boot sector that is
// not standard or FATs in doubt, unless the sector is known boot code on a diskette of
// no recognised format (a loader such as memtest86+'s, which carries no parameter block).
bool LooksDamaged(const ImageReport& report);

// Whether an image gets a card on the page: infected or suspicious, damaged, or
// carrying the boot guard (its loader, with its guard file or without).
bool WantsCard(const ImageReport& report);

// Reads what the card draws through the image's own read-only medium, after the
// triage has run on `run` (its geometry, class and FAT layout). Reads only, prints
// nothing.
std::shared_ptr<const ImageDetail> DescribeImage(DisketteMedium& medium, const Run& run,
                                                 ImageReport& report);

// The disinfector's lines for an infected image: the flag report, "Searching for
// original boot sector.", the search's stop for too many bad sectors, and its outcome.
std::vector<ConsoleRun> SearchTranscript(const ImageReport& report);

}  // namespace tsvr
