// SPDX-License-Identifier: MIT
// Decoding a file from outside with a library that trusts it, in a decoder process: the
// library may crash, hang, leak or print on a damaged file, and none of that reaches the
// program, which sends it the job down a socket and gets the diskette back through
// memory the two share.
//
// Each thread keeps one decoder process, started at its first file and fed one file
// after another; one that crashed, hung, sent garbage or failed on a file is ended and
// the next file gets a fresh one. The thread's decoder ends with the thread (the main
// thread's when the program exits).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "media/sector_image.h"

namespace tsvr {

struct ChildDecoded {
  SectorImage image;
  std::array<int32_t, 3> numbers{};  // what the reader keeps beside the sectors
  std::string text;
};

using ChildResult = std::variant<ChildDecoded, std::string>;

// What the decoder process is to read: a path and a few numbers (the kind, a geometry).
struct ChildJob {
  std::string path;
  std::array<int32_t, 4> numbers{};
};

// Runs in the decoder process. It is a fork of this program, so the function is the
// same there; it must not keep anything from one job to the next.
using ChildDecoder = ChildResult (*)(const ChildJob& job);

// Gives what `decoder` gave for `job` in the thread's decoder process: the diskette, or
// its error text. A decoder that dies, sends something that is no diskette, or has not
// finished after 20 seconds gives `failure`.
ChildResult DecodeInChild(const std::string& failure, ChildDecoder decoder, const ChildJob& job);

}  // namespace tsvr
