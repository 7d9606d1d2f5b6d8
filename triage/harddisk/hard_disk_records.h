// SPDX-License-Identifier: MIT
// The records of one hard disk, made from its triage: the disk's own, then one for each
// partition, in the fields of a diskette's record (lines, JSON, CSV, the page).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "triage/harddisk/hard_disk_report.h"
#include "triage/report/image_report.h"

namespace tsvr {

// The disk's record, named `name`, judges its master boot record, its extended records
// and the sectors of track 0; its scan fields are the master boot record's unless one of
// those sectors is judged worse (then the first such one's), its original is the one
// of the master boot record. Each partition's record, named "NAME#pN", judges the
// partition's first sector, its original found in the partition. A sector that could
// not be read is a disk error of the record whose sector it is; a record with disk
// errors and no finding is an error, as a diskette's is. With `facts`, each judged
// sector's SHA-256.
std::vector<ImageReport> HardDiskRecords(const std::string& name, std::shared_ptr<const HardDiskReport> disk,
                                         bool facts);

// "hard disk, 96 MiB": the medium as the records name it; "96 MiB", "2.0 TiB".
std::string HardDiskFormat(uint64_t sectors);
std::string DiskSizeText(uint64_t bytes);

// The name of a partition's record: "disk.img#p5".
std::string PartitionRecordName(const std::string& disk, int number);

// What the JSON and CSV call things.
const char* RoleWord(DiskSectorRole role);        // "master-boot-record", "track-zero", ...
const char* VerdictWord(HardDiskVerdict verdict);  // "clean", "suspicious", "infected"
const char* FatWord(FatKind fat);                  // "FAT12", ..., or "" for none
const char* TableProblemWord(TableProblem problem);  // "circular", "overlap", ...

}  // namespace tsvr
