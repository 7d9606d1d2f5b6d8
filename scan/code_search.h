// SPDX-License-Identifier: MIT
// One pass over the scan text that finds the known signatures and the code patterns.
#pragma once

#include <cstddef>

#include "scan/heuristics.h"
#include "scan/scan_text.h"

namespace tsvr {

// Gives the index (1 to 32) of the first virus table entry whose signature occurs
// anywhere in the text, the appended zeros included, or 0 when none does. Counts every
// match of every code pattern into state.patternHits and applies its effect (far
// pointers, interrupt counts, flags 1, 3 and 10): pattern 1 from `startOffset` on, every
// other pattern from offset 0, overlapping matches included.
int SearchBootCode(const ScanText& text, size_t startOffset, HeuristicState& state);

// The far pointer that a far jump or call through memory (FF 2E / FF 1E at `offset`)
// takes: its 16-bit operand, made an offset into the text when it lies inside the boot
// sector as loaded at 0000:7C00, must leave room for the four bytes of the pointer.
void CheckMemoryFarPointer(const ScanText& text, size_t offset, FarPointerCounts& counts);

}  // namespace tsvr
