// SPDX-License-Identifier: MIT
// The keyboard as DOS gives it: the next key, without echo.
#pragma once

#include <optional>
#include <string>

namespace tsvr {

// A key as the program reads it: keyCode 0 for a printable key (then keyText holds it),
// the control code, the scan code of an extended key, or 68 for ESC.
struct KeyAnswer {
  int keyCode = 0;
  std::string keyText;
};
constexpr int kEscKeyCode = 68;
constexpr int kEnterKeyCode = 13;

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // One character, or two for an extended key (NUL and the scan code). Empty
  // optional when the input has ended.
  virtual std::optional<std::string> NextKey() = 0;
};

}  // namespace tsvr
