// SPDX-License-Identifier: MIT
// The keyboard on the host: standard input, raw and without echo on a terminal.
#pragma once

#include <optional>
#include <string>

#include "platform/key_decoder.h"
#include "platform/keyboard.h"

namespace tsvr {

class HostKeyboard : public Keyboard {
 public:
  // Puts a terminal on standard input into raw mode without echo; the terminal is
  // restored by RestoreTerminal, at exit, and on SIGINT, SIGTERM and SIGHUP.
  HostKeyboard();
  ~HostKeyboard() override;
  std::optional<std::string> NextKey() override;
  static void RestoreTerminal();

 private:
  std::optional<uint8_t> ReadByte(int waitMs);
  bool terminal_ = false;
  KeyDecoder decoder_;
};

}  // namespace tsvr
