// SPDX-License-Identifier: MIT
// The start-up survey of DOS's disk handler pointers and of the memory block chain,
// and the judgement that could be made of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "run/run.h"
#include "platform/dos_services.h"

namespace tsvr {

struct MemorySurvey {
  int32_t topSegment = 0;         // one paragraph past the end of the last block
  std::string topSegmentHex;      // its hexadecimal text with the last digit made "0"
  int bootHandlerMark = 0;        // 1 when the handler at ES:BX starts CD 18 (INT 18h)
  std::string handlerSegmentHex;  // that handler's segment, hexadecimal
  std::string handlerOffsetHex;   // and its offset
};

// The most memory control blocks the walk follows: a chain without a "Z" block ends
// the survey there, with the values of the last block read.
constexpr int kMaxMemoryBlocks = 4096;

// Upper-case hexadecimal without leading zeros ("0" for zero).
std::string HexText(uint32_t value);

// Prints nothing, writes nothing; DOS's pointers are put back as they were.
MemorySurvey SurveyMemory(DosServices& dos);

// The verdict on a survey. `overlayAbsent(function)` calls INT 13h with AH = function
// (FFh, then F9h) and DX = 0080h and says whether the carry flag came back set. A
// positive verdict prints "Probable virus in memory!" and "Program terminated!" and
// ends the run with 3; otherwise nothing happens. Start-up does not call it.
void JudgeMemory(Run& run, const MemorySurvey& survey,
                 const std::function<bool(uint8_t function)>& overlayAbsent);

}  // namespace tsvr
