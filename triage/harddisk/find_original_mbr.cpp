// SPDX-License-Identifier: MIT
// The search for a moved master boot record.
#include "triage/harddisk/find_original_mbr.h"

#include <algorithm>
#include <optional>

#include "scan/scan_boot_sector.h"
#include "scan/verdict.h"

namespace tsvr {
namespace {

// Picks the likeliest original master boot record out of the track 0 sectors already in memory and
// the known places beyond them, which are read here. MbrSearch tests each sector and keeps the
// best candidate so far by Before; it does not stop at the first that passes, since a later one
// may rank higher. Counts and the infected copy go straight into the result by reference, while
// the winner is copied there at the end.
struct Candidate {
  uint64_t lba = 0;
  Sector bytes{};
  UnscrambleResult unscrambled;
  bool sameTable = false;
  int rank = 0;  // the index among the known places, or their count for the rest
};

bool Before(const Candidate& a, const Candidate& b) {
  // The table outweighs the place: a candidate at LBA 20 with sector 0's own table beats one at
  // LBA 6 whose table merely fits the disk.
  if (a.sameTable != b.sameTable) return a.sameTable;
  if (a.rank != b.rank) return a.rank < b.rank;
  return a.lba < b.lba;
}

int RankOf(uint64_t lba) {
  // Places count sectors from 1 and LBAs from 0: place 7 is LBA 6 and gets rank 0, while an LBA
  // not listed gets 4.
  for (size_t i = 0; i < kKnownMbrPlaces.size(); ++i)
    if (lba == uint64_t(kKnownMbrPlaces[i] - 1)) return int(i);
  return int(kKnownMbrPlaces.size());
}

class MbrSearch {
 public:
  MbrSearch(HardDiskImage& disk, std::span<const uint8_t, 512> infected, HardDiskOriginal& out)
      : disk_(disk), infected_(infected), out_(out) {}

  void Test(uint64_t lba, std::span<const uint8_t, 512> read) {
    ++out_.examined;
    Candidate c;
    c.lba = lba;
    std::copy(read.begin(), read.end(), c.bytes.begin());
    c.unscrambled = UnscrambleSector(c.bytes);
    // Compared after unscrambling, so a scrambled copy of sector 0 is turned down as well.
    if (WhyNotPartitioned(c.bytes, disk_.sectorCount()) || std::equal(c.bytes.begin(), c.bytes.end(), infected_.begin()))
      return;
    const ScanResult scan = ScanBootSector(c.bytes);
    if (scan.virusIndex != 0) {
      if (!out_.infectedCopy) {
        out_.infectedCopy = lba;
        out_.infectedCopyReport = std::string(TrimmedFlagsText(scan.flagsText));
      }
      return;
    }
    c.sameTable = std::equal(c.bytes.begin() + kPartitionTableOffset, c.bytes.begin() + 510,
                             infected_.begin() + kPartitionTableOffset);
    c.rank = RankOf(lba);
    if (!best_ || Before(c, *best_)) best_ = c;
  }

  const std::optional<Candidate>& best() const { return best_; }

 private:
  HardDiskImage& disk_;
  std::span<const uint8_t, 512> infected_;
  HardDiskOriginal& out_;
  std::optional<Candidate> best_;
};

}  // namespace

HardDiskOriginal FindOriginalMbr(HardDiskImage& disk, std::span<const uint8_t, 512> infected,
                                 const TrackZeroSectors& track, const HardDiskGeometry& geometry) {
  HardDiskOriginal out;
  out.searched = true;
  MbrSearch search(disk, infected, out);
  for (size_t i = 0; i < track.bytes.size(); ++i) {
    if (track.reads[i] == SectorRead::Good)
      search.Test(track.first + i, track.bytes[i]);
    else
      ++out.badReads;
  }
  const uint64_t trackEnd = track.first + track.bytes.size();
  for (int place : kKnownMbrPlaces) {
    const uint64_t lba = uint64_t(place - 1);
    // Places inside the track were tested above, and a second test would count them twice in
    // `examined`. A track of LBAs 1 to 16 already covers all four.
    if ((lba >= track.first && lba < trackEnd) || lba >= disk.sectorCount()) continue;
    Sector s{};
    if (disk.Read(lba, 1, s.data()) == SectorRead::Good)
      search.Test(lba, s);
    else
      ++out.badReads;
  }
  if (const auto& best = search.best()) {
    out.found = true;
    out.lba = best->lba;
    out.chs = geometry.ChsOf(best->lba);
    out.area = OriginalArea::TrackZero;
    out.unscrambled = best->unscrambled;
    out.bytes = best->bytes;
  }
  return out;
}

}  // namespace tsvr
