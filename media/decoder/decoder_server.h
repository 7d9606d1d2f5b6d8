// SPDX-License-Identifier: MIT
// The decoder program's side of the sessions: the zygote that forks one process per
// input, and the session loop that answers Open and Read (media/decoder_wire.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tsvr::decoder {

struct OpenJob {
  uint32_t kind = 0;
  std::vector<int64_t> numbers;
  std::vector<uint8_t> payload;
  std::vector<std::string> files;  // the names the session's input files are granted as
};

struct OpenedInfo {
  std::vector<int64_t> numbers;
  std::string text;
};

// One input in one session process: opened once, then read range by range. Runs in
// the sandbox; trusts nothing of the input.
class SessionDecoder {
 public:
  virtual ~SessionDecoder() = default;
  // Gives "" and what the program is told of the input, or the error text.
  virtual std::string Open(const OpenJob& job, OpenedInfo& opened) = 0;
  // `count` 512-byte sectors from `first`: a state byte each (media/decoder_kinds.h)
  // and their bytes. Gives "" or the error text.
  virtual std::string Read(uint64_t first, uint32_t count, std::vector<uint8_t>& states,
                           std::vector<uint8_t>& bytes);
};

struct DecoderEntry {
  uint32_t kind;
  std::unique_ptr<SessionDecoder> (*make)();
};

struct DecoderProgram {
  std::vector<DecoderEntry> decoders;
  // Runs once in the zygote before it gives up root and forks any session: what the
  // libraries read of the system (their settings, the time zone) is read then.
  void (*prepare)() = nullptr;
};

// The main of a decoder program, run as "PROGRAM --serve PARENT-PID" with the control
// socket as descriptor 3. Gives the exit code.
int ServeDecoders(int argc, char** argv, const DecoderProgram& program);

}  // namespace tsvr::decoder
