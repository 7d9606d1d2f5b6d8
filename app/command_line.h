// SPDX-License-Identifier: MIT
// The host command line: images for drives A: and B:, host options, and the DOS
// command tail made of the remaining words.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/floppy_geometry.h"
#include "platform/host_console.h"

namespace tsvr {

struct HostOptions {
  std::vector<std::string> driveA, driveB;  // images, in the order of the box
  ColorWhen color = ColorWhen::Auto;
  std::optional<Geometry> geometry;
  bool readOnly = false;
  bool help = false;
  bool version = false;
  bool unattended = false;  // --unattended: the tail word AVD, put first in the tail
  std::string commandTail;  // the words that are not host options, joined by blanks
};

// Parses the arguments after the program's name by getopt_long's rules (platform/
// command_options.h); the words that are no options, in their order, make the tail. An
// error gives the one line to print (exit code 64).
struct ParsedCommandLine {
  HostOptions options;
  std::string error;
};
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

extern const char* const kUsageText;

}  // namespace tsvr
