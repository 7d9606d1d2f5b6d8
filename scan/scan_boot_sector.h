// Boot sector scan: signature search, heuristics and verdict, as one pure function.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tsvr {

// What one scan found. The scan is a function of its bytes: the same text always
// gives the same result, and nothing of one scan reaches the next.
struct ScanResult {
  int verdict = 0;           // 1 infected, 0 not infected
  std::string flagsText;     // the report text: flag codes each followed by a blank,
                             // or "Virus: " and the name; empty on an early end
  int virusIndex = 0;        // 1..32, 0 when no known signature was found
  uint16_t flags = 0;        // heuristic flags, bit n-1 for flag n (1..15)
  int entryTarget = 0;       // signed 16-bit entry target of the first jump
  int patternHits = 0;
  int nonZeroBytes = 0;
  bool ntldrExempt = false;  // ended by the NTLDR exemption
  bool uniform = false;      // ended by the uniform-sector test
};

// Scans `text` (a sector, possibly followed by more bytes) with four zero bytes
// appended, as the disinfector does: the diskette loop passes 516 bytes (the sector
// and four zero bytes), the candidate test the 512 sector bytes.
ScanResult ScanBootSector(std::span<const uint8_t> text);

}  // namespace tsvr
