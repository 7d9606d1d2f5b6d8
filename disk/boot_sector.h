// SPDX-License-Identifier: MIT
// The boot sector record, the standard diskette formats, and the classification of a
// diskette's boot sector.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "disk/bytes.h"
#include "run/run.h"

namespace tsvr {

// Offsets of the boot sector fields.
namespace bs {
constexpr int kJumpCode = 0, kOemName = 3, kBytesPerSector = 11, kSectorsPerCluster = 13;
constexpr int kReservedSectors = 14, kFatCount = 16, kRootEntries = 17, kTotalSectors = 19;
constexpr int kMediaDescriptor = 21, kSectorsPerFat = 22, kSectorsPerTrack = 24;
constexpr int kHeadCount = 26, kHiddenSectors = 28, kTotalSectors32 = 32, kDriveNumber = 36;
constexpr int kReservedByte = 37, kExtendedSignature = 38, kSerialNumber = 39;
constexpr int kVolumeLabel = 43, kFileSystemType = 54, kBootCode = 62, kBootSignature = 510;
// The parameter block: bytesPerSector through fileSystemType.
constexpr int kParameterBlock = 11, kParameterBlockSize = 51;
}  // namespace bs

// The 16-bit fields are signed, as the program compares them.
inline int16_t Field16(const Sector& s, int offset) { return int16_t(Read16(&s[offset])); }
inline int16_t BytesPerSector(const Sector& s) { return Field16(s, bs::kBytesPerSector); }
inline int SectorsPerCluster(const Sector& s) { return s[bs::kSectorsPerCluster]; }
inline int16_t ReservedSectors(const Sector& s) { return Field16(s, bs::kReservedSectors); }
inline int FatCount(const Sector& s) { return s[bs::kFatCount]; }
inline int16_t RootEntries(const Sector& s) { return Field16(s, bs::kRootEntries); }
inline int16_t TotalSectors(const Sector& s) { return Field16(s, bs::kTotalSectors); }
inline int MediaDescriptor(const Sector& s) { return s[bs::kMediaDescriptor]; }
inline int16_t SectorsPerFat(const Sector& s) { return Field16(s, bs::kSectorsPerFat); }
inline int16_t SectorsPerTrack(const Sector& s) { return Field16(s, bs::kSectorsPerTrack); }
inline int16_t HeadCount(const Sector& s) { return Field16(s, bs::kHeadCount); }
inline uint16_t BootSignature(const Sector& s) { return Read16(&s[bs::kBootSignature]); }
inline std::string_view FileSystemType(const Sector& s) {
  return {reinterpret_cast<const char*>(&s[bs::kFileSystemType]), 8};
}
constexpr std::string_view kFat12Type = "FAT12   ";
constexpr std::string_view kNoLabel = "NO NAME    ";
constexpr uint16_t kBootSignatureValue = 0xAA55;

// Copies the parameter block (bytes 11 to 61) from one boot sector image to another.
void CopyParameterBlock(std::span<const uint8_t> from, std::span<uint8_t> to);

// Fills StandardFormats and loads `genericImage` into RepairBuffer.
void InitStandardFormats(Run& run, std::span<const uint8_t, 512> genericImage);

// Classifies the sector in `sector` as 1, 2 or 3: 1 for the signature, 512 bytes per
// sector, one reserved sector, two FATs and fewer than 22 sectors per track (or as
// many as the medium's tracks have, on a medium of its heads). Then gives it the
// medium's sectors per track and heads, or 2 heads when the medium's shape is unknown.
int IsStandardBootSector(Sector& sector, const std::optional<Geometry>& medium = std::nullopt);

// RootDirStart, DataStart and ClusterCount from a parameter block's fields.
void ComputeGeometry(Run& run, const Sector& from);

// Reads the boot sector into BootSector, classifies it 1 to 4, recognises the format
// of a damaged one into RepairBuffer, and sets the geometry. The format is the one of
// the medium's shape (StandardFormats has every diskette format), confirmed by the
// media byte of a FAT copy, and no sector off the medium is read for it; when the drive
// cannot tell the shape, rows 1 to 4 are probed by their FAT copies. A damaged boot
// sector whose format is not confirmed sets SystemAreasCorrupted, or BlankDiskette
// when the sector is one byte over and over (nothing was ever written there). A
// diskette of 40 tracks whose sector has neither parameter block nor signature but
// whose FAT starts with the media byte of its size is standard (NoParameterBlock): the
// record then carries the format's parameter block.
int ReadAndClassifyBootSector(Run& run);

// After the original boot sector went back to sector 1: reads it again into BootSector
// and classifies it as the first read of a diskette does (class, geometry, and for a
// damaged one the recognised format), so that what follows works from the original's
// parameter block, not the virus's. A diskette changed now is another one: the change
// is not quiet, and RestartScan leaves the record as it was. A sector that cannot be
// read back is classified as `written`, which went out without an error.
int ReclassifyBootSector(Run& run, const Sector& written);

}  // namespace tsvr
