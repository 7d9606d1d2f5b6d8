// SPDX-License-Identifier: MIT
// The console on the host: ANSI colours and cursor moves on a terminal, plain text
// otherwise.
#pragma once

#include <cstdio>
#include <string>

#include "platform/console.h"

namespace tsvr {

enum class ColorWhen { Auto, Always, Never };

// Whether to colour `stream`: always/never as asked; auto colours a terminal unless
// NO_COLOR is set.
bool UseColor(ColorWhen when, FILE* stream);

class HostConsole : public Console {
 public:
  HostConsole(FILE* out, bool ansi) : out_(out), ansi_(ansi) {}
  void SetColor(int foreground) override;
  void Write(std::string_view text) override;
  void EndLine() override;
  void MoveToColumn(int column) override;
  void ClearScreen() override;
  void ShowCursor() override;
  void Flush() override;
  void ErrorLine(std::string_view text) override;
  // Back to the terminal's own colours (at the very end of the process).
  void ResetAttributes();

 private:
  FILE* out_;
  bool ansi_;
  // Plain text keeps the unfinished line so that a later write at an earlier column
  // overwrites it, as on a screen.
  std::string line_;
  size_t column_ = 0;
  size_t emitted_ = 0;
};

}  // namespace tsvr
