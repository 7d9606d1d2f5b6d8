// SPDX-License-Identifier: MIT
// Standard formats and the classification of the boot sector.
#include "disk/boot_sector.h"

#include <cmath>
#include <cstring>

#include "disk/transfer.h"
#include "platform/bios_status.h"

namespace tsvr {
namespace {

struct FormatRow {
  uint8_t sectorsPerCluster;
  int16_t rootEntries, totalSectors;
  uint8_t mediaDescriptor;
  int16_t sectorsPerFat, sectorsPerTrack;
};

constexpr FormatRow kFormats[4] = {
    {2, 112, 720, 0xFD, 2, 9},     // 1: 360 KB
    {2, 112, 1440, 0xF9, 3, 9},    // 2: 720 KB
    {1, 224, 2400, 0xF9, 7, 15},   // 3: 1.2 MB
    {1, 224, 2880, 0xF0, 9, 18},   // 4: 1.44 MB
};

// Offsets inside a ParameterBlock row (it starts at boot sector offset 11).
constexpr int Pb(int bootSectorOffset) { return bootSectorOffset - bs::kParameterBlock; }

std::array<uint8_t, 51> BuildRow(const FormatRow& f) {
  std::array<uint8_t, 51> row{};
  Write16(&row[Pb(bs::kBytesPerSector)], 512);
  Write16(&row[Pb(bs::kReservedSectors)], 1);
  row[Pb(bs::kFatCount)] = 2;
  Write16(&row[Pb(bs::kHeadCount)], 2);
  row[Pb(bs::kExtendedSignature)] = 0x29;
  std::memcpy(&row[Pb(bs::kFileSystemType)], kFat12Type.data(), 8);
  // A diskette without a label says so in the words DOS uses; eleven zero bytes are no
  // label at all, and file system checkers refuse the boot sector for them.
  std::memcpy(&row[Pb(bs::kVolumeLabel)], kNoLabel.data(), 11);
  row[Pb(bs::kSectorsPerCluster)] = f.sectorsPerCluster;
  Write16(&row[Pb(bs::kRootEntries)], uint16_t(f.rootEntries));
  Write16(&row[Pb(bs::kTotalSectors)], uint16_t(f.totalSectors));
  row[Pb(bs::kMediaDescriptor)] = f.mediaDescriptor;
  Write16(&row[Pb(bs::kSectorsPerFat)], uint16_t(f.sectorsPerFat));
  Write16(&row[Pb(bs::kSectorsPerTrack)], uint16_t(f.sectorsPerTrack));
  return row;
}

void UseRow(Run& run, int row) {
  std::memcpy(&run.disk.repairBuffer[bs::kParameterBlock], run.disk.standardFormats[row - 1].data(),
              bs::kParameterBlockSize);
}

// Reads one sector of track 0 into SectorBuffer and gives its first byte.
int FirstByteOf(Run& run, Chs chs) {
  TransferSectors(run, chs, run.disk.sectorBuffer.data(), TransferMode::Read);
  return run.disk.sectorBuffer[0];
}

int RowOfMediaByte(int media) {
  switch (media) {
    case 0xFD: return 1;
    case 0xF9: return 2;
    case 0xF0: return 4;
    default: return 0;
  }
}

// The rows probed in turn when FAT copy 1 gave no known media byte.
bool ProbeRows(Run& run) {
  for (int row = 1; row <= 4; ++row) {
    UseRow(run, row);
    const FormatRow& f = kFormats[row - 1];
    if (FirstByteOf(run, LogicalToChs(run, f.sectorsPerFat + 1)) == f.mediaDescriptor) {
      UseRow(run, row);
      return true;
    }
  }
  return false;
}

void RecogniseFormat(Run& run) {
  DiskState& d = run.disk;
  UseRow(run, 4);
  CopyParameterBlock(d.repairBuffer, d.bootSector);
  const int media = FirstByteOf(run, Chs{0, 0, 2});
  const int row = RowOfMediaByte(media);
  if (row) UseRow(run, row);
  const int copy2 = FirstByteOf(run, Chs{0, 0, SectorsPerFat(d.repairBuffer) + 2});
  bool matched = row != 0;
  if (media == 0xF9 && copy2 != 0xF9) {
    // Not a 720 KB layout: a 1.2 MB diskette keeps FAT copy 2 at sector 9.
    if (FirstByteOf(run, Chs{0, 0, 9}) == 0xF9) UseRow(run, 3);
  } else if (!matched) {
    matched = ProbeRows(run);
    if (matched)
      d.FatsMayBeDamaged = 1;
    else
      d.SystemAreasCorrupted = 1;
  }
  if (!matched) return;
  ComputeGeometry(run, d.repairBuffer);
  std::memcpy(&d.bootSector[bs::kSectorsPerTrack], &d.repairBuffer[bs::kSectorsPerTrack], 2);
}

bool RetriesFirstRead(int status) {
  return status == bios::kDiskChanged || status == bios::kTimedOut || status == bios::kNotReady;
}

}  // namespace

void CopyParameterBlock(std::span<const uint8_t> from, std::span<uint8_t> to) {
  std::memcpy(&to[bs::kParameterBlock], &from[bs::kParameterBlock], bs::kParameterBlockSize);
}

void InitStandardFormats(Run& run, std::span<const uint8_t, 512> genericImage) {
  for (int row = 0; row < 4; ++row) run.disk.standardFormats[row] = BuildRow(kFormats[row]);
  std::memcpy(run.disk.repairBuffer.data(), genericImage.data(), 512);
}

int IsStandardBootSector(Sector& s) {
  int diskClass = disk_class::kBadParameters;
  if (BootSignature(s) == kBootSignatureValue && BytesPerSector(s) == 512 &&
      ReservedSectors(s) == 1 && SectorsPerTrack(s) < 22 && FatCount(s) == 2)
    diskClass = disk_class::kStandard;
  if (BootSignature(s) != kBootSignatureValue) diskClass = disk_class::kNoSignature;
  Write16(&s[bs::kHeadCount], 2);
  return diskClass;
}

void ComputeGeometry(Run& run, const Sector& from) {
  DiskState& d = run.disk;
  d.rootDirStart = int32_t(SectorsPerFat(from)) * 2 + 1;
  // Floating point, rounded to the nearest integer with a half going to the even one
  // (the default rounding of nearbyint).
  d.dataStart = int32_t(std::nearbyint(double(d.rootDirStart) + RootEntries(from) / 16.0));
  const int perCluster = SectorsPerCluster(from);
  // No clusters at all rather than a division by zero.
  if (perCluster == 0) {
    d.clusterCount = 0;
    return;
  }
  double clusters = std::nearbyint(double(TotalSectors(from) - d.dataStart) / perCluster);
  d.clusterCount = int16_t(int32_t(clusters));
}

int ReadAndClassifyBootSector(Run& run) {
  DiskState& d = run.disk;
  d.DiskChangeQuiet = 1;
  ResetDrive(run, run.control.DriveIndex);
  int status;
  do {
    status = TransferSectors(run, Chs{0, 0, 1}, d.bootSector.data(), TransferMode::Read);
  } while (RetriesFirstRead(status) && !run.control.ended);
  int diskClass = status != 0 ? disk_class::kUnreadable : IsStandardBootSector(d.bootSector);
  d.DiskChangeQuiet = 0;
  if (diskClass == disk_class::kStandard) ComputeGeometry(run, d.bootSector);
  if (diskClass == disk_class::kBadParameters || diskClass == disk_class::kNoSignature)
    RecogniseFormat(run);
  d.diskClass = diskClass;
  return diskClass;
}

int ReclassifyBootSector(Run& run, const Sector& written) {
  DiskState& d = run.disk;
  d.DiskChangeQuiet = 0;
  Sector read{};
  const int status = TransferSectors(run, Chs{0, 0, 1}, read.data(), TransferMode::Read);
  if (IsSet(run.control.RestartScan)) return d.diskClass;
  d.bootSector = status == 0 ? read : written;
  const int diskClass = IsStandardBootSector(d.bootSector);
  if (diskClass == disk_class::kStandard) ComputeGeometry(run, d.bootSector);
  else RecogniseFormat(run);
  d.diskClass = diskClass;
  return diskClass;
}

}  // namespace tsvr
