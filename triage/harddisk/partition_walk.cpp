// SPDX-License-Identifier: MIT
// Walking the partition tables: primary entries, extended chains, and what is wrong.
#include "triage/harddisk/partition_walk.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <tuple>

#include "guard/boot/boot_layout.h"

namespace tsvr {
namespace {

int CylinderOf(uint16_t cx) { return (cx >> 8) | (cx & 0xC0) << 2; }
int SectorOf(uint16_t cx) { return cx & 0x3F; }

uint16_t CxOf(const Chs& chs) {
  return uint16_t((chs.cylinder & 0xFF) << 8 | (chs.cylinder >> 8 & 3) << 6 | (chs.sector & 0x3F));
}

// The address by which the boot guard reads a record: the start address of the entry
// that led to it (0/0/1 for the master boot record), in INT 13h form.
struct GuardAddress {
  uint8_t head = 0;
  uint16_t cx = 0x0001;
  bool reached = true;  // the guard's walk gets this far
};

// The LBA that a CHS address names with `heads` heads of `spt` sectors.
uint64_t LbaOf(uint8_t head, uint16_t cx, int heads, int spt) {
  return (uint64_t(CylinderOf(cx)) * uint64_t(heads) + head) * uint64_t(spt) + uint64_t(SectorOf(cx)) - 1;
}

// Whether every CHS address in the table that can be checked names the sector its LBA
// fields do with `heads` and `spt`, and one at least could be checked. An address on
// cylinder 1023 stands for "beyond": tools write it for every sector past 8 GB.
bool TableAgrees(std::span<const PartitionEntry> entries, int heads, int spt) {
  int checked = 0;
  for (const PartitionEntry& e : entries) {
    if (!e.used() || e.sectors == 0) continue;
    const uint64_t first = e.firstLba, last = first + e.sectors - 1;
    for (auto [head, cx, lba] : {std::tuple{e.startHead, e.startCx, first}, std::tuple{e.endHead, e.endCx, last}}) {
      if (CylinderOf(cx) == 1023 || SectorOf(cx) == 0) continue;
      if (head >= heads || SectorOf(cx) > spt || LbaOf(head, cx, heads, spt) != lba) return false;
      ++checked;
    }
  }
  return checked > 0;
}

std::string EntryName(uint64_t tableLba, int entry) {
  return "entry " + std::to_string(entry + 1) + " of the record in sector " + std::to_string(tableLba);
}

class Walker {
 public:
  Walker(HardDiskImage& disk, const HardDiskGeometry& geometry, PartitionWalk& out)
      : disk_(disk), geometry_(geometry), out_(out) {}

  void Primary(std::span<const uint8_t, 512> mbr) {
    std::vector<int> extended;
    for (int i = 0; i < kPartitionEntries; ++i) {
      const PartitionEntry e = ReadPartitionEntry(mbr, i);
      if (!e.used()) continue;
      if (IsExtendedType(e.type))
        extended.push_back(i);
      else
        AddPartition(i + 1, false, e, 0, i, e.firstLba);
    }
    for (int i : extended) Chain(ReadPartitionEntry(mbr, i), i);
    CheckPlacement();
  }

 private:
  void AddPartition(int number, bool logical, const PartitionEntry& e, uint64_t tableLba, int index,
                    uint64_t firstLba) {
    PartitionReport p;
    p.number = number;
    p.logical = logical;
    p.type = e.type;
    p.active = e.bootIndicator == 0x80;
    p.firstLba = firstLba;
    p.sectors = e.sectors;
    p.tableLba = tableLba;
    p.entryIndex = index;
    out_.partitions.push_back(p);
  }

  void Find(TableProblem problem, uint64_t tableLba, int entry, uint64_t target, std::string text) {
    TableFinding f;
    f.problem = problem;
    f.tableLba = tableLba;
    f.entryIndex = entry;
    f.targetLba = target;
    f.text = std::move(text);
    out_.findings.push_back(std::move(f));
  }

  // The guard's check at boot: an extended entry of type 05h, not active, whose start
  // address is the record it stands in.
  static bool GuardFindsCircular(const PartitionEntry& e, const GuardAddress& record) {
    return record.reached && e.type == 0x05 && e.bootIndicator == 0 && e.startHead == record.head &&
           e.startCx == record.cx;
  }

  // Where the guard's walk goes from a record at `from` by the link `e` to `target`: it
  // follows type 05h links within cylinder 0, by their CHS address, for a bounded
  // number of records; it reads the same record only when that address is `target`.
  GuardAddress GuardNext(const GuardAddress& from, const PartitionEntry& e, uint64_t target, size_t records) const {
    const Chs chs = geometry_.ChsOf(target);
    const bool same = e.startHead == chs.head && e.startCx == CxOf(chs);
    return {e.startHead, e.startCx,
            from.reached && e.type == 0x05 && CylinderOf(e.startCx) == 0 && same &&
                records < boot_layout::kPartitionRecordsPerDrive};
  }

  // A link from record `tableLba` (entry `index`) to `target`: false when it loops.
  bool CheckLink(const PartitionEntry& e, uint64_t tableLba, int index, uint64_t target,
                 const GuardAddress& record) {
    const bool loop = visited_.count(target) != 0;
    const bool guard = GuardFindsCircular(e, record);
    if (loop || guard) {
      Find(TableProblem::Circular, tableLba, index, target,
           EntryName(tableLba, index) + " leads back to " +
               (loop ? "the record in sector " + std::to_string(target) : std::string("itself by its CHS address")));
      out_.findings.back().lbaLoop = loop;
      out_.findings.back().guardSeesIt = guard;
    }
    return !loop;
  }

  void Chain(const PartitionEntry& extended, int mbrIndex) {
    const uint64_t base = extended.firstLba, end = base + extended.sectors;
    uint64_t next = base;
    GuardAddress record;  // the master boot record, as the guard reads it
    if (!CheckLink(extended, 0, mbrIndex, next, record)) return;
    GuardAddress at = GuardNext(record, extended, next, 1);
    uint64_t from = 0;
    int fromIndex = mbrIndex;
    while (true) {
      if (out_.records.size() >= size_t(kMaxExtendedRecords)) {
        Find(TableProblem::ChainTooLong, from, fromIndex, next,
             "the extended chain goes on past " + std::to_string(kMaxExtendedRecords) + " records");
        return;
      }
      if (next >= disk_.sectorCount()) {
        Find(TableProblem::BeyondDisk, from, fromIndex, next,
             EntryName(from, fromIndex) + " leads past the disk's end");
        return;
      }
      if (next < base || next >= end)
        Find(TableProblem::OutsideExtended, from, fromIndex, next,
             EntryName(from, fromIndex) + " leads outside its extended partition");
      auto link = Record(next, base, end);
      if (!link) return;
      const uint64_t target = base + link->entry.firstLba;
      if (!CheckLink(link->entry, next, link->index, target, at)) return;
      at = GuardNext(at, link->entry, target, out_.records.size() + 1);
      from = next;
      fromIndex = link->index;
      next = target;
    }
  }

  struct Link {
    PartitionEntry entry;
    int index;
  };

  // Reads the record at `lba`, adds its logical partitions, and gives its link onward.
  std::optional<Link> Record(uint64_t lba, uint64_t base, uint64_t end) {
    Sector bytes{};
    JudgedSector record;
    record.lba = lba;
    record.chs = geometry_.ChsOf(lba);
    record.role = DiskSectorRole::ExtendedBootRecord;
    record.read = disk_.Read(lba, 1, bytes.data());
    visited_.insert(lba);
    out_.records.push_back(record);
    out_.recordBytes.push_back(bytes);
    if (record.read != SectorRead::Good) {
      Find(TableProblem::Unreadable, lba, -1, lba, "the extended record in sector " + std::to_string(lba) +
                                                       " cannot be read");
      out_.readErrors.push_back({lba, record.read});
      return std::nullopt;
    }
    if (bytes[510] != 0x55 || bytes[511] != 0xAA) {
      Find(TableProblem::Unsigned, lba, -1, lba,
           "the extended record in sector " + std::to_string(lba) + " does not end 55 AA");
      return std::nullopt;
    }
    std::optional<Link> link;
    for (int i = 0; i < kPartitionEntries; ++i) {
      const PartitionEntry e = ReadPartitionEntry(bytes, i);
      if (!e.used()) continue;
      if (!IsExtendedType(e.type)) {
        AddPartition(logicalNumber_++, true, e, lba, i, lba + e.firstLba);
        containers_.resize(out_.partitions.size());
        containers_.back() = {base, end};
      } else if (link) {
        Find(TableProblem::ExtraLink, lba, i, base + e.firstLba,
             EntryName(lba, i) + " is a second link onward; only the first is followed");
      } else {
        link = Link{e, i};
      }
    }
    return link;
  }

  // Partitions past the disk, logical ones outside their extended partition, and any
  // two that share sectors.
  void CheckPlacement() {
    const auto& parts = out_.partitions;
    containers_.resize(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      const PartitionReport& p = parts[i];
      const auto [base, end] = containers_[i];
      if (p.firstLba + p.sectors > disk_.sectorCount())
        Find(TableProblem::BeyondDisk, p.tableLba, p.entryIndex, p.firstLba,
             "partition " + std::to_string(p.number) + " ends past the disk's end");
      if (p.logical && (p.firstLba < base || p.firstLba + p.sectors > end))
        Find(TableProblem::OutsideExtended, p.tableLba, p.entryIndex, p.firstLba,
             "partition " + std::to_string(p.number) + " lies outside its extended partition");
    }
    for (size_t i = 0; i < parts.size(); ++i)
      for (size_t j = i + 1; j < parts.size(); ++j) {
        const PartitionReport &a = parts[i], &b = parts[j];
        if (a.firstLba < b.firstLba + b.sectors && b.firstLba < a.firstLba + a.sectors)
          Find(TableProblem::Overlap, b.tableLba, b.entryIndex, a.firstLba,
               "partitions " + std::to_string(a.number) + " and " + std::to_string(b.number) + " share sectors");
      }
  }

  HardDiskImage& disk_;
  const HardDiskGeometry& geometry_;
  PartitionWalk& out_;
  std::set<uint64_t> visited_{0};
  std::vector<std::pair<uint64_t, uint64_t>> containers_;  // a logical partition's extended partition
  int logicalNumber_ = 5;
};

}  // namespace

HardDiskGeometry GeometryFromTable(std::span<const uint8_t, 512> mbr) {
  std::vector<PartitionEntry> entries;
  std::vector<int> heads, spts;
  for (int i = 0; i < kPartitionEntries; ++i) {
    entries.push_back(ReadPartitionEntry(mbr, i));
    if (!entries.back().used()) continue;
    heads.push_back(entries.back().endHead + 1);
    spts.push_back(SectorOf(entries.back().endCx));
  }
  // A table of DOS's ends its partitions on a cylinder's last sector, which names the
  // layout; others were laid out with one of the usual translations.
  heads.insert(heads.end(), {255, 240, 128, 64, 32, 16});
  spts.insert(spts.end(), {63, 32, 17});
  for (int h : heads)
    for (int spt : spts)
      if (h > 0 && spt > 0 && TableAgrees(entries, h, spt)) return {h, spt, true};
  return {};
}

PartitionWalk WalkPartitions(HardDiskImage& disk, std::span<const uint8_t, 512> mbr,
                             const HardDiskGeometry& geometry) {
  PartitionWalk walk;
  Walker(disk, geometry, walk).Primary(mbr);
  return walk;
}

}  // namespace tsvr
