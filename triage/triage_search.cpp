// SPDX-License-Identifier: MIT
// Finding the original, and writing a cured copy.
#include "triage/triage_search.h"

#include <algorithm>

#include "cure/find_original.h"
#include "cure/generic_boot_sector.h"
#include "cure/search_original.h"
#include "disk/boot_sector.h"
#include "disk/fat12.h"
#include "disk/transfer.h"
#include "media/libdsk_image.h"
#include "media/sector_image.h"
#include "platform/memory_medium.h"
#include "scan/scan_boot_sector.h"
#include "scan/verdict.h"
#include "triage/cure/cure_target.h"

namespace tsvr {
namespace {

std::string SchemeName(ScrambleScheme scheme) {
  switch (scheme) {
    case ScrambleScheme::SingleByteKey: return "xor-key";
    case ScrambleScheme::OffsetKey: return "offset-key";
    case ScrambleScheme::DescendingCounter: return "counter";
    case ScrambleScheme::None: break;
  }
  return "none";
}

}  // namespace

void SearchForTriage(TriageMachine& machine, ImageReport& report) {
  report.searched = true;
  const OriginalSearch search = FindOriginalBootSector(machine.run());
  report.searchTerminated = search.terminated;
  if (search.relocated.relocatedInfected)
    report.relocatedInfectedReport =
        std::string(TrimmedFlagsText(search.relocated.relocatedFlagsText));
  if (!search.found) return;
  FoundOriginal o;
  o.logicalSector = search.logicalSector;
  o.cylinder = search.location.cylinder;
  o.head = search.location.head;
  o.sector = search.location.sector;
  // Where the sector lies in the image file: the image's own geometry, whatever its
  // boot sector claims.
  const Geometry& g = machine.diskette()->geometry();
  o.byteOffset = g.Offset(o.cylinder, o.head, o.sector).value_or(uint64_t(o.logicalSector) * 512);
  o.scheme = SchemeName(search.unscrambled.scheme);
  o.key = search.unscrambled.key;
  o.area = search.place == OriginalPlace::BadCluster ? "bad-cluster" : "system-area";
  report.original = o;
}

namespace {

// The copy being cured, lent to the machine that cures it: it stays the caller's.
class LentCopy : public DisketteMedium {
 public:
  explicit LentCopy(DisketteMedium& medium) : m_(medium) {}
  const Geometry& geometry() const override { return m_.geometry(); }
  bool writeProtected() const override { return m_.writeProtected(); }
  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t bytes) override { return m_.ReadAt(offset, buffer, bytes); }
  bool WriteAt(uint64_t offset, const uint8_t* buffer, size_t bytes) override {
    return m_.WriteAt(offset, buffer, bytes);
  }
  uint8_t FailureStatus() const override { return m_.FailureStatus(); }
  SectorRead ReadSectors(uint64_t offset, uint8_t* buffer, size_t bytes) override {
    return m_.ReadSectors(offset, buffer, bytes);
  }
  SectorRead WriteSectors(uint64_t offset, const uint8_t* buffer, size_t bytes) override {
    return m_.WriteSectors(offset, buffer, bytes);
  }

 private:
  DisketteMedium& m_;
};

// Runs the disinfector's replacement of the boot sector on `copy`, unattended; false
// when the boot sector could not be replaced.
bool Disinfect(DisketteMedium& copy) {
  TriageMachine m(std::make_unique<LentCopy>(copy));
  Run& run = m.run();
  InitStandardFormats(run, GenericBootSector());
  ReadAndClassifyBootSector(run);
  if (run.disk.diskClass != disk_class::kStandard) run.disk.bootSector = run.disk.repairBuffer;
  SizeFatArrays(run);
  if (!m.Stopped())
    TransferSectors(run, Chs{0, 0, 1}, run.disk.scanBuffer.data(), TransferMode::Read);
  run.scan.flagsText = ScanBootSector(run.disk.scanBuffer).flagsText;
  if (!m.Stopped()) SearchOriginalBootSector(run);
  return IsSet(run.cure.BootSectorReplaced);
}

// A raw file of its own: cured whole, bytes beyond its diskette's sectors kept.
PreparedCopy PrepareRawCopy(const std::string& path, const Geometry& triaged, const std::string& relative,
                            const TriageOptions& options, ImageReport& report) {
  InputFile input = ReadInput(path);
  auto geometry = options.geometry ? options.geometry : GeometryForSize(input.bytes.size());
  if (!geometry && report.sizeMismatch) geometry = triaged;
  if (!input.error.empty() || !geometry) {
    report.diskErrors.push_back("cure: " + (input.error.empty() ? path + " changed size" : input.error));
    return {};
  }
  MemoryMedium copy(std::move(input.bytes), *geometry);
  if (!Disinfect(copy)) {
    report.diskErrors.push_back("cure: the boot sector could not be replaced");
    return {};
  }
  PreparedCopy prepared = PrepareCopy(copy.bytes(), input, options.cureTo, relative);
  if (!prepared.ready()) report.diskErrors.push_back("cure: " + prepared.error());
  return prepared;
}

// The bytes of `image` in `kind` (ImageDisk or CopyQM).
std::string EncodeCopy(const SectorImage& image, ImageKind kind, std::vector<uint8_t>& bytes) {
  auto encoded = EncodeLibdskImage(image, RecordingFor(image.geometry), kind);
  if (auto* error = std::get_if<std::string>(&encoded)) return *error;
  bytes = std::move(std::get<std::vector<uint8_t>>(encoded));
  return "";
}

}  // namespace

PreparedCopy PrepareCureCopy(const std::string& path, MemberDiskette& diskette, const std::string& relative,
                             const TriageOptions& options, ImageReport& report) {
  const bool member = bool(diskette.stored);
  if (!diskette.medium) return {};
  if (!member && diskette.kind == ImageKind::Raw)
    return PrepareRawCopy(path, diskette.medium->geometry(), relative, options, report);
  // The diskette's sectors as read, bad and missing ones kept so.
  SectorImageMedium copy(CopyToMemory(*diskette.medium), false);
  if (!Disinfect(copy)) {
    report.diskErrors.push_back("cure: the boot sector could not be replaced");
    return {};
  }
  std::string name = relative;
  if (member) {
    // "a.zip!disks/x.ima" mirrored as a.zip/disks/x.ima; a single compressed image is
    // named as its file.
    std::string inner = diskette.name.substr(std::min(path.size(), diskette.name.size()));
    std::replace(inner.begin(), inner.end(), '!', '/');
    name += inner;
  }
  const ImageKind kind = CanEncodeLibdsk(diskette.kind) ? diskette.kind : ImageKind::Raw;
  // A copy in another format than its input's says so by its name.
  if (kind == ImageKind::Raw && (diskette.kind != ImageKind::Raw || diskette.name == path)) name += ".img";
  InputFile input = ReadInputIdentity(path);
  std::vector<uint8_t> bytes;
  std::string error = input.error;
  if (error.empty() && kind != ImageKind::Raw) error = EncodeCopy(copy.image(), kind, bytes);
  if (!error.empty()) {
    report.diskErrors.push_back("cure: " + error);
    return {};
  }
  PreparedCopy prepared =
      PrepareCopy(kind == ImageKind::Raw ? copy.image().bytes : bytes, input, options.cureTo, name);
  if (!prepared.ready()) report.diskErrors.push_back("cure: " + prepared.error());
  return prepared;
}

void PlaceCureCopy(PreparedCopy& copy, CureTargets& targets, bool overwrite, ImageReport& report) {
  if (!copy.ready()) return;
  if (std::string error = targets.Place(copy, overwrite); !error.empty())
    report.diskErrors.push_back("cure: " + error);
  else
    report.curedTo = copy.dest();
}

void CureCopy(const std::string& path, MemberDiskette& diskette, const std::string& relative,
              const TriageOptions& options, ImageReport& report) {
  PreparedCopy copy = PrepareCureCopy(path, diskette, relative, options, report);
  CureTargets targets;
  PlaceCureCopy(copy, targets, options.overwrite, report);
}

}  // namespace tsvr
