// SPDX-License-Identifier: MIT
// The host command line, which stands in for the DOS command tail: the one set of rules
// both programs read their options by (getopt_long's), and one wording of its errors.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace tsvr {

// One option a program takes.
struct OptionSpec {
  int id;                       // what the parser gives for it: its letter, or 256 on for a long name only
  const char* longName;         // "color" for --color, or nullptr
  char shortName;               // 'a' for -a, or 0
  bool takesValue;
  const char* needs = nullptr;  // the value it takes, for the error when it is missing: "an image path"
};

// An option met (its id, and its value when it takes one), or an operand (id kOperand).
struct ParsedOption {
  int id;
  std::string value;
};
inline constexpr int kOperand = 0;

struct ParsedOptions {
  std::vector<ParsedOption> items;  // in the order of the command line
  std::string error;                // the one line to print; empty when all went well
};

// Reads args (without the program's name) as getopt_long does, with GNU's rules for
// every option alike: options and operands in any order, short options bundled (-ij2),
// a value attached (-j2, --color=always) or in the next word (-j 2, --color always), a
// long name shortened as long as it stays unambiguous (--col), and "--" ending the
// options (every word after it an operand). Stops at the first error.
ParsedOptions ParseOptions(const std::vector<std::string>& args, std::span<const OptionSpec> specs);

}  // namespace tsvr
