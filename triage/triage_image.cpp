// SPDX-License-Identifier: MIT
// The triage pass over one image.
#include "triage/triage_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <cstring>

#include "cure/find_original.h"
#include "cure/generic_boot_sector.h"
#include "disk/boot_sector.h"
#include "disk/fat12.h"
#include "disk/transfer.h"
#include "guard/guard_file.h"
#include "guard/judge_boot_code.h"
#include "platform/host_image.h"
#include "platform/open_diskette.h"
#include "run/transcript.h"
#include "scan/flag_matches.h"
#include "scan/scan_boot_sector.h"
#include "scan/verdict.h"
#include "scan/virus_table.h"
#include "triage/report/image_detail.h"
#include "triage/report/report_format.h"
#include "triage/inputs/image_hash.h"
#include "triage/triage_machine.h"
#include "triage/cure/cure_copy.h"
#include "triage/cure/extract_sectors.h"
#include "triage/harddisk/cure_hard_disk.h"
#include "triage/harddisk/hard_disk_records.h"
#include "triage/harddisk/triage_hard_disk.h"
#include "triage/judged_sectors.h"
#include "triage/triage_search.h"

namespace tsvr {
namespace {

// The diskette format a parameter block describes (its sectors and its media byte), or
// empty when it is none of them.
std::string FormatName(const Sector& b) {
  auto size = DisketteSizeOf(uint64_t(uint16_t(TotalSectors(b))) * 512);
  return size && MediaDescriptor(b) == size->mediaByte ? std::string(size->name) : "";
}

// The medium as it is: its size, whatever its boot sector says.
std::string MediumName(const Geometry& g) {
  auto size = DisketteSizeOf(g.Bytes());
  if (size && size->geometry.sectorsPerTrack == g.sectorsPerTrack) return std::string(size->name);
  const int sectors = g.cylinders * g.heads * g.sectorsPerTrack;
  return std::to_string(sectors / 2) + " KB (" + std::to_string(g.cylinders) + "/" +
         std::to_string(g.heads) + "/" + std::to_string(g.sectorsPerTrack) + ")";
}

std::vector<std::string> FlagCodes(uint16_t flags) {
  std::vector<std::string> codes;
  for (int flag = 1; flag <= 15; ++flag)
    if (flags & (1u << (flag - 1))) codes.emplace_back(FlagLetters[size_t(flag - 1)]);
  return codes;
}

// The guard file's entry in the root directory: its name, not deleted.
bool HasGuardFile(Run& run) {
  bool found = false;
  std::vector<Sector> sectors;
  ReadRootDirectory(run, sectors, 64, [&found](const Sector& dir) {
    for (size_t e = 0; e < 512; e += kDirEntrySize) found = found || IsGuardDirEntry(&dir[e]);
    return found;
  });
  return found;
}

void Classify(TriageMachine& m, ImageReport& r) {
  Run& run = m.run();
  InitStandardFormats(run, GenericBootSector());
  r.diskClass = ReadAndClassifyBootSector(run);
  r.fatsMayBeDamaged = run.disk.FatsMayBeDamaged;
  r.systemAreasCorrupted = run.disk.SystemAreasCorrupted;
  r.blankDiskette = run.disk.BlankDiskette;
  r.noParameterBlock = run.disk.NoParameterBlock;
  if (r.diskClass != disk_class::kStandard) run.disk.bootSector = run.disk.repairBuffer;
  r.format = MediumName(m.diskette()->geometry());
  // A damaged boot sector whose FATs matched no format keeps the generic sector's
  // parameter block, which is no recognition; nor has a blank diskette a format.
  const bool unrecognised = run.disk.SystemAreasCorrupted || run.disk.BlankDiskette;
  if (r.diskClass != disk_class::kUnreadable && !(r.diskClass != disk_class::kStandard && unrecognised))
    r.standardFormat = FormatName(run.disk.bootSector);
}

std::vector<FlagMatch> FlagMatches(std::span<const uint8_t> text, const ScanResult& scan) {
  std::vector<FlagMatch> matches;
  for (const FlagEvidence& e : FindFlagEvidence(text, scan.flags, scan.virusIndex))
    matches.push_back({std::string(FlagLetters[size_t(e.flag - 1)]), e.offset, e.length});
  return matches;
}

// The disinfector's judgement of the boot code (loader, known code, scan), which the
// triage shares; with `strict`, the heuristics decide on known code as on any other.
void Scan(TriageMachine& m, ImageReport& r, bool strict) {
  Run& run = m.run();
  if (TransferSectors(run, Chs{0, 0, 1}, run.disk.scanBuffer.data(), TransferMode::Read) != 0)
    return;
  const BootCodeJudgement j = JudgeBootCode(run.disk.scanBuffer);
  const ScanResult& scan = j.scan;
  run.scan.flagsText = scan.flagsText;
  r.scanned = true;
  r.scanVerdict = j.verdict;
  r.verdict = strict && j.code == BootCode::Known ? scan.verdict : j.verdict;
  r.reportText = std::string(TrimmedFlagsText(scan.flagsText));
  r.flags = FlagCodes(scan.flags);
  if (scan.virusIndex) r.virus = std::string(VirusName(scan.virusIndex));
  if (scan.flags) r.flagMatches = FlagMatches(run.disk.scanBuffer, scan);
  for (const FlagMatch& f : r.flagMatches)
    if (f.code == FlagLetters[14]) r.signatureOffset = f.offset;
  r.knownBootCode = std::string(j.knownName);
  r.suspicious = r.verdict == verdict::kInfected && scan.virusIndex == 0;
  r.guardLoader = j.code == BootCode::Loader;
}

// The stages of a triage in their order; false when one of them needed an answer.
bool RunStages(TriageMachine& m, ReadAheadMedium& head, ImageReport& r, const TriageOptions& options) {
  Classify(m, r);
  if (m.Stopped()) return false;
  // What is read beyond the boot sector lies in the system area: the root directory
  // (the guard file), FAT copy 1 and every sector the search examines there.
  head.LimitHead(std::max(int(m.run().disk.dataStart), LastOfSystemAreaSearched(m.run()) + 1));
  if (r.diskClass == disk_class::kUnreadable) {
    r.error = true;
    r.errorReason = "boot sector unreadable";
    return true;
  }
  Scan(m, r, options.strict);
  if (m.Stopped()) return false;
  JudgeBootSector(m, r, options);
  // The sector as read, without the four zero bytes the scan buffer has after it.
  if (r.scanned && options.facts) r.bootSectorSha256 = Sha256Hex(std::span(m.run().disk.scanBuffer).first(512));
  // The guard runs from its loader: without it no guard is installed, whatever the
  // directory holds, and the directory need not be read.
  r.guardFile = r.guardLoader && HasGuardFile(m.run());
  if (m.Stopped()) return false;
  if (!FatSizeHoldable(m.run().disk.bootSector)) r.systemAreasCorrupted = true;
  // The FAT arrays are needed by the search alone (which runs, as in the disinfector,
  // with empty ones when the FAT is too large to hold).
  if (r.verdict == verdict::kInfected) {
    SizeFatArrays(m.run());
    JudgeFoundSectors(m, SearchForTriage(m, r), r, options);
  }
  return !m.Stopped();
}

// Unreadable sectors, or an image that cannot be hashed to its end, make an error of an
// image that is not infected; a finding keeps its status, with the failures beside it.
void CollectErrors(const TriageMachine& m, ImageReport& r) {
  for (const TriageRecord::DiskError& e : m.record().diskErrors)
    r.diskErrors.push_back({e.status, e.chs.cylinder, e.chs.head, e.chs.sector});
  if (r.error || r.verdict == verdict::kInfected) return;
  if (!r.diskErrors.empty()) {
    r.error = true;
    r.errorReason = "unreadable: " + DiskErrorsText(r.diskErrors);
  } else if (!r.hashError.empty()) {
    r.error = true;
    r.errorReason = "hash: " + r.hashError;
  } else if (!r.rulesError.empty()) {
    r.error = true;
    r.errorReason = "rules: " + r.rulesError;
  }
}

// The digests of the image file as stored.
void Hash(const std::string& path, const std::vector<std::string>& names, ImageReport& r) {
  std::string error;
  r.hashes = HashFile(path, names, error);
  r.hashError = error;
}

// The file's size and modification time, as a preservation record keeps them.
void FileFacts(const std::string& path, ImageReport& r) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return;
  r.fileSize = uint64_t(st.st_size);
  r.modified = int64_t(st.st_mtime);
}

// The caller's diskette, lent to a triage: it stays the caller's for a cure after it.
class LentMedium : public DisketteMedium {
 public:
  explicit LentMedium(DisketteMedium& medium) : m_(medium) {}
  const Geometry& geometry() const override { return m_.geometry(); }
  bool writeProtected() const override { return true; }
  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t bytes) override { return m_.ReadAt(offset, buffer, bytes); }
  bool WriteAt(uint64_t, const uint8_t*, size_t) override { return false; }
  uint8_t FailureStatus() const override { return m_.FailureStatus(); }
  SectorRead ReadSectors(uint64_t offset, uint8_t* buffer, size_t bytes) override {
    return m_.ReadSectors(offset, buffer, bytes);
  }

 private:
  DisketteMedium& m_;
};

// The digests of the image as stored (the file, or the member), and the file's facts.
void Stored(MemberDiskette& diskette, const TriageOptions& options, const std::string& hashFile, ImageReport& r) {
  if (!options.hashes.empty() && !hashFile.empty()) {
    Hash(hashFile, options.hashes, r);
  } else if (!options.hashes.empty() && diskette.stored) {
    ImageHasher hasher(options.hashes);
    if (diskette.stored([&](const uint8_t* p, size_t n) { hasher.Update({p, n}); }))
      r.hashes = hasher.Finish();
    else
      r.hashError = "the member cannot be read to its end";
  }
  if (options.facts && !hashFile.empty()) {
    FileFacts(hashFile, r);
  } else if (options.facts) {
    r.fileSize = diskette.storedSize;
    r.modified = diskette.modified;
  }
}

}  // namespace

std::string CureSkippedBecause(const ImageReport& r, const TriageOptions& options) {
  // Replacing it would leave a diskette that no longer starts its loader.
  if (!r.knownBootCode.empty()) return "known boot code: " + r.knownBootCode;
  // Flags alone are no proof: the code may be a game's or another system's loader.
  if (r.suspicious && !options.cureSuspicious)
    return r.flags.empty() ? "suspicious only (a rule's match, no signature): give --cure-suspicious to cure it"
                           : "suspicious only (heuristic flags, no signature): give --cure-suspicious to cure it";
  return "";
}

void HashCuredCopy(const TriageOptions& options, ImageReport& r) {
  if (r.curedTo.empty() || options.hashes.empty()) return;
  std::string error;
  r.curedHashes = HashFile(r.curedTo, options.hashes, error);
  if (!error.empty()) r.cureError = "the copy cannot be read back: " + error;
}

std::string SkipReasonOf(const std::string& error) {
  if (error.find("(text)") != std::string::npos) return "text";
  if (error.find("is empty") != std::string::npos || error.rfind("size 0 bytes", 0) == 0) return "empty";
  return "unknown size";
}

std::vector<ImageReport> TriageHardDiskDiskette(MemberDiskette& diskette, const TriageOptions& options,
                                                const std::string& hashFile) {
  HardDiskImage& disk = *diskette.hardDisk;
  HardDiskOptions judging;
  judging.strict = options.strict;
  // The sectors judged, for the rules and --extract: each goes to the record it tells of.
  std::vector<std::pair<int, JudgedBytes>> sectors;
  if (options.rules || options.keepSectors)
    judging.judged = [&](const JudgedSector& s, std::span<const uint8_t, 512> bytes) {
      JudgedBytes j;
      std::copy(bytes.begin(), bytes.end(), j.bytes.begin());
      const bool starts = s.role == DiskSectorRole::PartitionBootSector || s.role == DiskSectorRole::PartitionStart;
      if (starts) j.name = "sector0";  // of the partition
      else if (s.role == DiskSectorRole::MasterBootRecord) j.name = "sector0", j.role = "mbr";
      else
        j.name = "sector" + std::to_string(s.lba),
        j.role = s.role == DiskSectorRole::TrackZero ? "track-zero" : "extended-record";
      sectors.emplace_back(starts ? s.partition : 0, std::move(j));
    };
  auto report = std::make_shared<HardDiskReport>(TriageHardDisk(disk, judging));
  report->cure = PlanHardDiskCure(*report, options.cureSuspicious);
  std::vector<ImageReport> records = HardDiskRecords(diskette.name, report, options.facts);
  if (report->mbrOriginal.found) sectors.emplace_back(0, JudgedBytes{"original", report->mbrOriginal.bytes, {}});
  for (const PartitionReport& p : report->partitions)
    if (p.original.found) sectors.emplace_back(p.number, JudgedBytes{"original", p.original.bytes, {}});
  for (auto& [partition, sector] : sectors)
    for (ImageReport& record : records) {
      if (record.partition != partition || !record.scanned) continue;
      if (options.rules) ApplyRules(*options.rules, sector, record);
      if (options.keepSectors) record.judged.push_back(sector);
      break;
    }
  ImageReport& r = records.front();
  // A reader that gave up has made every later read fail: that is the disk's error.
  if (const std::string failure = disk.Failure(); !failure.empty() && !r.error) {
    r.error = true;
    r.errorReason = failure;
  }
  Stored(diskette, options, hashFile, r);
  if (!r.hashError.empty() && !r.error && !r.found()) {
    r.error = true;
    r.errorReason = "hash: " + r.hashError;
  }
  return records;
}

ImageReport TriageDiskette(MemberDiskette& diskette, const TriageOptions& options, bool named,
                           const std::string& hashFile) {
  ImageReport r;
  r.path = diskette.name;
  r.container = diskette.format;
  r.checkedAt = int64_t(std::time(nullptr));
  if (!diskette.medium) {
    r.skipped = !named && diskette.notADiskette;
    r.error = !r.skipped;
    r.errorReason = diskette.error;
    if (r.skipped) r.skipReason = diskette.skipReason.empty() ? SkipReasonOf(diskette.error) : diskette.skipReason;
    return r;
  }
  r.sizeMismatch = diskette.sizeMismatch;
  auto medium = std::make_unique<ReadAheadMedium>(std::make_unique<LentMedium>(*diskette.medium));
  ReadAheadMedium& head = *medium;
  head.Seed(diskette.head);
  TriageMachine m(std::move(medium));
  if (!RunStages(m, head, r, options)) {
    r.error = true;
    r.errorReason = "the diskette needs an answer";
  }
  Stored(diskette, options, hashFile, r);
  CollectErrors(m, r);
  r.checkedAt = int64_t(std::time(nullptr));
  if (options.detail && WantsCard(r)) r.detail = DescribeImage(*m.diskette(), m.run(), r);
  return r;
}

ImageReport TriageImage(const std::string& path, const std::string& relative,
                        const TriageOptions& given, bool named) {
  TriageOptions options = given;
  options.keepSectors = options.keepSectors || !options.extractTo.empty();
  MemberDiskette diskette = OpenDisketteToRead(path, options.geometry);
  ImageReport r = TriageDiskette(diskette, options, named, path);
  if (!options.extractTo.empty()) {
    std::vector<PreparedCopy> files = PrepareExtracts(path, diskette, relative, options.extractTo, r);
    CureTargets targets;
    PlaceExtracts(files, targets, options.overwrite, r);
  }
  if (r.found() && !options.cureTo.empty()) {
    if (std::string why = CureSkippedBecause(r, options); !why.empty())
      r.cureSkipped = why;
    else
      CureCopy(path, diskette, relative, options, r);
    HashCuredCopy(options, r);
  }
  return r;
}

}  // namespace tsvr
