// SPDX-License-Identifier: MIT
// Decoding a file from outside with a library that trusts it, in a child process: the
// library may crash, hang, leak or print on a damaged file, and none of that reaches the
// program, which gets the diskette back through a pipe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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

// Runs `decode` in a child process and gives what it gave: the diskette, or its error
// text. A child that dies, sends something that is no diskette, or has not finished
// after 20 seconds gives `failure`.
ChildResult DecodeInChild(const std::string& failure, const std::function<ChildResult()>& decode);

}  // namespace tsvr
