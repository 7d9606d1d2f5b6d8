// SPDX-License-Identifier: MIT
// Planning and writing a hard disk's cured copy.
#include "triage/harddisk/cure_hard_disk.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "triage/harddisk/clean_mbr.h"

namespace tsvr {
namespace {

// Plans which sectors of an infected hard disk's copy must change, then writes that copy. CurePlan
// goes through the master boot record, the partitions and track 0 in that order, and the later
// steps pass over a sector that already has a write, so the order decides which content wins.
// WriteCuredCopy copies the disk run by run, fixes the file's length, lays the planned sectors
// over the copy and ends with the trailer. Planning works from the report alone; the disk is read
// and the file written in the second stage.
constexpr size_t kBlock = 4096;  // the unit in which the copy leaves holes

class CurePlan {
 public:
  CurePlan(const HardDiskReport& r, bool suspicious, HardDiskCure& cure) : r_(r), suspicious_(suspicious), cure_(cure) {}

  void Make() {
    Mbr();
    for (const PartitionReport& p : r_.partitions) Partition(p);
    // Last, so that a sector already restored or wiped keeps its entry and its reason. A virus
    // name is needed here: flags alone do not wipe a sector, whatever `suspicious_` says.
    for (const JudgedSector& s : r_.trackZero)
      if (s.judged.virus.size() && !Writes(s.lba))
        Write(s.lba, Sector{}, "track 0 sector " + std::to_string(s.lba) + " holds " + s.judged.virus + ": wiped");
  }

 private:
  bool Writes(uint64_t lba) const { return cure_.Writes(lba); }
  void Write(uint64_t lba, const Sector& bytes, std::string why) { cure_.writes.push_back({lba, bytes, std::move(why)}); }
  void Leave(uint64_t lba, std::string what) { cure_.left.push_back({lba, std::move(what)}); }

  // Whether the sector is to be cured at all; why an infected one is not is noted.
  bool Curable(const JudgedSector& s, const std::string& what) {
    // Unreadable and clean sectors drop out without a note in `left`.
    if (s.read != SectorRead::Good || s.judged.verdict == HardDiskVerdict::Clean) return false;
    // Tested before the suspicion below, so asking to cure suspicious sectors does not override
    // known code.
    if (!s.judged.knownCode.empty()) {
      Leave(s.lba, what + ": known boot code (" + s.judged.knownCode + "): left as it is");
      return false;
    }
    // Flags alone are no proof: the code may be another system's loader.
    if (s.judged.verdict == HardDiskVerdict::Suspicious && !suspicious_) {
      Leave(s.lba, what + ": suspicious only (heuristic flags, no signature): left as it is");
      return false;
    }
    return true;
  }

  void Mbr() {
    if (!Curable(r_.mbr, "the master boot record")) return;
    const HardDiskOriginal& o = r_.mbrOriginal;
    if (o.found) {
      Write(0, o.bytes, "the original master boot record from sector " + std::to_string(o.lba) + " put back");
      Write(o.lba, Sector{}, "sector " + std::to_string(o.lba) + ", where the virus kept the original: wiped");
    } else {
      // The infected sector still supplies the partition table, without which the copy's
      // partitions could not be found.
      Write(0, CleanMbrFor(r_.mbrBytes), "no original found: Tessivar's master boot record with the disk's partition table");
    }
  }

  void Partition(const PartitionReport& p) {
    if (!p.bootSector) return;
    const std::string what = "the boot sector of partition " + std::to_string(p.number);
    if (!Curable(*p.bootSector, what)) return;
    if (p.fat == FatKind::None) {
      Leave(p.firstLba, what + ": no FAT volume, so no original to look for: left as it is");
    } else if (!p.original.found) {
      // Nothing is made up in its place, unlike the master boot record. If two reported partitions
      // start at the same sector, the first one's write stands and the second adds nothing.
      Leave(p.firstLba, what + ": no original found: left as it is");
    } else if (!Writes(p.firstLba)) {
      const HardDiskOriginal& o = p.original;
      Write(p.firstLba, o.bytes, "the original of " + what + " from sector " + std::to_string(o.lba) + " put back");
      // A FAT32 volume's own backup stays: the file system reads it, and it is clean.
      if (o.area != OriginalArea::BackupBootSector && !Writes(o.lba))
        Write(o.lba, Sector{}, "sector " + std::to_string(o.lba) + ", where the virus kept it: wiped");
    }
  }

  const HardDiskReport& r_;
  bool suspicious_;
  HardDiskCure& cure_;
};

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

std::string WriteAll(int fd, const uint8_t* p, size_t n, uint64_t offset) {
  while (n > 0) {
    // A write may take fewer bytes than asked: of 4096 with 1000 taken, the next round writes the
    // other 3096 at offset + 1000.
    const ssize_t w = pwrite(fd, p, n, off_t(offset));
    if (w < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno and would loop forever, so it is reported as a full disk.
    if (w <= 0) return std::strerror(w < 0 ? errno : ENOSPC);
    p += w;
    n -= size_t(w);
    offset += uint64_t(w);
  }
  return {};
}

// Copies the run [at, at + n) through `buffer`; each block that holds anything is written.
std::string CopyRun(HardDiskImage& disk, uint64_t at, uint32_t n, std::vector<uint8_t>& buffer, int fd,
                    uint64_t& unreadable) {
  // A failed run is read again sector by sector, so one bad sector costs 512 bytes and not the
  // whole run.
  if (disk.Read(at, n, buffer.data()) != SectorRead::Good)
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* s = buffer.data() + size_t(i) * kHardDiskSectorBytes;
      if (disk.Read(at + i, 1, s) != SectorRead::Good) {
        // The buffer is reused between runs and may hold older data, hence the explicit zeros.
        std::fill(s, s + kHardDiskSectorBytes, uint8_t{0});
        ++unreadable;
      }
    }
  const size_t bytes = size_t(n) * kHardDiskSectorBytes;
  for (size_t off = 0; off < bytes; off += kBlock) {
    const size_t len = std::min(kBlock, bytes - off);
    // Skipping leaves a hole that reads as zeros, which holds because the file starts empty.
    if (AllZero(buffer.data() + off, len)) continue;
    if (std::string e = WriteAll(fd, buffer.data() + off, len, at * kHardDiskSectorBytes + off); !e.empty()) return e;
  }
  return {};
}

}  // namespace

HardDiskCure PlanHardDiskCure(const HardDiskReport& report, bool cureSuspicious) {
  HardDiskCure cure;
  CurePlan(report, cureSuspicious, cure).Make();
  return cure;
}

std::string WriteCuredCopy(HardDiskImage& disk, const HardDiskCure& cure, int fd, uint64_t* unreadable) {
  uint64_t bad = 0;
  const uint64_t sectors = disk.sectorCount();
  std::vector<uint8_t> buffer(size_t(HardDiskImage::kMaxSectorsPerRead) * kHardDiskSectorBytes);
  for (uint64_t at = disk.NextDataSector(0); at < sectors; at = disk.NextDataSector(at)) {
    const uint32_t n = uint32_t(std::min<uint64_t>(sectors - at, HardDiskImage::kMaxSectorsPerRead));
    if (std::string e = CopyRun(disk, at, n, buffer, fd, bad); !e.empty()) return e;
    at += n;
  }
  if (unreadable) *unreadable = bad;
  // Zero blocks at the end were skipped, so the file may still be short. This must come before the
  // trailer, which lies past this length and would be cut off.
  if (ftruncate(fd, off_t(sectors * kHardDiskSectorBytes)) != 0) return std::strerror(errno);
  // The cure's sectors last, whatever the copy left there (a hole, the virus's bytes).
  for (const CuredSector& w : cure.writes)
    if (std::string e = WriteAll(fd, w.bytes.data(), w.bytes.size(), w.lba * kHardDiskSectorBytes); !e.empty())
      return e;
  const std::vector<uint8_t> trailer = disk.Trailer();
  if (!trailer.empty())
    if (std::string e = WriteAll(fd, trailer.data(), trailer.size(), sectors * kHardDiskSectorBytes); !e.empty())
      return e;
  return {};
}

}  // namespace tsvr
