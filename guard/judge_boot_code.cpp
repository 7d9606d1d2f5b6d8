// SPDX-License-Identifier: MIT
// Judging a boot sector: the loader, known code, then the scan.
#include "guard/judge_boot_code.h"

#include <algorithm>

#include "guard/guard_file.h"
#include "scan/known_boot_code.h"

namespace tsvr {

BootCodeJudgement JudgeBootCode(std::span<const uint8_t> text) {
  BootCodeJudgement j;
  Sector sector{};
  std::copy_n(text.begin(), std::min<size_t>(text.size(), sector.size()), sector.begin());
  if (text.size() >= sector.size() && IsLoaderBootSector(sector)) {
    j.code = BootCode::Loader;
    return j;
  }
  j.scan = ScanBootSector(text);
  j.verdict = j.scan.verdict;
  j.knownName = KnownBootCode(text);
  if (j.knownName.empty()) return j;
  j.code = BootCode::Known;
  if (j.scan.virusIndex == 0) j.verdict = verdict::kClean;
  return j;
}

}  // namespace tsvr
