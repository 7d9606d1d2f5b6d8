// SPDX-License-Identifier: MIT
// A second, deliberately plain boot sector scan that the tests and a fuzz target hold the
// fast one against: each step written the slow way, as the rules read.
#pragma once

#include <cstdint>
#include <span>

#include "scan/heuristics.h"
#include "scan/scan_boot_sector.h"

namespace tsvr::reference {

// What the plain pattern search found: the same record as the fast search fills.
HeuristicState SearchPatterns(std::span<const uint8_t> textWithZeros, size_t startOffset);

// The whole scan, steps in their order: NTLDR, signatures in table order, uniform test,
// entry target, the 32 patterns one after another with repeated searches, flags, verdict.
ScanResult ScanBootSector(std::span<const uint8_t> text);

}  // namespace tsvr::reference
