// SPDX-License-Identifier: MIT
// The partition tables of a hard disk: the master boot record's four entries and the
// chain of extended boot records behind each extended entry, walked to its end.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "media/hard_disk_image.h"
#include "triage/harddisk/hard_disk_report.h"

namespace tsvr {

// The most extended records one disk's walk reads: far more logical partitions than
// any tool makes, few enough that a chain built to trap a walk costs nothing.
inline constexpr int kMaxExtendedRecords = 128;

// The CHS layout the entries of `mbr` use: the first of the heads and sectors per track
// that the entries' own end addresses suggest (a DOS table ends partitions on a
// cylinder's last sector), then the usual translations, with which every start and end
// address of the table (those on cylinder 1023 aside) names the sector its LBA fields
// name. Else the usual 255 heads of 63 sectors, not from the table.
HardDiskGeometry GeometryFromTable(std::span<const uint8_t, 512> mbr);

struct PartitionWalk {
  std::vector<PartitionReport> partitions;  // primary by entry, then logical in chain order
  std::vector<JudgedSector> records;        // the extended records read (not judged here)
  std::vector<Sector> recordBytes;          // their bytes, beside them
  std::vector<TableFinding> findings;
  std::vector<ReadFault> readErrors;
};

// Walks the tables of the disk whose sector 0 is `mbr`. A primary entry that is not
// extended is partition 1..4 by its place; each extended entry's chain is read record
// by record (the links relative to the extended partition's start, the logical
// partitions to their own record's), each logical partition numbered from 5 on in
// chain order. The walk ends a chain at a record without 55 AA, an unreadable one,
// one past the disk or outside its extended partition, a link back to a record already
// read (Circular, lbaLoop), or after kMaxExtendedRecords records. An extended entry of
// type 05h with boot indicator 00h whose start address is the very record it stands in
// (by the CHS the guard reads that record with) is Circular with guardSeesIt, as the
// boot guard's partition check finds it at boot. Partitions past the disk, outside
// their extended partition, or sharing sectors are reported too.
PartitionWalk WalkPartitions(HardDiskImage& disk, std::span<const uint8_t, 512> mbr,
                             const HardDiskGeometry& geometry);

}  // namespace tsvr
