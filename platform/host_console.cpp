// SPDX-License-Identifier: MIT
// ANSI SGR for the 16 text colours; a line buffer for plain output.
#include "platform/host_console.h"

#include <unistd.h>

#include <cstdlib>

namespace tsvr {
namespace {

// The PC palette order (blue before red) mapped onto ANSI's (red before blue).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

bool UseColor(ColorWhen when, FILE* stream) {
  // An explicit choice overrides both NO_COLOR and the terminal test.
  if (when != ColorWhen::Auto) return when == ColorWhen::Always;
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor && *noColor) return false;
  return isatty(fileno(stream));
}

void HostConsole::SetColor(int foreground) {
  if (!ansi_) return;
  foreground &= 15;
  // Colours 8 to 15 take the bright codes: 12 gives 90 + kAnsiOfPc[4] = 91, bright red; 1 gives
  // 34, blue.
  int code = (foreground < 8 ? 30 : 90) + kAnsiOfPc[foreground & 7];
  std::fprintf(out_, "\x1b[%dm", code);
}

void HostConsole::Write(std::string_view text) {
  if (ansi_) {
    std::fwrite(text.data(), 1, text.size(), out_);
    return;
  }
  for (char c : text) {
    // MoveToColumn pads the line, so column_ never passes its end and push_back lands at the right
    // column.
    if (column_ < line_.size())
      line_[column_] = c;
    else
      line_.push_back(c);
    ++column_;
  }
}

void HostConsole::EndLine() {
  Flush();
  std::fputc('\n', out_);
  line_.clear();
  column_ = emitted_ = 0;
}

void HostConsole::MoveToColumn(int column) {
  if (ansi_) {
    std::fprintf(out_, "\r");
    // A count of 0 would still move one column, so column 0 relies on the carriage return alone.
    if (column > 0) std::fprintf(out_, "\x1b[%dC", column);
    return;
  }
  column_ = size_t(column < 0 ? 0 : column);
  if (line_.size() < column_) line_.resize(column_, ' ');
}

void HostConsole::ClearScreen() {
  if (ansi_) std::fputs("\x1b[2J\x1b[H", out_);
}

void HostConsole::ShowCursor() {
  if (ansi_) std::fputs("\x1b[?25h", out_);
}

void HostConsole::Flush() {
  if (!ansi_ && emitted_ < line_.size()) {
    // Sends only the tail past emitted_, so flushing an unfinished line twice does not repeat it.
    std::fwrite(line_.data() + emitted_, 1, line_.size() - emitted_, out_);
    emitted_ = line_.size();
  }
  std::fflush(out_);
}

void HostConsole::ErrorLine(std::string_view text) {
  // Buffered output goes first, to stay ahead of the error when both share a terminal.
  Flush();
  std::fprintf(stderr, "tsvr: %.*s\n", int(text.size()), text.data());
}

void HostConsole::ResetAttributes() {
  if (ansi_) std::fputs("\x1b[0m", out_);
  Flush();
}

}  // namespace tsvr
