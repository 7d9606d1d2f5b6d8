// SPDX-License-Identifier: MIT
// Reading what a diskette's card draws: layout, bad clusters, guard file, boot sector.
#include "triage/report/image_detail.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cure/search_original.h"
#include "disk/boot_sector.h"
#include "guard/guard_file.h"
#include "platform/host_dos.h"
#include "run/transcript.h"
#include "scan/unscramble.h"
#include "triage/report/hard_disk_card.h"

namespace tsvr {
namespace {

// No FAT12 diskette has more than 12 sectors a FAT copy; a parameter block claiming
// more is not followed into the image.
constexpr int kMaxFatSectors = 12;
constexpr int kMaxRootSectors = 64;
constexpr uint32_t kBadCluster = 0xFF7;

class Reader {
 public:
  explicit Reader(DisketteMedium& medium) : medium_(medium) {}
  int sectors() const { return int(medium_.geometry().Bytes() / 512); }
  bool Read(int logical, uint8_t* into) {
    if (logical < 0 || logical >= sectors()) return false;
    return medium_.ReadAt(uint64_t(logical) * 512, into, 512);
  }

 private:
  DisketteMedium& medium_;
};

// FAT copy 1 as it lies on the image (unreadable sectors as zeros: free).
std::vector<uint8_t> ReadFat(Reader& reader, const ImageDetail& d) {
  std::vector<uint8_t> fat(size_t(std::min(d.sectorsPerFat, kMaxFatSectors)) * 512 + 2, 0);
  for (int i = 0; i * 512 + 512 <= int(fat.size()) - 2; ++i)
    if (!reader.Read(1 + i, &fat[size_t(i) * 512])) std::memset(&fat[size_t(i) * 512], 0, 512);
  return fat;
}

// The 12-bit entry n of a FAT: bytes n + n/2 and the next, the low or high 12 bits.
uint32_t FatEntry(const std::vector<uint8_t>& fat, uint32_t n) {
  const size_t i = n + n / 2;
  if (i + 1 >= fat.size()) return 0xFFF;
  const uint32_t word = fat[i] | uint32_t(fat[i + 1]) << 8;
  return n % 2 ? word >> 4 : word & 0xFFF;
}

int ClusterSector(const ImageDetail& d, uint32_t cluster) {
  return d.dataStart + int(cluster - 2) * d.sectorsPerCluster;
}

void TakeLayout(const Run& run, ImageDetail& d) {
  const Sector& b = run.disk.bootSector;
  d.sectorsPerFat = SectorsPerFat(b);
  d.sectorsPerCluster = SectorsPerCluster(b);
  d.rootDirStart = run.disk.rootDirStart;
  d.dataStart = run.disk.dataStart;
  d.clusterCount = run.disk.clusterCount;
  // A 16-bit count of 0 leaves the size to the 32-bit field: the image's own size then.
  d.fsSectors = uint16_t(TotalSectors(b));
  if (d.fsSectors == 0) d.fsSectors = d.cylinders * d.heads * d.sectorsPerTrack;
  d.layoutKnown = run.disk.diskClass != disk_class::kUnreadable && d.sectorsPerFat > 0 && d.sectorsPerCluster > 0 &&
                  d.rootDirStart > 0 && d.dataStart > d.rootDirStart && d.clusterCount > 0;
}

void FindBadClusters(const std::vector<uint8_t>& fat, ImageDetail& d) {
  for (uint32_t c = 2; c <= uint32_t(d.clusterCount) + 1; ++c)
    if (FatEntry(fat, c) == kBadCluster) d.badClusters.push_back(c);
}

// The guard file's sectors: its directory entry's first cluster, then the chain.
void FindGuardSectors(Reader& reader, const std::vector<uint8_t>& fat, ImageDetail& d) {
  uint32_t first = 0;
  Sector dir{};
  const int rootSectors = std::min(d.dataStart - d.rootDirStart, kMaxRootSectors);
  for (int i = 0; i < rootSectors && !first; ++i) {
    if (!reader.Read(d.rootDirStart + i, dir.data())) continue;
    for (size_t e = 0; e < 512 && !first; e += 32)
      if (IsGuardDirEntry(&dir[e])) first = Read16(&dir[e + kDirEntryFirstCluster]);
  }
  // The chain is followed no further than the file's length: a looping FAT ends there.
  for (uint32_t c = first; c >= 2 && c <= uint32_t(d.clusterCount) + 1 &&
                           int(d.guardSectors.size()) < kGuardFileSectors;
       c = FatEntry(fat, c))
    for (int s = 0; s < d.sectorsPerCluster && int(d.guardSectors.size()) < kGuardFileSectors;
         ++s)
      d.guardSectors.push_back(ClusterSector(d, c) + s);
}

// Where the search met its first infected copy: the same walk, the system area then
// the bad clusters, each sector unscrambled and tested as the search does.
void FindRelocated(Reader& reader, const Run& run, ImageDetail& d) {
  std::vector<int> walk;
  const int end = run.disk.diskClass == disk_class::kStandard ? d.dataStart : 34;
  for (int s = 2; s < end; ++s) walk.push_back(s);
  if (run.disk.diskClass == disk_class::kStandard)
    for (uint32_t c : d.badClusters)
      for (int s = 0; s < d.sectorsPerCluster; ++s) walk.push_back(ClusterSector(d, c) + s);
  RelocatedReport seen;
  for (int s : walk) {
    std::array<uint8_t, 512> sector{};
    if (!reader.Read(s, sector.data())) continue;
    UnscrambleSector(sector);
    TestCandidateSector(sector, seen);
    if (seen.relocatedInfected) {
      d.relocatedSector = s;
      return;
    }
  }
}

// A console that keeps what is written, run by run, in its colours.
class TranscriptConsole : public Console {
 public:
  void SetColor(int foreground) override { color_ = foreground; }
  void Write(std::string_view text) override { runs.push_back({color_, std::string(text)}); }
  void EndLine() override {
    if (runs.empty() || runs.back().endsLine) runs.push_back({color_, ""});
    runs.back().endsLine = true;
  }
  void MoveToColumn(int) override {}
  void ClearScreen() override {}
  void ShowCursor() override {}
  void Flush() override {}
  void ErrorLine(std::string_view) override {}
  std::vector<ConsoleRun> runs;

 private:
  int color_ = color::kWhite;
};

// The rest of a PC the printing procedures are handed but never use: they ask no key
// and never end the run.
class IdlePc : public Keyboard, public MemoryDos {
 public:
  IdlePc() : MemoryDos(DosMemory{}) {}
  std::optional<std::string> NextKey() override { return std::nullopt; }
  void DiskReset() override {}
  [[noreturn]] void Exit(int) override { std::abort(); }
  uint16_t Version() override { return 0x1606; }
  void ExtendedAbsoluteWrite(uint8_t, uint32_t, const uint8_t*) override {}
};

// The disinfector's transcript of the search, with no one to ask and no run to end.
class SearchTranscriptOnly : public Transcript {
 public:
  using Transcript::Transcript;
  bool DriveNotReady(int) override { return false; }
  int Ask(int) override { return dialogue::kNo; }
  void End(int) override {}
};

}  // namespace

bool LooksDamaged(const ImageReport& r) {
  if (!r.diskErrors.empty()) return true;
  const bool odd = r.diskClass >= disk_class::kBadParameters || r.fatsMayBeDamaged || r.systemAreasCorrupted;
  return odd && !(!r.knownBootCode.empty() && r.standardFormat.empty());
}

bool WantsCard(const ImageReport& r) {
  if (r.skipped) return false;
  if (r.hardDisk) return HardDiskWantsCard(r);
  return r.found() || LooksDamaged(r) || r.guardLoader || r.guardFile;
}

std::vector<ConsoleRun> SearchTranscript(const ImageReport& r) {
  TranscriptConsole console;
  IdlePc pc;
  DisketteDrives drives;
  SearchTranscriptOnly transcript(console);
  Run run(Machine{drives, pc, console, pc, nullptr}, transcript);
  run.disk.diskClass = r.diskClass;
  run.scan.flagsText = r.reportText;
  PrintFlagReport(run);
  transcript.Report(Outcome::SearchStarted);
  if (r.searchTerminated) transcript.TooManyBadSectors();
  OriginalSearch search;
  search.found = r.original.has_value();
  search.relocated.relocatedInfected = !r.relocatedInfectedReport.empty();
  search.relocated.relocatedFlagsText = r.relocatedInfectedReport;
  PrintSearchOutcome(run, search);
  return std::move(console.runs);
}

std::shared_ptr<const ImageDetail> DescribeImage(DisketteMedium& medium, const Run& run,
                                                 ImageReport& r) {
  auto d = std::make_shared<ImageDetail>();
  const Geometry& g = medium.geometry();
  d->cylinders = g.cylinders, d->heads = g.heads, d->sectorsPerTrack = g.sectorsPerTrack;
  Reader reader(medium);
  d->bootRead = r.diskClass != disk_class::kUnreadable && reader.Read(0, d->bootSector.data());
  TakeLayout(run, *d);
  if (d->layoutKnown) {
    const std::vector<uint8_t> fat = ReadFat(reader, *d);
    FindBadClusters(fat, *d);
    if (r.guardFile) FindGuardSectors(reader, fat, *d);
    if (!r.relocatedInfectedReport.empty()) FindRelocated(reader, run, *d);
  }
  if (r.original) d->originalSector = int(r.original->byteOffset / 512);
  // What the disinfector prints; of an image only a rule found infected it prints nothing.
  if (r.searched && r.scanVerdict == verdict::kInfected) d->transcript = SearchTranscript(r);
  return d;
}

}  // namespace tsvr
