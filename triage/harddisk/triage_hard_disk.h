// SPDX-License-Identifier: MIT
// The triage of one hard disk: read only, a few sectors of it, whatever its size.
#pragma once

#include <functional>
#include <span>

#include "media/hard_disk_image.h"
#include "triage/harddisk/hard_disk_report.h"

namespace tsvr {

// A sector the triage has read and judged: where it is (its role, LBA, partition and
// judgement) and its 512 bytes, for what else looks at every sector judged (the rules of
// --rules).
using JudgedSectorVisitor = std::function<void(const JudgedSector& where, std::span<const uint8_t, 512> bytes)>;

struct HardDiskOptions {
  bool strict = false;  // every heuristic finding is an infection, known code or not
  // When set, called for every sector judged, in the order judged: the master boot
  // record, each extended record, each sector of track 0 kept in the report, each
  // partition's first sector. Originals found are in the report (HardDiskOriginal).
  JudgedSectorVisitor judged;
};

// Reads and judges, in this order:
// - sector 0, as a master boot record (JudgeSector: MasterBootRecord); when it cannot
//   be read nothing else is, and the report says so;
// - the partition tables: the four primary entries and every extended chain
//   (WalkPartitions), each extended record judged as Data;
// - track 0 after sector 0, up to the first partition or the track's end by the
//   table's geometry, whichever comes first, each sector judged as Data and kept in
//   the report when it holds something;
// - the first sector of every partition on the disk: a FAT boot sector (its parameter
//   block describes a FAT12, FAT16 or FAT32 volume that fits the partition, whatever
//   the entry's type) is judged as BootSector, any other start as Data;
// - for a master boot record that is not clean, the search for its original
//   (FindOriginalMbr); for a FAT boot sector that is not clean, the search in its
//   partition (FindPartitionOriginal).
// The verdict is the worst of every sector judged. Nothing is written.
HardDiskReport TriageHardDisk(HardDiskImage& disk, const HardDiskOptions& options = {});

}  // namespace tsvr
