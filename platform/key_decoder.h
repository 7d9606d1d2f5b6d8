// SPDX-License-Identifier: MIT
// Terminal bytes to DOS keys: escape sequences become NUL and a PC scan code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tsvr {

// PC scan codes of the extended keys a terminal can send.
namespace scan_code {
constexpr uint8_t kF1 = 59;  // F1..F10 are 59..68: F10 answers as ESC does
constexpr uint8_t kF10 = 68;
constexpr uint8_t kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77;
constexpr uint8_t kEnd = 79, kDown = 80, kPageDown = 81, kInsert = 82, kDelete = 83;
constexpr uint8_t kF11 = 133, kF12 = 134;
}  // namespace scan_code

class KeyDecoder {
 public:
  // Gives the next byte; `waitMs` < 0 waits for ever, else at most that long.
  // Nothing at the end of input or when the wait ran out.
  using ByteSource = std::function<std::optional<uint8_t>(int waitMs)>;

  // How long a lone ESC waits for the rest of a sequence.
  static constexpr int kEscapeWaitMs = 50;

  explicit KeyDecoder(ByteSource source) : source_(std::move(source)) {}

  // The next key as DOS gives it, or nothing at the end of input. Sequences the
  // program does not know are skipped.
  std::optional<std::string> Next();

 private:
  std::optional<uint8_t> Get(int waitMs);
  std::optional<std::string> AfterEscape();
  std::optional<uint8_t> Csi(uint8_t first);

  ByteSource source_;
  std::optional<uint8_t> pushedBack_;
};

}  // namespace tsvr
