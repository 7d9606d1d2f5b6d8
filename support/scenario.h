// SPDX-License-Identifier: MIT
// The whole program in-process on fake drives with scripted keys.
#pragma once

#include <memory>
#include <string>

#include "app/disinfector.h"
#include "support/fakes.h"

namespace tsvr::test {

class Scenario {
 public:
  Scenario();
  // Runs the program with the DOS command tail until it exits; gives the exit code.
  // An interactive run that has used up its keys ends with 1 (end of input). A power
  // cut gives kPowerCut, a pass that never ends kEndless.
  int Run(const std::string& tail = "");
  static constexpr int kPowerCut = -2, kEndless = -3;

  std::string Text() const { return console.Text(); }
  bool Shows(std::string_view text) const { return Text().find(text) != std::string::npos; }

  FakeDisk disk;
  FakeDos dos{disk};
  FakeConsole console;
  FakeKeyboard keys;
  std::unique_ptr<Disinfector> disinfector;
};

}  // namespace tsvr::test
