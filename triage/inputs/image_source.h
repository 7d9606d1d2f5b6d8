// SPDX-License-Identifier: MIT
// The diskettes one input of the triage holds: the file itself, or every member of an
// archive, each triaged in turn.
#pragma once

#include <functional>
#include <string>

#include "media/archive_walk.h"
#include "triage/inputs/collect_inputs.h"
#include "triage/report/image_report.h"
#include "triage/triage_image.h"

namespace tsvr {

// Called once per diskette with its report and the diskette, whose medium can still be
// read (for a cure) until the call returns.
using TriagedVisitor = std::function<void(ImageReport& report, MemberDiskette& diskette)>;

// Triages every diskette `path` holds, in order: a file of any kind as one diskette
// (named `path`); an archive's members in archive order (named "ARCHIVE!MEMBER", an inner
// archive's members in its place: "a.7z!disks/b.imz!B.IMA"). Members that are no diskette
// image are skipped with their reason; an archive that cannot be read to its end gives,
// after the members before the fault, one error report of its own. A file that is no
// diskette image is an error when `named`, else skipped.
//
// "-" is standard input, read once from where it stands, as one image or as an archive
// (members "-!x.img").
void TriageInput(const std::string& path, const TriageOptions& options, bool named,
                 const TriagedVisitor& each);

// The same for an input of a walk: what is no file (a link, a FIFO met in a directory)
// is skipped with its reason, unread.
void TriageInput(const Input& input, const TriageOptions& options, const TriagedVisitor& each);

}  // namespace tsvr
