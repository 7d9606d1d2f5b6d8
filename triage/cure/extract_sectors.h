// SPDX-License-Identifier: MIT
// --extract DIR: the sectors the triage judged of each image, written as files below
// DIR for a disassembler or a rule, with the same care as a cured copy: never over an
// input, never outside DIR, no link followed, each file whole or not at all.
#pragma once

#include <string>
#include <vector>

#include "media/archive_walk.h"
#include "triage/cure/cure_target.h"
#include "triage/report/image_report.h"

namespace tsvr {

// The file name a judged sector gets below DIR: the image's name as a cured copy's
// mirrors it (`relative` for a file of its own; its archive's `relative` and the member's
// path for a member, "a.zip!disks/x.ima" giving a.zip/disks/x.ima), then
// ".sector0.bin", ".original.bin" or ".infected-copy.bin".
std::string ExtractName(const std::string& path, const MemberDiskette& diskette, const std::string& relative,
                        const std::string& sector);

// Writes each of report.judged to a temporary file beside its name below `dir`, waiting
// for its name (CureTargets::Place gives it). When one cannot be written none is kept,
// and report.extractError says why.
std::vector<PreparedCopy> PrepareExtracts(const std::string& path, const MemberDiskette& diskette,
                                          const std::string& relative, const std::string& dir,
                                          ImageReport& report);

// Names the files prepared, in order, into report.extracted with their SHA-256; the
// first that cannot take its name stops the others (report.extractError).
void PlaceExtracts(std::vector<PreparedCopy>& copies, CureTargets& targets, bool overwrite, ImageReport& report);

}  // namespace tsvr
