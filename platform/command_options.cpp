// SPDX-License-Identifier: MIT
// getopt_long over a program's options, with errors worded by the program.
#include "platform/command_options.h"

#include <getopt.h>

#include <mutex>

namespace tsvr {
namespace {

// getopt keeps its state in globals: one parse at a time.
std::mutex parsing;

const OptionSpec* ById(std::span<const OptionSpec> specs, int id) {
  for (const OptionSpec& s : specs)
    if (s.id == id) return &s;
  return nullptr;
}

// The option as the user wrote it: "-j" for the letter, "--html" for the long name.
std::string Written(const OptionSpec& s, const std::string& word) {
  if (word.rfind("--", 0) == 0 && s.longName) return std::string("--") + s.longName;
  return s.shortName ? std::string("-") + s.shortName : std::string("--") + s.longName;
}

// Why getopt_long refused a long option: unknown, ambiguous, or given a value it does
// not take.
std::string LongOptionError(std::span<const OptionSpec> specs, const std::string& word, int optopt) {
  const std::string name = word.substr(2, word.find('=') - 2);
  if (const OptionSpec* s = ById(specs, optopt); s && optopt != 0)
    return "option '--" + std::string(s->longName) + "' takes no value";
  std::string candidates;
  int matches = 0;
  for (const OptionSpec& s : specs)
    if (s.longName && std::string_view(s.longName).starts_with(name) && !name.empty()) {
      candidates += (matches++ ? ", --" : "--") + std::string(s.longName);
    }
  if (matches > 1) return "option '--" + name + "' is ambiguous: " + candidates;
  return "unknown option '--" + name + "'";
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args, std::span<const OptionSpec> specs) {
  // A leading "-": operands come back in order, as option 1; ":" reports a missing value
  // apart from an unknown option.
  std::string shorts = "-:";
  std::vector<option> longs;
  for (const OptionSpec& s : specs) {
    if (s.shortName) shorts += std::string(1, s.shortName) + (s.takesValue ? ":" : "");
    if (s.longName) longs.push_back({s.longName, s.takesValue ? required_argument : no_argument, nullptr, s.id});
  }
  longs.push_back({nullptr, 0, nullptr, 0});
  std::vector<std::string> words = {"tsvr"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = int(words.size());

  std::lock_guard<std::mutex> lock(parsing);
  ParsedOptions parsed;
  optind = 0;  // a full new start, as glibc defines it
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr)) != -1;) {
    const std::string word = optind - 1 < argc ? words[size_t(optind - 1)] : "";
    if (c == 1) {
      parsed.items.push_back({kOperand, optarg});
    } else if (c == '?') {
      parsed.error = word.rfind("--", 0) == 0 ? LongOptionError(specs, word, optopt)
                                              : "unknown option '-" + std::string(1, char(optopt)) + "'";
      return parsed;
    } else if (c == ':') {
      const OptionSpec* s = ById(specs, optopt);
      parsed.error = (s ? Written(*s, word) : word) + " needs " +
                     (s && s->needs ? s->needs : "a value");
      return parsed;
    } else {
      parsed.items.push_back({c, optarg ? optarg : ""});
    }
  }
  for (int i = optind; i < argc; ++i) parsed.items.push_back({kOperand, words[size_t(i)]});
  return parsed;
}

}  // namespace tsvr
