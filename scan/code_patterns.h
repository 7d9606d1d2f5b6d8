// SPDX-License-Identifier: MIT
// The 32 instruction byte sequences that the heuristics look for in boot code.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tsvr {

// What a match does besides adding 1 to the pattern hits.
enum class PatternEffect : uint8_t {
  None,
  MemoryFarPointer,     // check the far pointer stored at the address that follows
  ImmediateFarPointer,  // check the far address that follows (offset, then segment)
  Interrupt,            // count a call of the interrupt whose number follows
  VectorAccess,         // flag 10: reads or writes the INT 13h vector at 0000:004C
  MemorySizeAccess,     // flag 1: reads the BIOS memory size at 0000:0413
  ShiftIdiom,           // the first match marks, every later one sets flag 3
};

struct CodePattern {
  std::array<uint8_t, 4> bytes;
  uint8_t length;
  PatternEffect effect;

  constexpr std::span<const uint8_t> Bytes() const { return std::span<const uint8_t>(bytes).first(length); }
};

// Pattern n (1 to 32) is element n-1.
inline constexpr std::array<CodePattern, 32> CodePatterns = {{
    {{0xFF, 0x2E}, 2, PatternEffect::MemoryFarPointer},           // jmp far [addr]
    {{0xFF, 0x1E}, 2, PatternEffect::MemoryFarPointer},           // call far [addr]
    {{0xEA}, 1, PatternEffect::ImmediateFarPointer},              // jmp far seg:off
    {{0x9A}, 1, PatternEffect::ImmediateFarPointer},              // call far seg:off
    {{0xCD}, 1, PatternEffect::Interrupt},                        // int n
    {{0xE9}, 1, PatternEffect::None},                             // jmp near
    {{0xEB}, 1, PatternEffect::None},                             // jmp short
    {{0xE8}, 1, PatternEffect::None},                             // call near
    {{0xA1, 0x4C, 0x00}, 3, PatternEffect::VectorAccess},         // mov ax, [004C]
    {{0xA1, 0x4E, 0x00}, 3, PatternEffect::VectorAccess},         // mov ax, [004E]
    {{0x8B, 0x1E, 0x4C, 0x00}, 4, PatternEffect::VectorAccess},   // mov bx, [004C]
    {{0x8B, 0x1E, 0x4E, 0x00}, 4, PatternEffect::VectorAccess},   // mov bx, [004E]
    {{0x8B, 0x0E, 0x4C, 0x00}, 4, PatternEffect::VectorAccess},   // mov cx, [004C]
    {{0x8B, 0x0E, 0x4E, 0x00}, 4, PatternEffect::VectorAccess},   // mov cx, [004E]
    {{0x8B, 0x16, 0x4C, 0x00}, 4, PatternEffect::VectorAccess},   // mov dx, [004C]
    {{0x8B, 0x16, 0x4E, 0x00}, 4, PatternEffect::VectorAccess},   // mov dx, [004E]
    {{0xA3, 0x4C, 0x00}, 3, PatternEffect::VectorAccess},         // mov [004C], ax
    {{0xA3, 0x4E, 0x00}, 3, PatternEffect::VectorAccess},         // mov [004E], ax
    {{0x89, 0x1E, 0x4C, 0x00}, 4, PatternEffect::VectorAccess},   // mov [004C], bx
    {{0x89, 0x1E, 0x4E, 0x00}, 4, PatternEffect::VectorAccess},   // mov [004E], bx
    {{0x89, 0x0E, 0x4C, 0x00}, 4, PatternEffect::VectorAccess},   // mov [004C], cx
    {{0x89, 0x0E, 0x4E, 0x00}, 4, PatternEffect::VectorAccess},   // mov [004E], cx
    {{0x89, 0x16, 0x4C, 0x00}, 4, PatternEffect::VectorAccess},   // mov [004C], dx
    {{0x89, 0x16, 0x4E, 0x00}, 4, PatternEffect::VectorAccess},   // mov [004E], dx
    {{0xA1, 0x13, 0x04}, 3, PatternEffect::MemorySizeAccess},     // mov ax, [0413]
    {{0x8B, 0x1E, 0x13, 0x04}, 4, PatternEffect::MemorySizeAccess},  // mov bx, [0413]
    {{0x8B, 0x0E, 0x13, 0x04}, 4, PatternEffect::MemorySizeAccess},  // mov cx, [0413]
    {{0x8B, 0x16, 0x13, 0x04}, 4, PatternEffect::MemorySizeAccess},  // mov dx, [0413]
    {{0x13, 0x04}, 2, PatternEffect::None},                       // the address 0413 alone
    {{0xB9, 0x06, 0x00}, 3, PatternEffect::ShiftIdiom},           // mov cx, 6
    {{0xB1, 0x06}, 2, PatternEffect::ShiftIdiom},                 // mov cl, 6
    {{0xD3, 0xE0}, 2, PatternEffect::ShiftIdiom},                 // shl ax, cl
}};

}  // namespace tsvr
