// SPDX-License-Identifier: MIT
// SurveyMemory and JudgeMemory.
#include "app/memory_survey.h"

#include <cstdio>

namespace tsvr {

// Looks for signs of a virus resident in DOS memory. SurveyMemory records the disk handler's
// address and the end of the memory block chain as hexadecimal text, and JudgeMemory compares
// those texts and ends the run on a positive result.
std::string HexText(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

MemorySurvey SurveyMemory(DosServices& dos) {
  MemorySurvey s;
  const DosServices::HandlerPair held = dos.SwapDiskHandlers({});
  s.handlerSegmentHex = HexText(held.esbx.segment);
  s.handlerOffsetHex = HexText(held.esbx.offset);
  if (dos.PeekByte(held.esbx.segment, held.esbx.offset) == 0xCD &&
      dos.PeekByte(held.esbx.segment, uint16_t(held.esbx.offset + 1)) == 0x18)
    s.bootHandlerMark = 1;
  // Puts back the handlers swapped out above, which were exchanged only to learn their address.
  dos.SwapDiskHandlers(held);
  const FarPointer lol = dos.ListOfLists();
  uint16_t block = uint16_t(dos.PeekByte(lol.segment, uint16_t(lol.offset - 2)) |
                            dos.PeekByte(lol.segment, uint16_t(lol.offset - 1)) << 8);
  uint16_t size = 0;
  for (int n = 0; n < kMaxMemoryBlocks; ++n) {
    const char type = char(dos.PeekByte(block, 0));
    size = uint16_t(dos.PeekByte(block, 3) | dos.PeekByte(block, 4) << 8);
    if (type == 'Z' || n + 1 == kMaxMemoryBlocks) break;
    // A block's size leaves out its one-paragraph header, hence the 1.
    block = uint16_t(block + size + 1);
  }
  // Block 9000h of size 0FFFh gives A001h, and the last digit is then forced to 0: "A000". The
  // 32-bit sum keeps a carry past FFFFh.
  s.topSegment = int32_t(block) + size + 2;
  s.topSegmentHex = HexText(uint32_t(s.topSegment));
  s.topSegmentHex.back() = '0';
  return s;
}

void JudgeMemory(Run& run, const MemorySurvey& survey,
                 const std::function<bool(uint8_t function)>& overlayAbsent) {
  // A drive overlay answering INT 13h functions FFh or F9h explains a hooked handler.
  if (survey.handlerOffsetHex != "27" && (!overlayAbsent(0xFF) || !overlayAbsent(0xF9))) return;
  // Text comparisons of hexadecimal, character by character, a prefix being smaller.
  const bool positive = survey.bootHandlerMark == 1 ||
                        (survey.topSegmentHex <= "9FC0" && survey.handlerSegmentHex < "C000");
  // Top "9C00" with handler segment "9F80" is positive; top "A000" needs the handler mark.
  if (!positive) return;
  run.Line(color::kLightRed, "Probable virus in memory!");
  run.Line(color::kWhite, "Program terminated!");
  EndRun(run, kExitVirusInMemory);
}

}  // namespace tsvr
