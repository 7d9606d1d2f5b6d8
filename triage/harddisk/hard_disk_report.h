// SPDX-License-Identifier: MIT
// What the triage of one hard disk found: the disk, its partitions, what each sector
// read is and where, the findings, the original's place and what a cure changes. Plain
// data, apart from any report format: the records, the schema and the page are made
// from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/medium.h"
#include "run/chs.h"
#include "run/disk_state.h"
#include "scan/scan_boot_sector.h"
#include "scan/unscramble.h"

namespace tsvr {

// How a sector is judged, from the least to the worst.
enum class HardDiskVerdict { Clean, Suspicious, Infected };

// What a sector is on the disk.
enum class DiskSectorRole {
  MasterBootRecord,     // sector 0
  ExtendedBootRecord,   // a record of an extended partition's chain
  TrackZero,            // track 0 after the master boot record, before the first partition
  PartitionBootSector,  // the first sector of a partition, when it is a FAT boot sector
  PartitionStart,       // the first sector of any other partition
};

// The judgement of one sector's bytes.
struct SectorJudgement {
  HardDiskVerdict verdict = HardDiskVerdict::Clean;
  ScanResult scan;        // the scan of its 512 bytes, as the candidate test runs it
  std::string knownCode;  // the free tool whose code it carries, or ""
  std::string virus;      // the known virus whose signature it carries, or ""
};

// One sector read and judged, and where it is.
struct JudgedSector {
  uint64_t lba = 0;
  Chs chs;                // with the disk's geometry (the cylinder may exceed 1023)
  DiskSectorRole role = DiskSectorRole::MasterBootRecord;
  int partition = 0;      // the partition it starts, or 0
  SectorRead read = SectorRead::Good;
  SectorJudgement judged;  // when it was read
};

// The CHS layout the disk's partition table uses.
struct HardDiskGeometry {
  int heads = 255;
  int sectorsPerTrack = 63;
  bool fromTable = false;  // read from the table's entries; else the usual 255/63

  Chs ChsOf(uint64_t lba) const {
    const uint64_t track = lba / uint64_t(sectorsPerTrack);
    return {int(track / uint64_t(heads)), int(track % uint64_t(heads)), int(lba % uint64_t(sectorsPerTrack)) + 1};
  }
};

// A FAT file system as a partition's boot sector describes it.
enum class FatKind { None, Fat12, Fat16, Fat32 };

// Where a moved original was found.
enum class OriginalArea {
  TrackZero,         // track 0 of the disk, or a place where a known virus keeps it
  SystemArea,        // a partition's reserved sectors, FATs and root directory
  BackupBootSector,  // a FAT32 partition's own backup of its boot sector
  BadCluster,        // a cluster that the partition's FAT marks bad
};

// The search for the sector that a virus moved away from sector 0 or from a
// partition's boot sector.
struct HardDiskOriginal {
  bool searched = false;
  bool found = false;
  uint64_t lba = 0;             // where it is on the disk
  Chs chs;
  OriginalArea area = OriginalArea::TrackZero;
  uint32_t cluster = 0;         // BadCluster: the cluster that holds it
  UnscrambleResult unscrambled; // the scrambling undone
  Sector bytes{};               // the original as it goes back
  int examined = 0;             // sectors tested
  int badReads = 0;             // sectors of the system area that could not be read
  bool terminated = false;      // too many of them: the search stopped there
  bool cut = false;             // the area was larger than the search reads
  std::optional<uint64_t> infectedCopy;  // the first look-alike carrying a signature
  std::string infectedCopyReport;        // its report text
};

// A partition, primary or logical, as its entry describes it.
struct PartitionReport {
  int number = 0;          // 1..4 for the master boot record's entries, 5 on for logical ones
  bool logical = false;
  uint8_t type = 0;
  bool active = false;     // boot indicator 80h
  uint64_t firstLba = 0;
  uint64_t sectors = 0;
  uint64_t tableLba = 0;   // the record that holds its entry
  int entryIndex = 0;      // 0..3 in that record
  FatKind fat = FatKind::None;  // from its boot sector's parameter block
  std::optional<JudgedSector> bootSector;  // its first sector, when it lies on the disk
  Sector bootBytes{};
  HardDiskOriginal original;  // for a boot sector that is not clean
};

// Something wrong with the partition tables.
enum class TableProblem {
  Circular,         // an extended entry leads back to a record of its own chain
  Overlap,          // two partitions share sectors
  BeyondDisk,       // a partition or record lies past the disk's end
  OutsideExtended,  // a logical partition or record outside its extended partition
  ChainTooLong,     // more extended records than the walk follows
  Unsigned,         // an extended record without 55 AA: the chain ends there
  Unreadable,       // an extended record that could not be read
  ExtraLink,        // a second extended entry in one record: only the first is followed
};

struct TableFinding {
  TableProblem problem = TableProblem::Circular;
  uint64_t tableLba = 0;   // the record whose entry it is
  int entryIndex = -1;     // 0..3, or -1 for the record itself
  uint64_t targetLba = 0;  // where the entry leads
  bool lbaLoop = false;    // Circular: the target is a record the walk has read
  bool guardSeesIt = false;  // Circular: the boot guard's check at boot finds it and offers to disable it
  std::string text;        // in words
};

// One sector the cured copy gets instead of the disk's.
struct CuredSector {
  uint64_t lba = 0;
  Sector bytes{};
  std::string why;  // in words
};

// A sector the copy keeps although it was found infected (or suspicious), and why.
struct LeftSector {
  uint64_t lba = 0;
  std::string why;
};

// What the cured copy changes, and what it leaves as it is and why.
struct HardDiskCure {
  std::vector<CuredSector> writes;  // at most one per sector
  std::vector<LeftSector> left;     // an infected sector not cured, with the reason
  bool changes() const { return !writes.empty(); }
  bool Writes(uint64_t lba) const {
    for (const CuredSector& w : writes)
      if (w.lba == lba) return true;
    return false;
  }
};

// A sector that could not be read.
struct ReadFault {
  uint64_t lba = 0;
  SectorRead read = SectorRead::DataError;
};

// A sector judged not clean, with its bytes, for the page's hex view: those of track 0
// and of the extended records (the master boot record and the partitions' boot sectors
// are kept with them).
struct KeptSector {
  uint64_t lba = 0;
  Sector bytes{};
};

struct HardDiskReport {
  std::string kind;              // the medium ("raw", "fixed VHD")
  uint64_t sectors = 0;
  HardDiskGeometry geometry;
  JudgedSector mbr;
  Sector mbrBytes{};
  std::vector<JudgedSector> extendedRecords;  // in chain order
  uint64_t trackZeroEnd = 1;     // track 0 examined is [1, trackZeroEnd)
  std::vector<JudgedSector> trackZero;  // its sectors that hold something (not one byte repeated)
  std::vector<PartitionReport> partitions;  // primary by entry, then logical in chain order
  std::vector<TableFinding> tableFindings;
  HardDiskOriginal mbrOriginal;  // for a master boot record that is not clean
  std::vector<ReadFault> readErrors;  // in the order met
  std::vector<KeptSector> evidence;     // sectors of track 0 and extended records not clean
  HardDiskVerdict verdict = HardDiskVerdict::Clean;  // the worst of every sector judged
  std::optional<HardDiskCure> cure;     // what a cured copy changes, once one is planned
};

// "data error" or "not found".
const char* SectorReadText(SectorRead read);
// "sector 12: data error".
std::string ReadFaultText(const ReadFault& fault);

}  // namespace tsvr
