// SPDX-License-Identifier: MIT
// The text console: colours of the 16-colour palette on black, text, line ends.
#pragma once

#include <string_view>

namespace tsvr {

// Foreground colours of the 16-colour palette (on black); ints, as SetColor takes them.
namespace color {
constexpr int kGrey = 7, kLightGreen = 10, kLightCyan = 11, kLightRed = 12;
constexpr int kLightMagenta = 13, kYellow = 14, kWhite = 15;
}  // namespace color

class Console {
 public:
  virtual ~Console() = default;
  virtual void SetColor(int foreground) = 0;  // 0..15, on background 0
  virtual void Write(std::string_view text) = 0;
  virtual void EndLine() = 0;
  virtual void MoveToColumn(int column) = 0;  // on the current row, 0-based
  virtual void ClearScreen() = 0;
  virtual void ShowCursor() = 0;
  virtual void Flush() = 0;  // before every key wait
  // A line for the person at the terminal outside the program's screen (stderr).
  virtual void ErrorLine(std::string_view text) = 0;
};

}  // namespace tsvr
