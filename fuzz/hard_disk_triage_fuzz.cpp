// SPDX-License-Identifier: MIT
// Fuzz target: the triage of a hard disk whose every sector comes from the input, then
// its cure's plan and its records in JSON. The first 5 bytes give the disk's size in
// sectors (up to 2^40); the rest, in 512-byte sectors, fills it over and over (sector n
// is input sector n modulo their count), so that whatever a partition table points at,
// near or 2 TB away, holds bytes of the input. No crash, no sanitizer report, a bounded
// number of sectors read, no cure of a sector outside the disk, one record for the disk
// and one per partition, and JSON that parses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/hard_disk_image.h"
#include "triage/harddisk/cure_hard_disk.h"
#include "triage/harddisk/hard_disk_records.h"
#include "triage/harddisk/triage_hard_disk.h"
#include "triage/report/report_format.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "hard disk triage fuzz: %s\n", what);
  std::abort();
}

// Reads of the record, 128 extended records, track 0, each partition's boot sector and
// the searches for the originals, with room to spare.
constexpr uint64_t kMostSectorsRead = 1u << 20;

class FoldedDisk : public tsvr::HardDiskImage {
 public:
  FoldedDisk(const uint8_t* sectors, size_t count, uint64_t total) : data_(sectors), count_(count), total_(total) {}
  uint64_t sectorCount() const override { return total_; }
  std::string_view kindName() const override { return "fuzz"; }
  tsvr::SectorRead Read(uint64_t first, uint32_t count, uint8_t* buffer) override {
    if (count > kMaxSectorsPerRead || first > total_ || count > total_ - first) return tsvr::SectorRead::NotFound;
    sectorsRead += count;
    for (uint32_t i = 0; i < count; ++i) std::memcpy(buffer + size_t(i) * 512, data_ + (first + i) % count_ * 512, 512);
    // A sector whose input sector starts FF reads as a data error, to reach the paths
    // of unreadable records, tracks and boot sectors.
    for (uint32_t i = 0; i < count; ++i)
      if (data_[(first + i) % count_ * 512] == 0xFF && (first + i) % 7 == 3) return tsvr::SectorRead::DataError;
    return tsvr::SectorRead::Good;
  }
  uint64_t sectorsRead = 0;

 private:
  const uint8_t* data_;
  size_t count_;
  uint64_t total_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 + 512) return 0;
  uint64_t total = 0;
  for (int i = 4; i >= 0; --i) total = total << 8 | data[i];
  const size_t count = (size - 5) / 512;
  total = std::max<uint64_t>(total, 2);
  FoldedDisk disk(data + 5, count, total);
  const tsvr::HardDiskReport report = tsvr::TriageHardDisk(disk);
  Require(disk.sectorsRead <= kMostSectorsRead, "too many sectors read");
  const tsvr::HardDiskCure cure = tsvr::PlanHardDiskCure(report, true);
  std::set<uint64_t> written;
  for (const tsvr::CuredSector& w : cure.writes) {
    Require(w.lba < total, "a cure of a sector outside the disk");
    Require(written.insert(w.lba).second, "one sector cured twice");
  }
  auto shared = std::make_shared<tsvr::HardDiskReport>(report);
  shared->cure = cure;
  const std::vector<tsvr::ImageReport> records = tsvr::HardDiskRecords("fuzz.img", shared, true);
  Require(records.size() == 1 + report.partitions.size(), "not one record for the disk and one per partition");
  for (const tsvr::ImageReport& r : records) {
    const std::string line = tsvr::JsonLine(r);
    Require(nlohmann::json::accept(line), "a record that is no JSON");
    (void)tsvr::ScannerLine(r);
  }
  return 0;
}
