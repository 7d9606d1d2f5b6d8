// SPDX-License-Identifier: MIT
// Decoding of VT100/xterm/linux-console key sequences.
#include "platform/key_decoder.h"

namespace tsvr {
namespace {

constexpr uint8_t kEsc = 0x1B;

std::string Extended(uint8_t scanCode) { return std::string{'\0', char(scanCode)}; }

// ESC [ n ~ : the number of the key.
std::optional<uint8_t> TildeKey(int n) {
  switch (n) {
    case 1: case 7: return scan_code::kHome;
    case 2: return scan_code::kInsert;
    case 3: return scan_code::kDelete;
    case 4: case 8: return scan_code::kEnd;
    case 5: return scan_code::kPageUp;
    case 6: return scan_code::kPageDown;
    case 11: case 12: case 13: case 14: case 15: return uint8_t(scan_code::kF1 + (n - 11));
    case 17: case 18: case 19: case 20: case 21: return uint8_t(scan_code::kF1 + 5 + (n - 17));
    case 23: return scan_code::kF11;
    case 24: return scan_code::kF12;
    default: return std::nullopt;
  }
}

// The final letter of ESC [ x or ESC O x.
std::optional<uint8_t> LetterKey(uint8_t c) {
  switch (c) {
    case 'A': return scan_code::kUp;
    case 'B': return scan_code::kDown;
    case 'C': return scan_code::kRight;
    case 'D': return scan_code::kLeft;
    case 'H': return scan_code::kHome;
    case 'F': return scan_code::kEnd;
    case 'P': case 'Q': case 'R': case 'S': return uint8_t(scan_code::kF1 + (c - 'P'));
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<uint8_t> KeyDecoder::Get(int waitMs) {
  if (pushedBack_) {
    auto b = pushedBack_;
    pushedBack_.reset();
    return b;
  }
  return source_(waitMs);
}

std::optional<std::string> KeyDecoder::Next() {
  for (;;) {
    auto b = Get(-1);
    if (!b) return std::nullopt;
    if (*b != kEsc) return std::string(1, char(*b));
    if (auto key = AfterEscape()) return key;
  }
}

// After an ESC: a lone ESC, or a sequence (an empty string means: unknown, skipped).
std::optional<std::string> KeyDecoder::AfterEscape() {
  auto next = Get(kEscapeWaitMs);
  if (!next || (*next != '[' && *next != 'O')) {
    pushedBack_ = next;
    return std::string(1, char(kEsc));
  }
  auto c = Get(kEscapeWaitMs);
  if (!c) return std::nullopt;
  std::optional<uint8_t> code = *next == 'O' ? LetterKey(*c) : Csi(*c);
  if (!code) return std::nullopt;
  return Extended(*code);
}

// ESC [ ... : digits and semicolons, then a final byte.
std::optional<uint8_t> KeyDecoder::Csi(uint8_t first) {
  if (first == '[') {  // the linux console's F1..F5: ESC [ [ A..E
    auto c = Get(kEscapeWaitMs);
    if (c && *c >= 'A' && *c <= 'E') return uint8_t(scan_code::kF1 + (*c - 'A'));
    return std::nullopt;
  }
  int number = 0;
  bool inFirstNumber = true;
  std::optional<uint8_t> c = first;
  for (int guard = 0; c && guard < 16; ++guard) {
    if (*c >= '0' && *c <= '9') {
      if (inFirstNumber) number = number * 10 + (*c - '0');
    } else if (*c == ';') {
      inFirstNumber = false;  // modifiers (Shift, Ctrl) are dropped
    } else if (*c == '~') {
      return TildeKey(number);
    } else {
      return LetterKey(*c);
    }
    c = Get(kEscapeWaitMs);
  }
  return std::nullopt;
}

}  // namespace tsvr
