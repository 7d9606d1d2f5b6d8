// SPDX-License-Identifier: MIT
// Where in the boot sector the patterns behind each heuristic flag matched.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tsvr {

// One match behind a flag: `length` bytes of the text from `offset` (the pattern, and
// for an interrupt call or a far jump or call the operand that decided).
struct FlagEvidence {
  int flag = 0;  // 1 to 15
  int offset = 0;
  int length = 0;
};

// The matches behind each flag set in `flags` (as ScanBootSector gives them for this
// text) and, for flag 15, where the signature of `virusIndex` first occurs. The search
// runs again over the text, step by step, so that the scan itself stays as fast as it
// is; call it only for a sector that has flags. Sorted by flag, then offset.
//   1 Rm: a read of 0000:0413 (patterns 25 to 28) or a call of INT 12h
//   2 Jr, 3 Rt, 8 Fj: the far jump or call whose address lies in ROM, at the top of
//     conventional memory, or is 0000:0000; for 3 also every shift by 6 when there are two
//   4 Ui, 5 Di, 7 Ir, 11 Gt: the INT instructions counted for the flag
//   9 Be: the first instruction (the entry jump, or its first byte when it is none)
//   10 13: the reads and writes of the INT 13h vector
//   12 St: every pattern hit
//   13 En: none (it says that code is missing)
//   15 Sg: the signature
std::vector<FlagEvidence> FindFlagEvidence(std::span<const uint8_t> text, uint16_t flags, int virusIndex);

}  // namespace tsvr
