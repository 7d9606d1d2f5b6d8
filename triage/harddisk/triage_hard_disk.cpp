// SPDX-License-Identifier: MIT
// The triage pass over one hard disk.
#include "triage/harddisk/triage_hard_disk.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "triage/harddisk/fat_layout.h"
#include "triage/harddisk/find_original_mbr.h"
#include "triage/harddisk/find_partition_original.h"
#include "triage/harddisk/judge_sector.h"
#include "triage/harddisk/partition_walk.h"
#include "triage/harddisk/read_sectors.h"

namespace tsvr {
namespace {

// A sector of one byte over and over (zeros, a formatter's F6h) holds nothing.
bool Empty(std::span<const uint8_t, 512> s) { return std::memcmp(s.data(), s.data() + 1, 511) == 0; }

// One pass over a disk, filling the caller's report step by step. The steps depend on each other:
// the geometry gives each later sector its CHS, the partition walk must come before track 0
// because the partitions bound it, and the search for the original master boot record takes the
// track 0 sectors gathered in track_.
class HardDiskTriage {
 public:
  HardDiskTriage(HardDiskImage& disk, const HardDiskOptions& options, HardDiskReport& r)
      : disk_(disk), options_(options), r_(r) {}

  void Run() {
    r_.kind = std::string(disk_.kindName());
    r_.sectors = disk_.sectorCount();
    // Without sector 0 there is no table to follow, so the pass ends here. The report then holds
    // the read error and a verdict still at its initial Clean, which says nothing about the disk.
    if (!ReadMbr()) return;
    r_.geometry = GeometryFromTable(r_.mbrBytes);
    r_.mbr.chs = r_.geometry.ChsOf(0);
    r_.mbr.judged = JudgeSector(r_.mbrBytes, SectorKind::MasterBootRecord, options_.strict);
    Visit(r_.mbr, r_.mbrBytes);
    Walk();
    TrackZero();
    for (PartitionReport& p : r_.partitions) BootSector(p);
    // The same condition set keepTrack_ in TrackZero, so track_ is filled whenever this search
    // runs.
    if (r_.mbr.judged.verdict != HardDiskVerdict::Clean)
      r_.mbrOriginal = FindOriginalMbr(disk_, r_.mbrBytes, track_, r_.geometry);
    Verdict();
  }

 private:
  void Visit(const JudgedSector& s, std::span<const uint8_t, 512> bytes) {
    if (options_.judged) options_.judged(s, bytes);
  }

  void ReadError(uint64_t lba, SectorRead read) {
    r_.readErrors.push_back({lba, read});
  }

  bool ReadMbr() {
    r_.mbr.role = DiskSectorRole::MasterBootRecord;
    r_.mbr.read = disk_.Read(0, 1, r_.mbrBytes.data());
    if (r_.mbr.read == SectorRead::Good) return true;
    ReadError(0, r_.mbr.read);
    return false;
  }

  void Walk() {
    PartitionWalk walk = WalkPartitions(disk_, r_.mbrBytes, r_.geometry);
    // WalkPartitions leaves its records unjudged; they are judged here while records and
    // recordBytes still run parallel, before the records move into the report. Unreadable ones
    // stay listed but are neither judged nor shown to the callback.
    for (size_t i = 0; i < walk.records.size(); ++i) {
      JudgedSector& record = walk.records[i];
      if (record.read != SectorRead::Good) continue;
      record.judged = JudgeSector(walk.recordBytes[i], SectorKind::Data, options_.strict);
      Keep(record, walk.recordBytes[i]);
      Visit(record, walk.recordBytes[i]);
    }
    r_.partitions = std::move(walk.partitions);
    r_.extendedRecords = std::move(walk.records);
    r_.tableFindings = std::move(walk.findings);
    r_.readErrors.insert(r_.readErrors.end(), walk.readErrors.begin(), walk.readErrors.end());
  }

  // Track 0 ends at the first partition (or extended partition) or with its last sector.
  uint64_t TrackZeroEnd() const {
    // The result is exclusive: with 63 sectors per track and a first partition at 2048 it is 63,
    // so sectors 1 to 62 are examined; a partition at 32 lowers it to 32.
    uint64_t end = std::min<uint64_t>(uint64_t(r_.geometry.sectorsPerTrack), r_.sectors);
    // The floor of 1 keeps a partition that claims to start at sector 0 from pulling the end below
    // the first sector examined.
    for (const PartitionReport& p : r_.partitions) end = std::min(end, std::max<uint64_t>(p.firstLba, 1));
    // The walk lists no extended entries as partitions, so the table is read again to let them
    // bound the track too.
    for (int i = 0; i < kPartitionEntries; ++i) {
      const PartitionEntry e = ReadPartitionEntry(r_.mbrBytes, i);
      if (e.used() && e.firstLba > 0) end = std::min<uint64_t>(end, e.firstLba);
    }
    return end;
  }

  // Track 0 is read where it may hold data: a sparse disk's holes hold zeros, which
  // are nothing. The block of the master boot record (sectors 1 to 7 of a file's first
  // 4 KB) comes first, then the rest from its first data. Its sectors are kept for the
  // search only when the master boot record will need one.
  void TrackZero() {
    r_.trackZeroEnd = TrackZeroEnd();
    keepTrack_ = r_.mbr.judged.verdict != HardDiskVerdict::Clean;
    const uint64_t end = r_.trackZeroEnd, block = std::min<uint64_t>(8, end);
    uint64_t at = 1;
    // With an end of 63 the two runs are [1, 8) and [8, 63). With an end of 8 or less the first
    // run covers everything and the second is skipped.
    for (const uint64_t upTo : {block, end}) {
      if (at >= upTo) continue;
      const uint64_t data = std::min(disk_.NextDataSector(at), upTo);
      // A skipped hole still takes its places in track_, otherwise the sectors after it would be
      // stored under the wrong numbers.
      ZerosUpTo(data);
      ForEachSector(disk_, data, upTo - data, [&](uint64_t lba, auto bytes, SectorRead read) {
        TrackZeroSector(lba, bytes, read);
        return true;
      });
      at = upTo;
    }
  }

  // Entry i of track_ stands for sector i + 1. If data begins at sector 5, the resize makes four
  // zero entries for sectors 1 to 4, and the next push lands at index 4. The second run never
  // starts below what the first one stored, so the resize only grows the vectors.
  void ZerosUpTo(uint64_t lba) {
    if (!keepTrack_) return;
    track_.bytes.resize(lba - 1);
    track_.reads.resize(lba - 1, SectorRead::Good);
  }

  void TrackZeroSector(uint64_t lba, std::span<const uint8_t, 512> bytes, SectorRead read) {
    // Storing comes before the test for empty sectors, because track_ needs an entry for each
    // sector while the report lists just those that hold something or could not be read.
    if (keepTrack_) {
      track_.bytes.emplace_back();
      std::copy(bytes.begin(), bytes.end(), track_.bytes.back().begin());
      track_.reads.push_back(read);
    }
    if (read != SectorRead::Good) ReadError(lba, read);
    if (read == SectorRead::Good && Empty(bytes)) return;
    JudgedSector s;
    s.lba = lba;
    s.chs = r_.geometry.ChsOf(lba);
    s.role = DiskSectorRole::TrackZero;
    s.read = read;
    if (read == SectorRead::Good) {
      s.judged = JudgeSector(bytes, SectorKind::Data, options_.strict);
      Keep(s, bytes);
      Visit(s, bytes);
    }
    r_.trackZero.push_back(std::move(s));
  }

  void BootSector(PartitionReport& p) {
    // A partition that starts past the disk's end keeps bootSector unset, which Verdict checks
    // before using it.
    if (p.firstLba >= r_.sectors) return;
    JudgedSector s;
    s.lba = p.firstLba;
    s.chs = r_.geometry.ChsOf(p.firstLba);
    s.partition = p.number;
    s.read = disk_.Read(p.firstLba, 1, p.bootBytes.data());
    if (s.read != SectorRead::Good) {
      ReadError(p.firstLba, s.read);
      s.role = DiskSectorRole::PartitionStart;
      p.bootSector = s;
      return;
    }
    auto layout = FatLayoutOf(p.bootBytes);
    // A parameter block claiming more sectors than the table entry grants is not accepted as FAT.
    // With 2000 claimed against 1000 in the entry, the sector is judged as Data, where only a
    // signature counts, and no original is searched for.
    if (layout && layout->totalSectors > p.sectors) layout.reset();
    p.fat = layout ? layout->kind : FatKind::None;
    s.role = layout ? DiskSectorRole::PartitionBootSector : DiskSectorRole::PartitionStart;
    s.judged = JudgeSector(p.bootBytes, layout ? SectorKind::BootSector : SectorKind::Data, options_.strict);
    Visit(s, p.bootBytes);
    // Stored before the search below, which is handed the whole partition report.
    p.bootSector = s;
    // As on a diskette, a suspicious boot sector's original is looked for too: a cure
    // of suspicious images puts it back.
    if (layout && s.judged.verdict != HardDiskVerdict::Clean)
      p.original = FindPartitionOriginal(disk_, p, *layout, p.bootBytes, r_.geometry);
  }

  // Only track 0 and the extended records pass through here; the report already has its own fields
  // for the bytes of the master boot record and the partitions' first sectors.
  void Keep(const JudgedSector& s, std::span<const uint8_t, 512> bytes) {
    if (s.judged.verdict == HardDiskVerdict::Clean) return;
    KeptSector kept{s.lba, {}};
    std::copy(bytes.begin(), bytes.end(), kept.bytes.begin());
    r_.evidence.push_back(kept);
  }

  void Worst(const JudgedSector& s) {
    // Taking the maximum relies on HardDiskVerdict being declared from least to worst. An unread
    // sector has only a default judgement, so it has no say.
    if (s.read == SectorRead::Good) r_.verdict = std::max(r_.verdict, s.judged.verdict);
  }

  void Verdict() {
    Worst(r_.mbr);
    for (const JudgedSector& s : r_.extendedRecords) Worst(s);
    for (const JudgedSector& s : r_.trackZero) Worst(s);
    for (const PartitionReport& p : r_.partitions)
      if (p.bootSector) Worst(*p.bootSector);
  }

  // The disk, the options and the report are held by reference and must outlive this object;
  // TriageHardDisk uses it as a temporary within one statement.
  HardDiskImage& disk_;
  const HardDiskOptions& options_;
  HardDiskReport& r_;
  TrackZeroSectors track_;
  bool keepTrack_ = false;
};

}  // namespace

const char* SectorReadText(SectorRead read) {
  switch (read) {
    case SectorRead::Good: return "read";
    case SectorRead::DataError: return "data error";
    case SectorRead::NotFound: return "not found";
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them.
  return "";
}

std::string ReadFaultText(const ReadFault& fault) {
  return "sector " + std::to_string(fault.lba) + ": " + SectorReadText(fault.read);
}

// The report is returned even when the pass stopped at an unreadable sector 0, so callers should
// consult readErrors as well as the verdict.
HardDiskReport TriageHardDisk(HardDiskImage& disk, const HardDiskOptions& options) {
  HardDiskReport r;
  HardDiskTriage(disk, options, r).Run();
  return r;
}

}  // namespace tsvr
