// SPDX-License-Identifier: MIT
// The option rules both programs share: getopt_long's, the same for every option.
#include "platform/command_options.h"

#include <gtest/gtest.h>

namespace tsvr {
namespace {

// Runs argument lists through ParseOptions with a small option table and compares the outcome,
// flattened to one line by Shown, with a literal string. The ids of long-only options start at
// 256, above any character, so they can't meet the letters that identify -i and -j. The expected
// strings hold these numbers, so reordering the names changes them: kCureSuspicious is 259 and
// kJson 260.
enum : int { kColor = 256, kCsv, kCureTo, kCureSuspicious, kJson, kHtml };

// The ambiguity messages list candidates in the order of this table. The last text completes
// "needs ..."; --html leaves it out and gets "a value".
constexpr OptionSpec kSpecs[] = {
    {'i', "infected", 'i', false},
    {'j', nullptr, 'j', true, "a number"},
    {kColor, "color", 0, true, "auto, always or never"},
    {kCsv, "csv", 0, false},
    {kCureTo, "cure-to", 0, true, "a directory"},
    {kCureSuspicious, "cure-suspicious", 0, false},
    {kJson, "json", 0, false},
    {kHtml, "html", 0, true},
};

// Each option met as "id=value", operands as "<value>".
std::string Shown(const ParsedOptions& p) {
  // An error hides the items: "box" before a failing --cure-to does not appear.
  if (!p.error.empty()) return "error: " + p.error;
  std::string out;
  for (const ParsedOption& o : p.items) {
    if (!out.empty()) out += ' ';
    out += o.id == kOperand ? "<" + o.value + ">" : std::to_string(o.id) + "=" + o.value;
  }
  return out;
}

TEST(ParseOptions, EveryOptionByTheSameRules) {
  const struct {
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {{"-ij2", "box"}, "105= 106=2 <box>"},
      {{"-j", "2", "-j3"}, "106=2 106=3"},
      {{"--color", "always", "--color=never"}, "256=always 256=never"},
      {{"--col=auto", "--js", "--cure-s"}, "256=auto 260= 259="},
      // Operands keep their place among the options; "-" is an operand; after "--"
      // everything is.
      {{"a", "-i", "b", "-", "--", "-i", "--json"}, "<a> 105= <b> <-> <-i> <--json>"},
      {{"--c"}, "error: option '--c' is ambiguous: --color, --csv, --cure-to, --cure-suspicious"},
      {{"--cure=x"}, "error: option '--cure' is ambiguous: --cure-to, --cure-suspicious"},
      {{"--json=yes"}, "error: option '--json' takes no value"},
      {{"--frobnicate"}, "error: unknown option '--frobnicate'"},
      {{"-iz"}, "error: unknown option '-z'"},
      {{"-j"}, "error: -j needs a number"},
      {{"box", "--cure-to"}, "error: --cure-to needs a directory"},
      {{"--html"}, "error: --html needs a value"},
  };
  // In the expected strings 105 and 106 are the character codes of 'i' and 'j'.
  for (const auto& c : cases) {
    EXPECT_EQ(Shown(ParseOptions(c.args, kSpecs)), c.shown) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace tsvr
