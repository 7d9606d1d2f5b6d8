// SPDX-License-Identifier: MIT
// Researchers' YARA rules (--rules), matched over every sector the triage judges.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "triage/report/image_report.h"

namespace tsvr {

// What the triage knows of the sector being matched, which the rules read as external
// string variables of these names (empty when not known).
struct SectorFacts {
  std::string_view sector;     // tsvr_sector: "sector0", "original", "infected-copy"; of a hard
                               // disk's own record "mbr", "extended-record", "track-zero",
                               // "original"; a partition's first sector is its "sector0"
  std::string_view format;     // tsvr_format: the medium, "1.44 MB"
  std::string_view container;  // tsvr_container: the file as stored, "raw", "ImageDisk", ...
  std::string_view diskClass;  // tsvr_class: "standard", "nonstandard", "damaged"
  std::string_view knownCode;  // tsvr_known_code: the known boot code's name, "MS-DOS 5.0 to 6.22"
  std::string_view virus;      // tsvr_virus: the virus whose signature sector 0 carries
};

// The modules a rule may import: those that only compute over the bytes. The others
// (pe, elf, dotnet, macho, dex, magic, cuckoo) parse the scanned bytes as a file format
// of their own, which tsvr-scan does not let a library do to strangers' sectors inside
// its own process.
inline constexpr std::string_view kAllowedModules[] = {"math", "hash", "time", "console"};

class RuleSet {
 public:
  // Each file, in order: compiled rules (yarac's output, told by their first bytes) are
  // loaded as they are; sources are compiled together, in the namespace "default", as
  // yara compiles the files it is given, with the external variables of SectorFacts
  // defined. An include is read relative to the file that includes it. Null when a file
  // cannot be read, does not compile, or imports a module not in kAllowedModules, with
  // `error` naming the file (and the line) and the compiler's message. The compiler's
  // warnings go to `warnings`, one line each ("FILE:LINE: warning: message").
  static std::unique_ptr<RuleSet> Load(const std::vector<std::string>& files, std::string& error,
                                       std::vector<std::string>& warnings);
  ~RuleSet();
  RuleSet(const RuleSet&) = delete;
  RuleSet& operator=(const RuleSet&) = delete;

  // The rules that match the sector's 512 bytes, in rule order, with where their strings
  // matched; any thread may call it at once. `error` says why a scan failed ("" if none).
  std::vector<RuleMatch> Match(std::span<const uint8_t, 512> sector, const SectorFacts& facts,
                               std::string& error) const;

  const std::vector<RuleFile>& files() const { return files_; }
  size_t ruleCount() const { return ruleCount_; }
  // The SHA-256 of the files' digests, each as hex and a line end, in the order read:
  // the same rules give the same digest wherever they lie.
  std::string Digest() const;

 private:
  struct Compiled;
  RuleSet() = default;
  std::vector<std::unique_ptr<Compiled>> compiled_;
  std::vector<RuleFile> files_;
  size_t ruleCount_ = 0;
};

// The effect a rule's metadata gives its match: a "severity" of "info", "informational"
// or "note" makes a note, "suspicious" makes the image suspicious, anything else (or none)
// infected. Compared without regard to case.
RuleEffect EffectOf(const std::vector<RuleMeta>& meta);

}  // namespace tsvr
