// SPDX-License-Identifier: MIT
// Diskette access: the boot sector record, the formats, the geometry and the FATs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/floppy_geometry.h"
#include "run/status.h"

namespace tsvr {

using Sector = std::array<uint8_t, 512>;

// The rows of StandardFormats: the four formats probed by their FAT copies, then the
// ones known by the shape of the medium alone.
constexpr int kStandardFormatRows = 9;

struct DiskState {
  Sector bootSector{};    // BootSector
  Sector repairBuffer{};  // RepairBuffer
  std::array<std::array<uint8_t, 51>, kStandardFormatRows> standardFormats{};  // rows 1..9
  std::optional<Geometry> medium;  // the diskette's shape as the drive reports it, if it can
  int diskClass = 0;        // DiskClass, one of disk_class
  int32_t rootDirStart = 0; // RootDirStart
  int32_t dataStart = 0;    // DataStart
  int16_t clusterCount = 0; // ClusterCount
  Sector sectorBuffer{};    // SectorBuffer, shared by the probes and the search
  std::array<uint8_t, 516> scanBuffer{};  // ScanBuffer: the sector and four zero bytes
  std::vector<uint8_t> fat1, fat2;        // the two FatCopy arrays

  int DiskErrorReported = 0;
  int FatsMayBeDamaged = 0;
  int SystemAreasCorrupted = 0;
  int DiskChangeQuiet = 0;
  // Set by the classification: a standard diskette whose boot sector has no parameter
  // block (DOS 1.x wrote none; the format is the FAT's), and a blank one (no boot
  // sector and no FAT at all).
  int NoParameterBlock = 0;
  int BlankDiskette = 0;
  int IgnoreTransferErrors = 0;
};

}  // namespace tsvr
