// SPDX-License-Identifier: MIT
// Detection: the report text of the last scan.
#pragma once

#include <string>

namespace tsvr {

struct ScanState {
  std::string flagsText;  // FlagsText, as the last scan left it
  std::string knownBootCode;  // the tool whose code the boot sector carries, if known
};

}  // namespace tsvr
