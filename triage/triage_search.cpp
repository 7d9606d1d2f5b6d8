// Finding the original, and writing a cured copy.
#include "triage/triage_search.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cure/find_original.h"
#include "cure/generic_boot_sector.h"
#include "cure/search_original.h"
#include "disk/boot_sector.h"
#include "disk/fat12.h"
#include "disk/transfer.h"
#include "platform/memory_medium.h"
#include "scan/scan_boot_sector.h"
#include "scan/verdict.h"

namespace tsvr {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `bytes` to `dest` through a temporary file beside it, so that `dest` is
// either absent, as it was, or the whole copy; never half-written.
std::string WriteCopy(const std::vector<uint8_t>& bytes, const fs::path& dest, bool overwrite) {
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  std::string temp = dest.string() + ".tsvr-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return "cannot write into " + dest.parent_path().string();
  bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  int renamed = !ok ? -1
                    : overwrite ? rename(temp.c_str(), dest.c_str())
                                : renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, dest.c_str(),
                                            RENAME_NOREPLACE);
  if (renamed != 0) {
    const bool exists = errno == EEXIST;
    unlink(temp.c_str());
    return exists ? dest.string() + " exists (give --overwrite to replace it)"
                  : "cannot write " + dest.string();
  }
  return "";
}

}  // namespace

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

void CureCopy(const std::string& path, const std::string& relative, const TriageOptions& options,
              ImageReport& report) {
  std::vector<uint8_t> bytes = ReadWhole(path);
  auto geometry = options.geometry ? options.geometry : GeometryForSize(bytes.size());
  if (!geometry) return;
  auto medium = std::make_unique<MemoryMedium>(std::move(bytes), *geometry);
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
  if (run.cure.BootSectorReplaced != 1) {
    report.diskErrors.push_back("cure: the boot sector could not be replaced");
    return;
  }
  const fs::path dest = fs::path(options.cureTo) / relative;
  if (std::string error = WriteCopy(copy->bytes(), dest, options.overwrite); !error.empty())
    report.diskErrors.push_back("cure: " + error);
  else
    report.curedTo = dest.string();
}

}  // namespace tsvr
