// SPDX-License-Identifier: MIT
// The triage of one diskette image: read only, no question, no write to the input.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "media/archive_walk.h"
#include "platform/floppy_geometry.h"
#include "triage/report/image_report.h"

namespace tsvr {

class RuleSet;

struct TriageOptions {
  std::optional<Geometry> geometry;
  std::string cureTo;      // a directory for disinfected copies, or empty
  bool overwrite = false;  // copies may replace files already in cureTo
  bool cureSuspicious = false;  // heuristic findings alone get a copy too
  bool detail = false;     // keep what the HTML page draws of images that get a card
  bool facts = true;       // the file's size and time and the boot sector's digest (the records')
  bool strict = false;     // known boot code is judged as the disinfector judges it
  std::vector<std::string> hashes;  // digests of the whole image file: "sha256", "md5", "sha1"
  const RuleSet* rules = nullptr;   // --rules: matched over every sector judged
  bool keepSectors = false;         // the sectors judged stay in the report (--extract, the page)
  std::string extractTo;            // --extract: a directory for the sectors judged, or empty
};

// Classification, scan, and for an infected boot sector the search for the original,
// as the disinfector's pass runs them up to its question; whether a boot guard is
// installed. With cureTo, an infected image's disinfected copy is written there
// under `relative` (a suspicious one only with cureSuspicious); with extractTo, the
// sectors judged below it (extract_sectors.h). Boot code that a free formatter or boot loader wrote is clean when
// only the heuristics found it suspicious (unless options.strict), and never rewritten
// by a cure; a known virus's signature is always an infection. An image that cannot be used is an error when it was `named`,
// and skipped when it was only found in a directory and has no diskette's size.
// The file may be of any kind the media read (raw, ImageDisk, TeleDisk, CopyQM, EWF);
// an archive is an error here: its members are triaged one by one (image_source.h).
ImageReport TriageImage(const std::string& path, const std::string& relative,
                        const TriageOptions& options, bool named = true);

// The triage of one diskette already opened (a file of its own, or an archive member):
// the report is named diskette.name; a diskette that is no diskette image is skipped
// unless `named`, and an error when it is. No cure is written here, and the medium is
// left open for one. `hashFile`, when given, is hashed as the image (else the member's
// stored bytes are).
ImageReport TriageDiskette(MemberDiskette& diskette, const TriageOptions& options, bool named,
                           const std::string& hashFile);

// The triage of a hard disk (diskette.hardDisk): the disk's record, then one for each
// partition (HardDiskRecords), sharing one HardDiskReport with the cure the copy of
// the disk would make already planned. The hashes, the file's size and time and any
// failure of the disk's reader go into the disk's record. Nothing is written here.
std::vector<ImageReport> TriageHardDiskDiskette(MemberDiskette& diskette, const TriageOptions& options,
                                                const std::string& hashFile);

// Why a cure of an image found infected or suspicious is not made, or "" when it is:
// known boot code is never replaced, and a suspicious one only with cureSuspicious.
std::string CureSkippedBecause(const ImageReport& report, const TriageOptions& options);

// With options.hashes, the digests of the copy at report.curedTo, read back from it.
void HashCuredCopy(const TriageOptions& options, ImageReport& report);

// The short reason a diskette is skipped, from the reason it is no diskette image:
// "text", "empty" or "unknown size".
std::string SkipReasonOf(const std::string& error);

}  // namespace tsvr
