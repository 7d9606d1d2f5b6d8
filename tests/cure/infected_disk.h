// SPDX-License-Identifier: MIT
// Infected test diskettes for the disinfection tests: the virus's sector in place of
// the boot sector, the original kept where a virus keeps it; and a drive whose sectors
// fail as a worn diskette's do.
#pragma once

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "run/run.h"
#include "platform/bios_disk.h"
#include "support/fat12_fixture.h"
#include "support/scenario.h"

namespace tsvr::test {

constexpr int kNyb = 5, kFormA = 17;

struct InfectedDisk {
  Fat12Image image;
  Sector original;  // the clean boot sector the virus replaced

  // A fresh diskette whose boot sector carries the virus's signature in its boot code.
  static InfectedDisk Make(Format format, int virusIndex = kFormA);

  // Keeps the original at a logical sector, scrambled by `scheme`.
  void KeepAt(int logical, ScrambleScheme scheme = ScrambleScheme::None, uint8_t key = 0x6F);
  // Keeps it in sector `offset` of a cluster that both FATs mark bad; its logical sector.
  int KeepInBadCluster(uint32_t cluster, ScrambleScheme scheme = ScrambleScheme::None,
                       uint8_t key = 0x6F, int offset = 0);

  // The image as a cure leaves it: the original back in sector 0, zeros at `kept`.
  std::vector<uint8_t> Cured(int kept) const;
};

// "C/H/S" of a logical sector, as FakeDisk::Sectors gives transfers.
std::string ChsText(const Fat12Image& image, int logical);

// The sectors read by the search: the reads after the scan's read of the boot sector,
// up to the first write.
std::vector<std::string> SearchReads(const FakeDisk& disk);

// A drive whose listed sectors deliver their bytes but report a checksum error, as a
// diskette controller does when a sector's data went bad after it was written.
class ChecksumErrorDrive : public BiosDisk {
 public:
  explicit ChecksumErrorDrive(FakeDisk& disk) : disk_(disk) {}
  void Fail(Chs chs) { failing_.insert({chs.cylinder, chs.head, chs.sector}); }
  void Reset(uint8_t drive) override { disk_.Reset(drive); }
  uint8_t Read(uint8_t drive, uint16_t cx, uint8_t dh, uint8_t count, uint8_t* buffer) override;
  uint8_t Write(uint8_t drive, uint16_t cx, uint8_t dh, uint8_t count,
                const uint8_t* buffer) override {
    return disk_.Write(drive, cx, dh, count, buffer);
  }
  std::optional<Geometry> DriveGeometry(uint8_t drive) override { return disk_.DriveGeometry(drive); }

 private:
  FakeDisk& disk_;
  std::set<std::tuple<int, int, int>> failing_;
};

// The run of a scenario as the diskette loop has it when the scan called the search:
// the formats loaded, the boot sector read and classified, the FAT arrays sized.
tsvr::Run& Classified(Scenario& s);

}  // namespace tsvr::test
