// SPDX-License-Identifier: MIT
// Parsing of the host command line.
#include "app/command_line.h"

#include "platform/command_options.h"

namespace tsvr {

// Turns the words after the program's name into HostOptions. ParseCommandLine hands them with the
// option table to ParseOptions, then walks the parsed items in order: operands are collected as
// tail words, everything else goes through ApplyOption, which checks the value and stores it. The
// first error ends the walk, and the tail is joined only after the whole walk has succeeded.
const char* const kUsageText =
    "Usage: tsvr [-a IMAGE]... [-b IMAGE]... [--color=WHEN] [--geometry=C/H/S]\n"
    "            [--read-only] [--unattended] [-h] [-V] [--] [TAIL...]\n"
    "\n"
    "Scans the boot sector of each diskette in drive A: (or B:) for boot-sector\n"
    "viruses, puts back the original boot sector a virus moved away, repairs damaged\n"
    "boot sectors, and installs a boot guard on request.\n"
    "\n"
    "  -a IMAGE           a diskette image (or device) for drive A:; give several for a\n"
    "                     box of diskettes, one per answer to the diskette prompt\n"
    "  -b IMAGE           the same for drive B:\n"
    "  --color=WHEN       auto (default: colour on a terminal), always or never\n"
    "  --geometry=C/H/S   cylinders/heads/sectors for images of an unusual size (an\n"
    "                     image file must be exactly that size)\n"
    "  --read-only        write-protect every image\n"
    "  --unattended       the same as the tail word AVD\n"
    "  -h, --help         print this help and exit\n"
    "  -V, --version      print the version and exit\n"
    "\n"
    "The other words make the DOS command tail: AVD anywhere runs unattended (no\n"
    "prompts, one diskette); B: as its last two characters works on drive B:; /H as\n"
    "its last two characters ends after start-up. Options go anywhere, a value after a\n"
    "blank or an = sign, long ones shortened while unambiguous; tail words that start\n"
    "with a dash go after --.\n"
    "\n"
    "Exit codes: 0 done, 1 aborted, 2 virus not removed (AVD), 4 disk errors or\n"
    "damaged FATs, 5 boot sector not repaired (AVD), 64 bad option (also a geometry\n"
    "that does not fit an image file, or one image given twice), 66 unusable image,\n"
    "75 image in use by another tsvr, 130/143 interrupted.\n";

namespace {

// Options without a short letter get ids from 256 up, above the character codes that serve as ids
// for the lettered ones, so the two kinds cannot collide in ApplyOption's switch.
enum : int { kColor = 256, kGeometry, kReadOnly, kUnattended };

constexpr OptionSpec kOptions[] = {
    {'a', nullptr, 'a', true, "an image path"},
    {'b', nullptr, 'b', true, "an image path"},
    {kColor, "color", 0, true, "auto, always or never"},
    {kGeometry, "geometry", 0, true, "C/H/S, for example 80/2/18"},
    {kReadOnly, "read-only", 0, false},
    {kUnattended, "unattended", 0, false},
    {'h', "help", 'h', false},
    {'V', "version", 'V', false},
};

// Returns an empty string on success, else the error line. Repeated -a and -b append in order,
// while a later --color or --geometry replaces the earlier one.
std::string ApplyOption(HostOptions& o, const ParsedOption& p) {
  const std::string& value = p.value;
  switch (p.id) {
    case 'a':
    case 'b':
      if (value.empty()) return std::string("-") + char(p.id) + " needs an image path";
      (p.id == 'a' ? o.driveA : o.driveB).push_back(value);
      break;
    case kColor:
      if (value == "auto") o.color = ColorWhen::Auto;
      else if (value == "always") o.color = ColorWhen::Always;
      else if (value == "never") o.color = ColorWhen::Never;
      else return "--color takes auto, always or never, not '" + value + "'";
      break;
    case kGeometry:
      // ParseGeometry's empty optional marks a value it rejects, and the next line turns that into
      // the error.
      o.geometry = ParseGeometry(value);
      if (!o.geometry) return "--geometry takes C/H/S, for example 80/2/18, not '" + value + "'";
      break;
    case kReadOnly: o.readOnly = true; break;
    case kUnattended: o.unattended = true; break;
    case 'h': o.help = true; break;
    case 'V': o.version = true; break;
  }
  return "";
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  const ParsedOptions options = ParseOptions(args, kOptions);
  if (!options.error.empty()) {
    parsed.error = options.error;
    // rfind from position 0 is a prefix test. It depends on the wording of ParseOptions: if that
    // message changes, the hint is silently lost.
    if (options.error.rfind("unknown option", 0) == 0)
      parsed.error += " (words of the DOS command tail that start with - go after --)";
    return parsed;
  }
  std::vector<std::string> tail;
  for (const ParsedOption& p : options.items) {
    if (p.id == kOperand) {
      tail.push_back(p.value);
    } else if (std::string e = ApplyOption(parsed.options, p); !e.empty()) {
      // Options applied before the bad one stay set, so a caller has to look at error before using
      // options.
      parsed.error = e;
      return parsed;
    }
  }
  // First, so that B: and /H keep their place at the end of the tail.
  if (parsed.options.unattended) tail.insert(tail.begin(), "AVD");
  // Blanks go only between words, so none trails after a final B: or /H. With --unattended and B:
  // the tail is "AVD B:"; without words it stays empty.
  for (size_t i = 0; i < tail.size(); ++i)
    parsed.options.commandTail += (i ? " " : "") + tail[i];
  return parsed;
}

}  // namespace tsvr
