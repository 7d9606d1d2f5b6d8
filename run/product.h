// SPDX-License-Identifier: MIT
// The product line that both programs show: the disinfector's banner and the version
// of tsvr and tsvr-scan.
#pragma once

#include <string_view>

namespace tsvr {

constexpr std::string_view kProductLine = "Tessivar Floppy Disk Disinfector [Version 1.3]";

}  // namespace tsvr
