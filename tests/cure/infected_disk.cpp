// SPDX-License-Identifier: MIT
// Infected test diskettes and a drive with checksum errors.
#include "tests/cure/infected_disk.h"

#include "cure/generic_boot_sector.h"
#include "disk/boot_sector.h"
#include "disk/fat12.h"
#include "platform/bios_status.h"

namespace tsvr::test {

InfectedDisk InfectedDisk::Make(Format format, int virusIndex) {
  InfectedDisk d{Fat12Image::Make(format), {}};
  // Copied before sector 0 is overwritten; KeepAt and Cured both write from this copy, so it must
  // stay clean.
  d.original = d.image.BootSector();
  d.image.Put(0, Infect(d.original, virusIndex));
  return d;
}

void InfectedDisk::KeepAt(int logical, ScrambleScheme scheme, uint8_t key) {
  image.Put(logical, Scramble(original, scheme, key));
}

int InfectedDisk::KeepInBadCluster(uint32_t cluster, ScrambleScheme scheme, uint8_t key,
                                   int offset) {
  image.MarkBad(cluster);
  const int logical = image.ClusterSector(cluster) + offset;
  KeepAt(logical, scheme, key);
  return logical;
}

// Works on a copy, so the infected image stays usable. Bad-cluster marks in the FATs remain. kept
// must not be 0, or the zeros would overwrite the original just restored.
std::vector<uint8_t> InfectedDisk::Cured(int kept) const {
  Fat12Image cured = image;
  cured.Put(0, original);
  cured.Put(kept, Sector{});
  return cured.bytes();
}

std::string ChsText(const Fat12Image& image, int logical) {
  const Chs chs = image.ChsOf(logical);
  return std::to_string(chs.cylinder) + "/" + std::to_string(chs.head) + "/" +
         std::to_string(chs.sector);
}

std::vector<std::string> SearchReads(const FakeDisk& disk) {
  const auto& log = disk.log();
  size_t end = 0;
  while (end < log.size() && log[end].op != DiskAccess::Write) ++end;
  // Walks back from the first write, or the log's end, to just after the nearest read of 0/0/1.
  // With reads 0/0/1, 0/1/1, 0/1/2 and then a write, end is 3 and begin stops at 1. With no such
  // read, begin reaches 0.
  size_t begin = end;
  while (begin > 0 && !(log[begin - 1].op == DiskAccess::Read && log[begin - 1].cylinder == 0 &&
                        log[begin - 1].head == 0 && log[begin - 1].sector == 1))
    --begin;
  std::vector<std::string> reads;
  for (size_t i = begin; i < end; ++i)
    if (log[i].op == DiskAccess::Read)
      reads.push_back(std::to_string(log[i].cylinder) + "/" + std::to_string(log[i].head) + "/" +
                      std::to_string(log[i].sector));
  return reads;
}

uint8_t ChecksumErrorDrive::Read(uint8_t drive, uint16_t cx, uint8_t dh, uint8_t count,
                                 uint8_t* buffer) {
  const uint8_t status = disk_.Read(drive, cx, dh, count, buffer);
  // The buffer is already filled, so a listed sector still delivers its bytes; an error from the
  // disk itself wins over the checksum error.
  const bool failing = failing_.count({CylinderOfCx(cx), dh, SectorOfCx(cx)}) > 0;
  return status == bios::kOk && failing ? bios::kCrcError : status;
}

tsvr::Run& Classified(Scenario& s) {
  tsvr::Run& run = s.disinfector->run();
  InitStandardFormats(run, GenericBootSector());
  ReadAndClassifyBootSector(run);
  // For other classes the repair buffer becomes the boot sector record before the FAT arrays are
  // sized. The returned run belongs to the scenario's disinfector, so s must outlive it.
  if (run.disk.diskClass != disk_class::kStandard) run.disk.bootSector = run.disk.repairBuffer;
  SizeFatArrays(run);
  return run;
}

}  // namespace tsvr::test
