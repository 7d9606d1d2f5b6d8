// SPDX-License-Identifier: MIT
// Tessivar's master boot record, as the build assembled and embedded it.
#include "triage/harddisk/clean_mbr.h"

#include <algorithm>

// The guard's embedder names its arrays tsvr::boot_data::kLoader and kResident; here
// they live in a namespace of their own, beside the guard's.
#define boot_data clean_mbr_data
#include "triage/harddisk/clean_mbr_data.inc"
#undef boot_data

namespace tsvr {

using namespace boot_layout;

std::span<const uint8_t, 512> CleanMbrImage() {
  return std::span<const uint8_t, 512>(clean_mbr_data::kLoader, 512);
}

Sector CleanMbrFor(std::span<const uint8_t, 512> diskMbr) {
  Sector mbr;
  const auto code = CleanMbrImage();
  std::copy(code.begin(), code.begin() + kMbrCodeEnd, mbr.begin());
  std::copy(code.begin() + kMbrBootSignature, code.end(), mbr.begin() + kMbrBootSignature);
  std::copy(diskMbr.begin() + kMbrDiskSignature, diskMbr.begin() + kMbrBootSignature,
            mbr.begin() + kMbrDiskSignature);
  return mbr;
}

bool IsCleanMbrCode(std::span<const uint8_t, 512> sector) {
  const auto code = CleanMbrImage();
  return std::equal(code.begin(), code.begin() + kMbrCodeEnd, sector.begin());
}

}  // namespace tsvr
