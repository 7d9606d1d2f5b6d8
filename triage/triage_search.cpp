// Finding the original, and writing a cured copy.
#include "triage/triage_search.h"

#include "cure/find_original.h"
#include "cure/generic_boot_sector.h"
#include "cure/search_original.h"
#include "disk/boot_sector.h"
#include "disk/fat12.h"
#include "disk/transfer.h"
#include "platform/memory_medium.h"
#include "scan/scan_boot_sector.h"
#include "scan/verdict.h"
#include "triage/cure_target.h"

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

PreparedCopy PrepareCureCopy(const std::string& path, const std::string& relative,
                             const TriageOptions& options, ImageReport& report) {
  InputFile input = ReadInput(path);
  auto geometry = options.geometry ? options.geometry : GeometryForSize(input.bytes.size());
  if (!input.error.empty() || !geometry) {
    report.diskErrors.push_back("cure: " + (input.error.empty() ? path + " changed size" : input.error));
    return {};
  }
  auto medium = std::make_unique<MemoryMedium>(std::move(input.bytes), *geometry);
  MemoryMedium* copy = medium.get();
  TriageMachine m(std::move(medium));
  Run& run = m.run();
  InitStandardFormats(run, GenericBootSector());
  ReadAndClassifyBootSector(run);
  if (run.disk.diskClass != disk_class::kStandard) run.disk.bootSector = run.disk.repairBuffer;
  SizeFatArrays(run);
  if (!m.Stopped())
    TransferSectors(run, Chs{0, 0, 1}, run.disk.scanBuffer.data(), TransferMode::Read);
  run.scan.flagsText = ScanBootSector(run.disk.scanBuffer).flagsText;
  if (!m.Stopped()) SearchOriginalBootSector(run);
  if (!IsSet(run.cure.BootSectorReplaced)) {
    report.diskErrors.push_back("cure: the boot sector could not be replaced");
    return {};
  }
  PreparedCopy prepared = PrepareCopy(copy->bytes(), input, options.cureTo, relative);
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

void CureCopy(const std::string& path, const std::string& relative, const TriageOptions& options,
              ImageReport& report) {
  PreparedCopy copy = PrepareCureCopy(path, relative, options, report);
  CureTargets targets;
  PlaceCureCopy(copy, targets, options.overwrite, report);
}

}  // namespace tsvr
