// SPDX-License-Identifier: MIT
// Diskette access: the boot sector record, the formats, the geometry and the FATs.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "run/status.h"

namespace tsvr {

using Sector = std::array<uint8_t, 512>;

struct DiskState {
  Sector bootSector{};    // BootSector
  Sector repairBuffer{};  // RepairBuffer
  std::array<std::array<uint8_t, 51>, 4> standardFormats{};  // StandardFormats rows 1..4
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
  int IgnoreTransferErrors = 0;
};

}  // namespace tsvr
