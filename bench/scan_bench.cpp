// SPDX-License-Identifier: MIT
// Nanoseconds per boot sector scan, beside a baseline that only looks for the 32 signatures.
#include <benchmark/benchmark.h>
#include <string.h>  // memmem

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cure/generic_boot_sector.h"
#include "scan/flag_matches.h"
#include "scan/known_boot_code.h"
#include "scan/scan_boot_sector.h"
#include "scan/virus_table.h"

namespace tsvr {
namespace {

// The diskette loop's scan text: the 512 sector bytes and four zero bytes.
using Text = std::array<uint8_t, 516>;

Text FromSector(std::span<const uint8_t, 512> sector) {
  Text text{};
  std::copy(sector.begin(), sector.end(), text.begin());
  return text;
}

Text Generic() { return FromSector(GenericBootSector()); }

// The generic sector carrying the signature of the last table entry, so that the
// baseline has to try all 32 before it finds one.
Text WithSignature() {
  Text text = Generic();
  const auto& signature = VirusTable.back().signature;
  std::copy(signature.begin(), signature.end(), text.begin() + 300);
  return text;
}

Text Repeated(std::vector<uint8_t> unit) {
  Text text{};
  for (size_t i = 0; i < 512; ++i) text[i] = unit[i % unit.size()];
  return text;
}

// Jumps and calls at every byte, and far jumps whose segments need the text comparison.
Text DenseJumps() { return Repeated({0xE8, 0xEB, 0xE9, 0xEA}); }

// Every pattern and many signature first bytes packed together.
Text DenseMix() {
  return Repeated({0xFF, 0x2E, 0x00, 0x7C, 0xEA, 0x00, 0x00, 0x00, 0xF0, 0x9A, 0xCD, 0x13, 0x8B,
                   0x1E, 0x13, 0x04, 0x80, 0xFC, 0x1E, 0x56, 0xB9, 0x06, 0x00, 0xB1, 0x06, 0xD3,
                   0xE0, 0xA1, 0x4C, 0x00, 0x89, 0x16, 0x4E, 0x00, 0xBB, 0x00, 0x7E, 0xB9});
}

// A uniform sector: the scan ends after counting its bytes.
Text Interrupts() { return Repeated({0xCD}); }

// The dense worst cases of the scan: every byte starts a far jump or call whose
// segment is compared as text; every other byte starts nine candidate patterns
// (loads of BX, CX, DX from memory); far jumps through memory at every other byte;
// every other byte starts five signatures.
Text FarCalls() { return Repeated({0xEA, 0x9A}); }
Text VectorLoads() { return Repeated({0x8B, 0x1E}); }
Text MemoryFarJumps() { return Repeated({0xFF, 0x2E}); }
Text SignatureStarts() { return Repeated({0x80, 0xFC}); }

// Bytes of a fixed pseudo-random sequence.
Text Random() {
  Text text{};
  uint32_t x = 12345;
  for (size_t i = 0; i < 512; ++i) {
    x = x * 1103515245u + 12345u;
    text[i] = static_cast<uint8_t>(x >> 16);
  }
  return text;
}

void ScanBench(benchmark::State& state, Text text) {
  for (auto _ : state) {
    ScanResult result = ScanBootSector(text);
    benchmark::DoNotOptimize(result);
  }
}

// Only the 32 signature searches over the scan text with its appended zeros.
void MemmemBench(benchmark::State& state, Text given) {
  std::array<uint8_t, 520> text{};
  std::copy(given.begin(), given.end(), text.begin());
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    int found = 0;
    for (size_t i = 0; i < VirusTable.size(); ++i) {
      const auto& signature = VirusTable[i].signature;
      if (found == 0 && memmem(text.data(), text.size(), signature.data(), signature.size()) != nullptr)
        found = static_cast<int>(i + 1);
    }
    benchmark::DoNotOptimize(found);
  }
}

#define SCAN_INPUT(name, make)                           \
  BENCHMARK_CAPTURE(ScanBench, name, make())->Name("scan/" #name); \
  BENCHMARK_CAPTURE(MemmemBench, name, make())->Name("memmem/" #name)

SCAN_INPUT(generic, Generic);
SCAN_INPUT(signature, WithSignature);
SCAN_INPUT(dense_jumps, DenseJumps);
SCAN_INPUT(dense_mix, DenseMix);
SCAN_INPUT(far_calls, FarCalls);
SCAN_INPUT(vector_loads, VectorLoads);
SCAN_INPUT(memory_far_jumps, MemoryFarJumps);
SCAN_INPUT(signature_starts, SignatureStarts);
SCAN_INPUT(random, Random);
SCAN_INPUT(all_cd, Interrupts);

// What the triage adds to a scan: the known-code comparison on every sector, and the
// second search for the flags' offsets on a sector that has flags.
void KnownCodeBench(benchmark::State& state, Text text) {
  for (auto _ : state) benchmark::DoNotOptimize(KnownBootCode(text));
}
void FlagEvidenceBench(benchmark::State& state, Text text) {
  const ScanResult scan = ScanBootSector(text);
  for (auto _ : state) benchmark::DoNotOptimize(FindFlagEvidence(text, scan.flags, scan.virusIndex));
}
BENCHMARK_CAPTURE(KnownCodeBench, generic, Generic())->Name("known_code/generic");
BENCHMARK_CAPTURE(KnownCodeBench, random, Random())->Name("known_code/random");
BENCHMARK_CAPTURE(FlagEvidenceBench, signature, WithSignature())->Name("flag_evidence/signature");
BENCHMARK_CAPTURE(FlagEvidenceBench, random, Random())->Name("flag_evidence/random");
BENCHMARK_CAPTURE(FlagEvidenceBench, dense_jumps, DenseJumps())->Name("flag_evidence/dense_jumps");

}  // namespace
}  // namespace tsvr

BENCHMARK_MAIN();
