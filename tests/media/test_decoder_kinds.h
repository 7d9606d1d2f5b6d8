// SPDX-License-Identifier: MIT
// The decoders of the sandbox tests' decoder program (tests/media/test_decoder.cpp).
#pragma once

#include <cstdint>

namespace tsvr::test {

enum class TestKind : uint32_t {
  OpenFile = 1000,    // opens the file the payload names
  CreateFile,         // creates it
  RunProgram,         // runs the payload as a shell command
  ConnectSocket,      // connects to the unix socket the payload names
  TakeMemory,         // takes 2 GB
  Spin,               // never answers
  UsesFiles,          // input 0 and a scratch file, by name (text: input|read-only|payload)
  ReportsItself,      // numbers: uid, euid, gid, sessions this process has served
};

}  // namespace tsvr::test
