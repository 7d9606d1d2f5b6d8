// SPDX-License-Identifier: MIT
// Parsing of the host command line.
#include "app/command_line.h"

namespace tsvr {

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
    "its last two characters ends after start-up.\n"
    "\n"
    "Exit codes: 0 done, 1 aborted, 2 virus not removed (AVD), 4 disk errors or\n"
    "damaged FATs, 5 boot sector not repaired (AVD), 64 bad option (also a geometry\n"
    "that does not fit an image file, or one image given twice), 66 unusable image,\n"
    "75 image in use by another tsvr, 130/143 interrupted.\n";

namespace {

bool TakeValue(const std::vector<std::string>& args, size_t& i, const std::string& flag,
               std::string& value) {
  const std::string& a = args[i];
  if (a == flag) {
    if (i + 1 >= args.size()) return false;
    value = args[++i];
    return true;
  }
  value = a.substr(flag.size());
  return true;
}

std::string ApplyOption(HostOptions& o, const std::vector<std::string>& args, size_t& i) {
  const std::string& a = args[i];
  std::string value;
  if (a.rfind("-a", 0) == 0 || a.rfind("-b", 0) == 0) {
    if (!TakeValue(args, i, a.substr(0, 2), value) || value.empty())
      return a.substr(0, 2) + " needs an image path";
    (a[1] == 'a' ? o.driveA : o.driveB).push_back(value);
  } else if (a.rfind("--color=", 0) == 0) {
    value = a.substr(8);
    if (value == "auto") o.color = ColorWhen::Auto;
    else if (value == "always") o.color = ColorWhen::Always;
    else if (value == "never") o.color = ColorWhen::Never;
    else return "--color takes auto, always or never, not '" + value + "'";
  } else if (a.rfind("--geometry=", 0) == 0) {
    o.geometry = ParseGeometry(a.substr(11));
    if (!o.geometry) return "--geometry takes C/H/S, for example 80/2/18, not '" + a.substr(11) + "'";
  } else if (a == "--read-only") {
    o.readOnly = true;
  } else if (a == "--unattended") {
    o.unattended = true;
  } else if (a == "--help" || a == "-h") {
    o.help = true;
  } else if (a == "--version" || a == "-V") {
    o.version = true;
  } else {
    return "unknown option '" + a + "' (words of the DOS command tail go after --)";
  }
  return "";
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  std::vector<std::string> tail;
  bool onlyTail = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (onlyTail || a.size() < 2 || a[0] != '-') {
      tail.push_back(a);
    } else if (a == "--") {
      onlyTail = true;
    } else if (std::string e = ApplyOption(parsed.options, args, i); !e.empty()) {
      parsed.error = e;
      return parsed;
    }
  }
  // First, so that B: and /H keep their place at the end of the tail.
  if (parsed.options.unattended) tail.insert(tail.begin(), "AVD");
  for (size_t i = 0; i < tail.size(); ++i)
    parsed.options.commandTail += (i ? " " : "") + tail[i];
  return parsed;
}

}  // namespace tsvr
