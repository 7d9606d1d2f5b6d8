// SPDX-License-Identifier: MIT
// A hard disk's triage as records: one for the disk, one for each partition.
#include "triage/harddisk/hard_disk_records.h"

#include <cstdio>

#include "platform/bios_status.h"
#include "scan/flag_matches.h"
#include "scan/verdict.h"
#include "triage/inputs/image_hash.h"
#include "triage/report/report_format.h"

namespace tsvr {
namespace {

// Flattens one hard disk report into records, the disk's first and then one for each partition in
// the report's order. DiskRecord and PartitionRecord share the same helpers, whose order matters:
// Judged fills in the verdict, Original the search's outcome and Fault the failed reads, and
// Errors comes last because it weighs all of these. The records share ownership of the report.
// Without `facts`, the boot sector's hash and the places where flags matched are left out. The
// word functions turn enum values into fixed text.
const char* AreaName(OriginalArea area) {
  switch (area) {
    case OriginalArea::TrackZero: return "track-zero";
    case OriginalArea::SystemArea: return "system-area";
    case OriginalArea::BackupBootSector: return "backup-boot-sector";
    case OriginalArea::BadCluster: return "bad-cluster";
  }
  return "";
}

}  // namespace

std::string DiskSizeText(uint64_t bytes) {
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = double(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) value /= 1024, ++unit;
  char text[32];
  // One decimal is shown for a value below 10 that is not whole: 2684354560 bytes give "2.5 GiB"
  // and 528482304 give "504 MiB".
  std::snprintf(text, sizeof text, value < 10 && value != double(uint64_t(value)) ? "%.1f %s" : "%.0f %s", value,
                units[unit]);
  return text;
}

namespace {

// The scan fields of the record from the judgement of `s`, whose bytes are `bytes`.
void Judged(ImageReport& r, const JudgedSector& s, std::span<const uint8_t, 512> bytes, bool facts) {
  // An unreadable sector leaves `scanned` and the verdict fields as they were, so no judgement is
  // claimed for it.
  if (s.read != SectorRead::Good) return;
  const SectorJudgement& j = s.judged;
  r.scanned = true;
  r.scanVerdict = j.scan.verdict;
  // The record's verdict has two values here, so a suspicious sector counts as infected and is
  // told apart by `suspicious` on the next line.
  r.verdict = j.verdict == HardDiskVerdict::Clean ? verdict::kClean : verdict::kInfected;
  r.suspicious = j.verdict == HardDiskVerdict::Suspicious;
  r.virus = j.virus;
  r.knownBootCode = j.knownCode;
  r.reportText = std::string(TrimmedFlagsText(j.scan.flagsText));
  // Flags count from 1 but their bits and letters from 0: flag 15 is bit 14, 4000h.
  for (int flag = 1; flag <= 15; ++flag)
    if (j.scan.flags & (1u << (flag - 1))) r.flags.emplace_back(FlagLetters[size_t(flag - 1)]);
  // Where the flags matched is for the records that show it (JSON, CSV): the search
  // for it runs over the sector again.
  if (j.scan.flags && facts)
    for (const FlagEvidence& e : FindFlagEvidence(bytes, j.scan.flags, j.scan.virusIndex)) {
      r.flagMatches.push_back({std::string(FlagLetters[size_t(e.flag - 1)]), e.offset, e.length});
      // Flag 15 stands for a known virus's signature, so its place is also kept on its own; with
      // several matches the last one stays.
      if (e.flag == 15) r.signatureOffset = e.offset;
    }
  if (facts) r.bootSectorSha256 = Sha256Hex(bytes);
}

void Original(ImageReport& r, const HardDiskOriginal& o) {
  r.searched = o.searched;
  r.searchTerminated = o.terminated;
  // Set before the return below, so an infected copy is reported even when no original was found.
  r.relocatedInfectedReport = o.infectedCopyReport;
  if (!o.found) return;
  FoundOriginal f;
  f.logicalSector = int64_t(o.lba);
  f.cylinder = o.chs.cylinder, f.head = o.chs.head, f.sector = o.chs.sector;
  f.byteOffset = o.lba * 512;
  f.scheme = SchemeName(o.unscrambled.scheme);
  f.key = o.unscrambled.key;
  f.area = AreaName(o.area);
  // The hash is of the unscrambled bytes. When a scheme was undone, it differs from the hash of
  // the sector as it lies on the disk.
  f.sha256 = Sha256Hex(o.bytes);
  r.original = f;
}

void Fault(ImageReport& r, const HardDiskReport& d, const ReadFault& f) {
  const Chs chs = d.geometry.ChsOf(f.lba);
  // Any failure other than NotFound is reported as a CRC error.
  const int status = f.read == SectorRead::NotFound ? bios::kSectorNotFound : bios::kCrcError;
  r.diskErrors.push_back({status, chs.cylinder, chs.head, chs.sector});
}

// As a diskette's: unreadable sectors make an error of a record with no finding.
void Errors(ImageReport& r) {
  // An error already set keeps its own reason, and a finding outweighs failed reads: a record with
  // both stays a finding.
  if (r.error || r.found() || r.diskErrors.empty()) return;
  r.error = true;
  r.errorReason = "unreadable: " + DiskErrorsText(r.diskErrors);
}

bool OfPartition(const HardDiskReport& d, uint64_t lba) {
  for (const PartitionReport& p : d.partitions)
    if (p.firstLba == lba) return true;
  return false;
}

// The pointer leads into the report, so it is valid only as long as the report lives; null means
// the sector's bytes were not kept.
const KeptSector* Evidence(const HardDiskReport& d, uint64_t lba) {
  for (const KeptSector& k : d.evidence)
    if (k.lba == lba) return &k;
  return nullptr;
}

ImageReport DiskRecord(const std::string& name, const std::shared_ptr<const HardDiskReport>& disk, bool facts) {
  const HardDiskReport& d = *disk;
  ImageReport r;
  r.path = name;
  r.hardDisk = disk;
  r.format = HardDiskFormat(d.sectors);
  for (const TableFinding& f : d.tableFindings) r.sizeMismatch = r.sizeMismatch || f.problem == TableProblem::BeyondDisk;
  if (d.mbr.read != SectorRead::Good) {
    r.error = true;
    r.errorReason = "sector 0 cannot be read: " + std::string(SectorReadText(d.mbr.read));
  }
  // The sector the record's scan fields tell of: the record, or one judged worse.
  const JudgedSector* main = &d.mbr;
  std::span<const uint8_t, 512> bytes = d.mbrBytes;
  // A sector takes over only with a strictly worse verdict, so on a tie the earlier one stays,
  // sector 0 first. This relies on the verdict values rising with severity. `main` and `bytes`
  // must change together, so a sector whose bytes were not kept is passed over.
  for (const std::vector<JudgedSector>* group : {&d.extendedRecords, &d.trackZero})
    for (const JudgedSector& s : *group)
      if (s.read == SectorRead::Good && s.judged.verdict > main->judged.verdict)
        if (const KeptSector* k = Evidence(d, s.lba)) main = &s, bytes = k->bytes;
  Judged(r, *main, bytes, facts);
  // Judged may have hashed the sector that took over; the disk's record must carry the hash of
  // sector 0.
  if (facts && d.mbr.read == SectorRead::Good) r.bootSectorSha256 = Sha256Hex(d.mbrBytes);
  Original(r, d.mbrOriginal);
  for (const ReadFault& f : d.readErrors)
    if (!OfPartition(d, f.lba)) Fault(r, d, f);
  // Does nothing if sector 0 was unreadable, as that reason is already set.
  Errors(r);
  return r;
}

ImageReport PartitionRecord(const std::string& name, const std::shared_ptr<const HardDiskReport>& disk,
                            const PartitionReport& p, bool facts) {
  const HardDiskReport& d = *disk;
  ImageReport r;
  r.path = PartitionRecordName(name, p.number);
  r.hardDisk = disk;
  r.partition = p.number;
  const std::string fat = FatWord(p.fat);
  char type[8];
  std::snprintf(type, sizeof type, "%02Xh", unsigned(p.type));
  // A FAT partition is named by its kind, another by its type byte, such as "type 07h".
  r.format = "partition, " + (fat.empty() ? "type " + std::string(type) : fat) + ", " + DiskSizeText(p.sectors * 512);
  // Returns before `bootSector` is dereferenced below; such a partition has nothing to judge or
  // search.
  if (!p.bootSector) {
    r.error = true;
    r.errorReason = "it starts past the disk's end";
    return r;
  }
  Judged(r, *p.bootSector, p.bootBytes, facts);
  Original(r, p.original);
  for (const ReadFault& f : d.readErrors)
    if (f.lba == p.firstLba) Fault(r, d, f);
  Errors(r);
  return r;
}

}  // namespace

std::string HardDiskFormat(uint64_t sectors) { return "hard disk, " + DiskSizeText(sectors * 512); }

std::string PartitionRecordName(const std::string& disk, int number) { return disk + "#p" + std::to_string(number); }

std::vector<ImageReport> HardDiskRecords(const std::string& name, std::shared_ptr<const HardDiskReport> disk,
                                         bool facts) {
  // The disk's record is at index 0 even when there are no partitions, so the list is not empty.
  std::vector<ImageReport> records{DiskRecord(name, disk, facts)};
  for (const PartitionReport& p : disk->partitions) records.push_back(PartitionRecord(name, disk, p, facts));
  return records;
}

const char* RoleWord(DiskSectorRole role) {
  switch (role) {
    case DiskSectorRole::MasterBootRecord: return "master-boot-record";
    case DiskSectorRole::ExtendedBootRecord: return "extended-boot-record";
    case DiskSectorRole::TrackZero: return "track-zero";
    case DiskSectorRole::PartitionBootSector: return "partition-boot-sector";
    case DiskSectorRole::PartitionStart: return "partition-start";
  }
  return "";
}

const char* VerdictWord(HardDiskVerdict verdict) {
  switch (verdict) {
    case HardDiskVerdict::Clean: return "clean";
    case HardDiskVerdict::Suspicious: return "suspicious";
    case HardDiskVerdict::Infected: return "infected";
  }
  return "";
}

const char* FatWord(FatKind fat) {
  switch (fat) {
    case FatKind::Fat12: return "FAT12";
    case FatKind::Fat16: return "FAT16";
    case FatKind::Fat32: return "FAT32";
    // The empty word makes PartitionRecord fall back to the type byte.
    case FatKind::None: break;
  }
  return "";
}

const char* TableProblemWord(TableProblem problem) {
  switch (problem) {
    case TableProblem::Circular: return "circular";
    case TableProblem::Overlap: return "overlap";
    case TableProblem::BeyondDisk: return "beyond-disk";
    case TableProblem::OutsideExtended: return "outside-extended";
    case TableProblem::ChainTooLong: return "chain-too-long";
    case TableProblem::Unsigned: return "unsigned";
    case TableProblem::Unreadable: return "unreadable";
    case TableProblem::ExtraLink: return "extra-link";
  }
  return "";
}

}  // namespace tsvr
