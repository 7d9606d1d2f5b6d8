// SPDX-License-Identifier: MIT
// Boot sector scan: signature search, heuristics and verdict, as one pure function.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "scan/verdict.h"

namespace tsvr {

// What one scan found. The scan is a function of its bytes: the same text always
// gives the same result, and nothing of one scan reaches the next.
struct ScanResult {
  int verdict = 0;           // one of verdict::
  std::string flagsText;     // FlagsText: flag codes each followed by a blank, or
                             // "Virus: " and the name; empty on an early end
  int virusIndex = 0;        // 1..32: the known virus named in flagsText; else 0
  uint16_t flags = 0;        // heuristic flags, bit n-1 for flag n (1..15); 0 on an early end
  int entryTarget = 0;       // signed 16-bit entry target of the first jump
  int patternHits = 0;
  int nonZeroBytes = 0;
  bool ntldrExempt = false;  // ended by the NTLDR exemption
  bool uniform = false;      // ended by the uniform-sector test
};

// Scans `text` (a sector, possibly followed by more bytes) with four zero bytes
// appended, as the disinfector does: the diskette loop passes 516 bytes (the sector
// and four zero bytes), the candidate test the 512 sector bytes. The caller's bytes are
// not changed; the appended zeros are never stored.
//
// A text naming "NTLDR" at offset 249 or later, or whose bytes at offset 1 and higher
// equal the first more than 300 times, ends the scan early: verdict 0, empty flagsText,
// no flags and no virus index (nonZeroBytes is counted for the uniform end).
// Otherwise the verdict is 1 exactly when a known signature occurs or a heuristic flag
// is set.
ScanResult ScanBootSector(std::span<const uint8_t> text);

}  // namespace tsvr
