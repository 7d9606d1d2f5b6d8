// SPDX-License-Identifier: MIT
// What the triage of one diskette image found.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run/status.h"
#include "scan/verdict.h"

namespace tsvr {

struct ImageDetail;
struct HardDiskReport;

// Where the original boot sector that a virus moved away was found.
struct FoundOriginal {
  int64_t logicalSector = 0;   // on a hard disk, its LBA
  int cylinder = 0, head = 0, sector = 1;
  uint64_t byteOffset = 0;     // in the image
  std::string scheme;          // the scrambling undone: "none", "xor-key", "offset-key", "counter"
  int key = 0;                 // the single-byte key, for "xor-key"
  std::string area;            // "system-area" or "bad-cluster"; on a hard disk also
                               // "track-zero" and "backup-boot-sector"
  std::string sha256;          // of the original as it would go back to sector 1
};

// A sector the triage could not read, as the BIOS reported it.
struct DiskErrorAt {
  int status = 0;  // the BIOS status byte: 04h sector not found, 10h a CRC error, ...
  int cylinder = 0, head = 0, sector = 1;
  bool operator==(const DiskErrorAt&) const = default;
};

// Where the pattern that raised a heuristic flag matched in the boot sector.
struct FlagMatch {
  std::string code;  // the flag's letters, as in `flags`
  int offset = 0;    // in the sector
  int length = 0;    // bytes of the pattern
};

// One value of a rule's metadata, of the type the rule gave it.
struct RuleMeta {
  enum class Type { Text, Integer, Boolean };
  std::string name;
  Type type = Type::Text;
  std::string text;
  int64_t integer = 0;
  bool boolean = false;
};

// What a rule's match makes of the image, as its metadata says: infected unless the
// rule says it is a note (severity "info" or "note") or suspicious only.
enum class RuleEffect { Infected, Suspicious, Note };

// Where one of a matching rule's strings matched in the sector.
struct RuleStringHit {
  std::string identifier;  // "$a"
  int offset = 0;          // in the sector
  int length = 0;
};

// A rule of --rules that matched one of the sectors the triage judged.
struct RuleMatch {
  std::string rule;
  std::string ns;      // its namespace ("default" for rules compiled from source here)
  std::string sector;  // "sector0", "original", "infected-copy"
  std::vector<std::string> tags;
  std::vector<RuleMeta> meta;  // in the rule's order
  RuleEffect effect = RuleEffect::Infected;
  std::vector<RuleStringHit> hits;  // in string order, the first kMaxRuleHits of them
  size_t hitCount = 0;              // every hit, also those beyond the first kMaxRuleHits
  static constexpr size_t kMaxRuleHits = 64;
};

// A file of rules a run was given (or that one of them included), and its digest.
struct RuleFile {
  std::string path;
  std::string kind;    // "source", "compiled", or "include" (read by an include of a source)
  std::string sha256;  // of its bytes as read
};

// A sector the triage judged, as it judged it: sector 0 as read, the original and the
// infected copy after the unscrambling the search undid.
struct JudgedBytes {
  std::string name;  // "sector0", "original", "infected-copy"; on a hard disk also "sector7"
  std::array<uint8_t, 512> bytes{};
  std::string role;  // what the rules are told it is (tsvr_sector) when not its name:
                     // "mbr", "extended-record", "track-zero"
};

// A sector judged, written below --extract DIR.
struct ExtractedSector {
  std::string sector;  // "sector0", "original", "infected-copy"
  std::string path;    // DIR/relative name of the image + ".sector0.bin", ...
  std::string sha256;  // of its 512 bytes
};

struct ImageReport {
  std::string path;
  bool skipped = false;        // found in a directory (or an archive), but no diskette image
  std::string skipReason;      // then why: "text", "empty", "unknown size"
  bool sizeMismatch = false;   // a raw image of no diskette's size, read with its parameter block's geometry
  bool error = false;
  std::string errorReason;     // for an error: what went wrong
  std::string format;          // the medium: "1.44 MB", "2.88 MB", ... from the image's geometry
  std::string standardFormat;  // the format of the parameter block used (the boot sector's,
                               // or the one recognised from the FATs); empty if none known
  int diskClass = 0;           // one of disk_class::
  bool fatsMayBeDamaged = false;
  bool systemAreasCorrupted = false;
  bool blankDiskette = false;     // no boot sector and no FAT: nothing was ever written there
  bool noParameterBlock = false;  // standard, but its boot sector has no parameter block (DOS 1.x)
  int verdict = 0;             // one of verdict::, the triage's
  bool suspicious = false;     // only heuristic flags, no signature, on code that is not known
  bool scanned = false;        // the boot sector was read and scanned
  int scanVerdict = 0;         // the verdict of the disinfector's judgement of the sector
  std::string virus;           // the known virus's name, if one was recognised
  std::string reportText;      // the scan's report text, trailing blanks removed
  std::vector<std::string> flags;  // the heuristic flag codes, in flag order
  std::vector<FlagMatch> flagMatches;  // where each flag's pattern matched
  int signatureOffset = -1;    // where the known virus's signature starts in the sector
  std::string knownBootCode;   // the well-known boot loader or formatter the code is, if any
  bool searched = false;       // the search for the original ran
  std::optional<FoundOriginal> original;
  std::string relocatedInfectedReport;  // the first infected copy met, if any
  bool searchTerminated = false;        // too many bad sectors in the system area
  bool guardLoader = false;    // the boot sector is the boot guard's loader
  bool guardFile = false;      // TESSIVAR.SYS stands in the root directory
  std::vector<DiskErrorAt> diskErrors;  // in the order met
  std::string curedTo;         // --cure-to: the copy written
  std::string cureError;       // --cure-to: why the copy could not be written
  std::string hashError;       // --hash: why the image could not be read to its end
  std::shared_ptr<const ImageDetail> detail;  // --html: what the card draws, if it has one
  std::string cureSkipped;     // --cure-to: why no copy was written for an infected image
  std::string cureNote;        // --cure-to: what the copy left out of the input, if anything
  std::vector<std::pair<std::string, std::string>> hashes;  // --hash: algorithm, hex digest
  std::vector<std::pair<std::string, std::string>> curedHashes;  // --hash: of the copy written
  std::optional<uint64_t> fileSize;  // the image file's bytes as stored (a member's, as the archive says)
  std::optional<int64_t> modified;   // its modification time, seconds since 1970 (UTC)
  std::string bootSectorSha256;      // of sector 0 as read, when it was
  std::string container;             // the file or member as stored: "raw", "ImageDisk", ...
  int64_t checkedAt = 0;             // when its triage ended, seconds since 1970 (UTC)
  std::vector<RuleMatch> ruleMatches;  // --rules: in sector order, then rule order
  std::string ruleFinding;           // --rules: the rule that made it infected (or suspicious)
  std::vector<JudgedBytes> judged;   // the sectors judged, kept for --extract and the page
  std::string rulesError;            // --rules: why a sector could not be matched
  std::vector<ExtractedSector> extracted;  // --extract: the sectors written
  std::string extractError;          // --extract: why they could not all be written

  // A hard disk gives several records, each sharing its triage: the disk's own
  // (`partition` 0: its master boot record, track 0 and extended records), then one for
  // each partition ("disk.img#p1"), which judges the partition's boot sector.
  std::shared_ptr<const HardDiskReport> hardDisk;
  int partition = 0;
  // The first record of a disk whose copy --cure-to makes, and the records that wait
  // for it to be named (those found infected or suspicious).
  bool hardDiskCopy = false;

  // A FOUND line: a virus's signature or a rule's match (infected), or heuristic flags or
  // a rule marked suspicious only (suspicious).
  bool found() const { return !error && verdict == verdict::kInfected; }
  bool infected() const { return found() && !suspicious; }
  // What the summary counts as an error: an image that could not be examined, or one
  // whose reading, hashing or cure met a failure.
  bool failed() const {
    return error || !diskErrors.empty() || !cureError.empty() || !hashError.empty() || !rulesError.empty() ||
           !extractError.empty();
  }
  // The name a scanner pipeline sees: the virus, "YARA.RULE" for a rule's match, or
  // "Heuristic.Flags-Rm-13".
  std::string FindingName() const;
};

}  // namespace tsvr
