// SPDX-License-Identifier: MIT
// Standard formats and the classification of the boot sector.
#include "disk/boot_sector.h"

#include <algorithm>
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
  int16_t sectorsPerFat, sectorsPerTrack, headCount;
};

// Rows 1 to 4 are the formats probed one after another by their FAT copies when the
// drive cannot tell the diskette's shape; every row is known by that shape when it can.
constexpr FormatRow kFormats[kStandardFormatRows] = {
    {2, 112, 720, 0xFD, 2, 9, 2},     // 1: 360 KB
    {2, 112, 1440, 0xF9, 3, 9, 2},    // 2: 720 KB
    {1, 224, 2400, 0xF9, 7, 15, 2},   // 3: 1.2 MB
    {1, 224, 2880, 0xF0, 9, 18, 2},   // 4: 1.44 MB
    {1, 64, 320, 0xFE, 1, 8, 1},      // 5: 160 KB, single-sided
    {1, 64, 360, 0xFC, 2, 9, 1},      // 6: 180 KB, single-sided
    {2, 112, 640, 0xFF, 1, 8, 2},     // 7: 320 KB
    {1, 224, 3360, 0xF0, 10, 21, 2},  // 8: 1.68 MB, 21 sectors a track
    {2, 240, 5760, 0xF0, 9, 36, 2},   // 9: 2.88 MB
};
constexpr int kProbedRows = 4;

// Offsets inside a ParameterBlock row (it starts at boot sector offset 11).
constexpr int Pb(int bootSectorOffset) { return bootSectorOffset - bs::kParameterBlock; }

std::array<uint8_t, 51> BuildRow(const FormatRow& f) {
  std::array<uint8_t, 51> row{};
  Write16(&row[Pb(bs::kBytesPerSector)], 512);
  Write16(&row[Pb(bs::kReservedSectors)], 1);
  row[Pb(bs::kFatCount)] = 2;
  Write16(&row[Pb(bs::kHeadCount)], uint16_t(f.headCount));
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
  for (int row = 1; row <= kProbedRows; ++row) {
    UseRow(run, row);
    const FormatRow& f = kFormats[row - 1];
    if (FirstByteOf(run, LogicalToChs(run, f.sectorsPerFat + 1)) == f.mediaDescriptor) {
      UseRow(run, row);
      return true;
    }
  }
  return false;
}

// The format told by the media bytes of the FAT copies alone, tried on the layouts of
// rows 1 to 4 in turn. True when one matched.
bool RecogniseByProbes(Run& run) {
  DiskState& d = run.disk;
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
  return matched;
}

// The row of the format whose cylinders, heads and sectors per track the medium has,
// or 0.
int RowOfMedium(const Geometry& medium) {
  for (int row = 1; row <= kStandardFormatRows; ++row) {
    const FormatRow& f = kFormats[row - 1];
    if (f.sectorsPerTrack == medium.sectorsPerTrack && f.headCount == medium.heads &&
        f.totalSectors == medium.cylinders * medium.heads * medium.sectorsPerTrack)
      return row;
  }
  return 0;
}

// The format of the medium, confirmed by the media byte of FAT copy 1, or failing that
// of FAT copy 2. Every sector read lies on the medium. True when one confirmed it;
// `fat1` receives the first sector of FAT copy 1.
bool RecogniseByMedium(Run& run, int row, Sector& fat1) {
  DiskState& d = run.disk;
  UseRow(run, row);
  CopyParameterBlock(d.repairBuffer, d.bootSector);  // LogicalToChs on the medium's layout
  const FormatRow& f = kFormats[row - 1];
  const bool copy1 = FirstByteOf(run, Chs{0, 0, 2}) == f.mediaDescriptor;
  fat1 = d.sectorBuffer;
  const bool copy2 = FirstByteOf(run, LogicalToChs(run, f.sectorsPerFat + 1)) == f.mediaDescriptor;
  if (copy1) return true;
  if (copy2)
    d.FatsMayBeDamaged = 1;
  else
    d.SystemAreasCorrupted = 1;
  return copy2;
}

// DOS 1.x wrote no parameter block and no signature: its diskettes are told by their
// size and by FAT copy 1, which starts as DOS starts a FAT (the media byte, then FFh
// FFh), on the 40-track formats of its time (and the 9-sector ones that followed).
bool IsWithoutParameterBlock(const Sector& asRead, int row, const Sector& fat1) {
  if (BootSignature(asRead) == kBootSignatureValue || BytesPerSector(asRead) == 512) return false;
  const FormatRow& f = kFormats[row - 1];
  const bool fortyTracks = f.totalSectors / (f.sectorsPerTrack * f.headCount) == 40;
  return fortyTracks && fat1[0] == f.mediaDescriptor && fat1[1] == 0xFF && fat1[2] == 0xFF;
}

bool IsUniform(const Sector& s) {
  return std::all_of(s.begin(), s.end(), [&s](uint8_t b) { return b == s[0]; });
}

// A damaged boot sector: the format from the medium's shape, or from the FAT copies.
// A diskette without a parameter block, or without any boot sector and FAT, is told
// apart by `asRead`, the sector as the diskette holds it. Gives the class.
int RecogniseFormat(Run& run, int diskClass, const Sector& asRead) {
  DiskState& d = run.disk;
  UseRow(run, 4);
  CopyParameterBlock(d.repairBuffer, d.bootSector);
  const int row = d.medium ? RowOfMedium(*d.medium) : 0;
  Sector fat1{};
  const bool matched = row ? RecogniseByMedium(run, row, fat1) : RecogniseByProbes(run);
  if (!matched) {
    // Nothing but one byte over and over, and no FAT: a diskette never formatted (or
    // wiped), which holds nothing to repair.
    if (IsUniform(asRead)) d.BlankDiskette = 1, d.SystemAreasCorrupted = 0;
    return diskClass;
  }
  ComputeGeometry(run, d.repairBuffer);
  std::memcpy(&d.bootSector[bs::kSectorsPerTrack], &d.repairBuffer[bs::kSectorsPerTrack], 2);
  if (row == 0 || !IsWithoutParameterBlock(asRead, row, fat1)) return diskClass;
  // Standard: the record works from the format's parameter block from here on; the
  // sector on the diskette stays as it is.
  d.NoParameterBlock = 1;
  d.bootSector = asRead;
  CopyParameterBlock(d.repairBuffer, d.bootSector);
  return disk_class::kStandard;
}

bool RetriesFirstRead(int status) {
  return status == bios::kDiskChanged || status == bios::kTimedOut || status == bios::kNotReady;
}

}  // namespace

void CopyParameterBlock(std::span<const uint8_t> from, std::span<uint8_t> to) {
  std::memcpy(&to[bs::kParameterBlock], &from[bs::kParameterBlock], bs::kParameterBlockSize);
}

void InitStandardFormats(Run& run, std::span<const uint8_t, 512> genericImage) {
  for (int row = 0; row < kStandardFormatRows; ++row)
    run.disk.standardFormats[row] = BuildRow(kFormats[row]);
  std::memcpy(run.disk.repairBuffer.data(), genericImage.data(), 512);
}

int IsStandardBootSector(Sector& s, const std::optional<Geometry>& medium) {
  // More than 21 sectors a track is no diskette's, unless the medium has them: a
  // 2.88 MB diskette has 36.
  const bool mediumTrack = medium && SectorsPerTrack(s) == medium->sectorsPerTrack &&
                           HeadCount(s) == medium->heads;
  int diskClass = disk_class::kBadParameters;
  if (BootSignature(s) == kBootSignatureValue && BytesPerSector(s) == 512 &&
      ReservedSectors(s) == 1 && (SectorsPerTrack(s) < 22 || mediumTrack) && FatCount(s) == 2)
    diskClass = disk_class::kStandard;
  if (BootSignature(s) != kBootSignatureValue) diskClass = disk_class::kNoSignature;
  // Sectors are found where the drive has them: a one-headed drive has no head 1, and a
  // parameter block may claim a shape (mkfs.fat gives a 160 KB image 16 sectors on 2
  // heads) that the diskette has not. Without the medium's shape, 2 heads.
  if (medium) Write16(&s[bs::kSectorsPerTrack], uint16_t(medium->sectorsPerTrack));
  Write16(&s[bs::kHeadCount], uint16_t(medium ? medium->heads : 2));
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
  d.medium = run.machine.bios.DriveGeometry(uint8_t(run.control.DriveIndex));
  d.NoParameterBlock = d.BlankDiskette = 0;
  const Sector asRead = d.bootSector;
  int diskClass =
      status != 0 ? disk_class::kUnreadable : IsStandardBootSector(d.bootSector, d.medium);
  d.DiskChangeQuiet = 0;
  if (diskClass == disk_class::kStandard) ComputeGeometry(run, d.bootSector);
  if (diskClass == disk_class::kBadParameters || diskClass == disk_class::kNoSignature)
    diskClass = RecogniseFormat(run, diskClass, asRead);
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
  d.NoParameterBlock = d.BlankDiskette = 0;
  const Sector asRead = d.bootSector;
  int diskClass = IsStandardBootSector(d.bootSector, d.medium);
  if (diskClass == disk_class::kStandard) ComputeGeometry(run, d.bootSector);
  else diskClass = RecogniseFormat(run, diskClass, asRead);
  d.diskClass = diskClass;
  return diskClass;
}

}  // namespace tsvr
