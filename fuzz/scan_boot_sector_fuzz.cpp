// SPDX-License-Identifier: MIT
// Fuzz target: the boot sector scan, held against the plain step-by-step scan.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "scan/heuristics.h"
#include "scan/scan_boot_sector.h"
#include "scan/virus_table.h"
#include "support/reference_scan.h"

namespace {

// Aborts instead of returning, so the fuzzer records the input as a crash; unlike assert, the
// check stays in builds that define NDEBUG.
void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "scan fuzz: %s\n", what);
  std::abort();
}

// Compares field by field, so a field added to ScanResult goes unchecked until it is listed here
// too.
bool Same(const tsvr::ScanResult& a, const tsvr::ScanResult& b) {
  return a.verdict == b.verdict && a.flagsText == b.flagsText && a.virusIndex == b.virusIndex &&
         a.flags == b.flags && a.entryTarget == b.entryTarget && a.patternHits == b.patternHits &&
         a.nonZeroBytes == b.nonZeroBytes && a.ntldrExempt == b.ntldrExempt && a.uniform == b.uniform;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> text(data, size);
  const tsvr::ScanResult r = tsvr::ScanBootSector(text);
  // A second scan of the same bytes shows up any state that one call leaves behind for the next.
  Require(Same(r, tsvr::ScanBootSector(text)), "the same bytes gave another result");
  Require(Same(r, tsvr::reference::ScanBootSector(text)), "the one-pass scan and the plain scan disagree");
  Require(r.verdict == (r.flagsText.empty() ? 0 : 1), "verdict and report text disagree");
  Require(!(tsvr::HasFlag(r.flags, 12) && tsvr::HasFlag(r.flags, 13)), "flags 12 and 13 together");
  // Index 0 stands for no named virus. For a named one the text must be exactly this string, with
  // no heuristic flags appended.
  if (r.virusIndex != 0)
    Require(r.flagsText == "Virus: " + std::string(tsvr::VirusName(r.virusIndex)), "virus name missing");
  return 0;
}
