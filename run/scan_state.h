// SPDX-License-Identifier: MIT
// Detection: the report text of the last scan.
#pragma once

#include <string>

namespace tsvr {

struct ScanState {
  std::string flagsText;  // FlagsText, as the last scan left it
};

}  // namespace tsvr
