// SPDX-License-Identifier: MIT
// Writing a cured copy: the diskette disinfected in memory as an unattended run of the
// disinfector would, then written below DIR.
#include "triage/cure/cure_copy.h"

#include <algorithm>

#include "cure/generic_boot_sector.h"
#include "cure/search_original.h"
#include "disk/boot_sector.h"
#include "disk/fat12.h"
#include "disk/transfer.h"
#include "media/libdsk_image.h"
#include "media/sector_image.h"
#include "platform/memory_medium.h"
#include "scan/scan_boot_sector.h"
#include "triage/harddisk/cure_hard_disk.h"
#include "triage/harddisk/hard_disk_report.h"
#include "triage/triage_machine.h"

namespace tsvr {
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

// A hard disk is never cured as a diskette, whatever the options: the generic boot
// sector would take the place of its partition table.
constexpr const char* kHardDiskRefused =
    "its sector 0 holds a partition table: a hard disk is never cured as a diskette";

bool HoldsPartitionTable(const std::vector<uint8_t>& bytes, uint64_t size) {
  return bytes.size() >= 512 && !WhyNoHardDisk(std::span<const uint8_t, 512>(bytes.data(), 512), size / 512);
}

// The copy's name below DIR: the input's, a member's mirrored below its archive's, and
// ".img" added when the copy is raw sectors of another kind of file.
std::string CopyName(const std::string& path, const MemberDiskette& diskette, const std::string& relative,
                     bool otherKind) {
  std::string name = path == "-" ? "stdin" : relative;
  if (diskette.stored) {
    // "a.zip!disks/x.ima" mirrored as a.zip/disks/x.ima; a single compressed image is
    // named as its file.
    std::string inner = diskette.name.substr(std::min(path.size(), diskette.name.size()));
    std::replace(inner.begin(), inner.end(), '!', '/');
    name += inner;
  }
  if (otherKind) name += ".img";
  return name;
}

// What a raw copy keeps after the diskette's sectors: the few bytes a dump may add,
// not the rest of a disk whose first sector looks like a diskette's.
constexpr uint64_t kTrailingKept = 1u << 20;

// The reason a cure failed, on the line and in the record; it counts as an error.
void CureFailed(ImageReport& report, const std::string& reason) { report.cureError = reason; }

// A raw file of its own: its diskette's sectors read and cured, and the bytes after
// them kept when they are few. Nothing else of the file is read.
PreparedCopy PrepareRawCopy(const std::string& path, const Geometry& triaged, const std::string& relative,
                            const TriageOptions& options, ImageReport& report) {
  InputFile input = ReadInputIdentity(path);
  auto geometry = options.geometry ? options.geometry : GeometryForSize(input.size);
  if (!geometry && report.sizeMismatch) geometry = triaged;
  if (!input.error.empty() || !geometry) {
    CureFailed(report, input.error.empty() ? path + " changed size" : input.error);
    return {};
  }
  const uint64_t sectors = geometry->Bytes();
  const uint64_t keep = input.size > sectors + kTrailingKept ? sectors : input.size;
  input = ReadInput(path, keep);
  if (input.error.empty() && input.bytes.size() != std::min(keep, input.size)) input.error = path + " changed size";
  if (!input.error.empty()) {
    CureFailed(report, input.error);
    return {};
  }
  if (HoldsPartitionTable(input.bytes, input.size)) {
    CureFailed(report, kHardDiskRefused);
    return {};
  }
  if (keep < input.size)
    report.cureNote = "the copy holds the diskette's " + std::to_string(sectors) + " bytes only: the " +
                      std::to_string(input.size - sectors) + " bytes after them were left out";
  MemoryMedium copy(std::move(input.bytes), *geometry);
  if (!Disinfect(copy)) {
    CureFailed(report, "the boot sector could not be replaced");
    return {};
  }
  PreparedCopy prepared = PrepareCopy(copy.bytes(), input, options.cureTo, relative);
  if (!prepared.ready()) CureFailed(report, prepared.error());
  return prepared;
}

// The bytes of `image` in `kind` (ImageDisk or CopyQM), as libdsk encodes them.
std::string EncodeCopy(const SectorImage& image, ImageKind kind, std::vector<uint8_t>& bytes) {
  auto encoded = EncodeLibdskImage(image, RecordingFor(image.geometry), kind);
  if (auto* error = std::get_if<std::string>(&encoded)) return *error;
  bytes = std::move(std::get<std::vector<uint8_t>>(encoded));
  return "";
}

}  // namespace

PreparedCopy PrepareCureCopy(const std::string& path, MemberDiskette& diskette, const std::string& relative,
                             const TriageOptions& options, ImageReport& report) {
  const bool member = bool(diskette.stored);  // a member, or what standard input held
  if (!diskette.medium) return {};
  if (!member && diskette.kind == ImageKind::Raw)
    return PrepareRawCopy(path, diskette.medium->geometry(), relative, options, report);
  // The diskette's sectors as read, bad and missing ones kept so.
  SectorImageMedium copy(CopyToMemory(*diskette.medium), false);
  if (HoldsPartitionTable(copy.image().bytes, copy.image().bytes.size())) {
    CureFailed(report, kHardDiskRefused);
    return {};
  }
  if (!Disinfect(copy)) {
    CureFailed(report, "the boot sector could not be replaced");
    return {};
  }
  const ImageKind kind = CanEncodeLibdsk(diskette.kind) ? diskette.kind : ImageKind::Raw;
  // A copy in another format than its input's says so by its name.
  const std::string name = CopyName(path, diskette, relative,
                                    kind == ImageKind::Raw && (diskette.kind != ImageKind::Raw || diskette.name == path));
  InputFile input = ReadInputIdentity(path);
  std::vector<uint8_t> bytes;
  std::string error = input.error;
  if (error.empty() && kind != ImageKind::Raw) error = EncodeCopy(copy.image(), kind, bytes);
  if (!error.empty()) {
    CureFailed(report, error);
    return {};
  }
  PreparedCopy prepared =
      PrepareCopy(kind == ImageKind::Raw ? copy.image().bytes : bytes, input, options.cureTo, name);
  if (!prepared.ready()) CureFailed(report, prepared.error());
  return prepared;
}

PreparedCopy PrepareHardDiskCopy(const std::string& path, MemberDiskette& diskette, const std::string& relative,
                                 const TriageOptions& options, ImageReport& report) {
  HardDiskImage& disk = *diskette.hardDisk;
  if (std::string why = disk.WhyNoCopy(); !why.empty()) {
    CureFailed(report, why);
    return {};
  }
  // A raw disk of its own or in an archive stays raw under its name; the raw sectors of
  // any other kind (or of a compressed image) say so by ".img".
  const bool otherKind = diskette.kind != ImageKind::Raw || (diskette.stored && diskette.name == path);
  InputFile input = ReadInputIdentity(path);
  if (!input.error.empty()) {
    CureFailed(report, input.error);
    return {};
  }
  uint64_t unreadable = 0;
  const HardDiskCure& plan = *report.hardDisk->cure;
  PreparedCopy prepared = PrepareCopyWith([&](int fd) { return WriteCuredCopy(disk, plan, fd, &unreadable); }, input,
                                          options.cureTo, CopyName(path, diskette, relative, otherKind));
  if (!prepared.ready()) CureFailed(report, prepared.error());
  else if (unreadable)
    report.cureNote = std::to_string(unreadable) + " sectors of the disk could not be read: the copy holds zeros there";
  return prepared;
}

void PlaceCureCopy(PreparedCopy& copy, CureTargets& targets, bool overwrite, ImageReport& report) {
  if (!copy.ready()) return;
  if (std::string error = targets.Place(copy, overwrite); !error.empty())
    CureFailed(report, error);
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
