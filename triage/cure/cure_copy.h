// SPDX-License-Identifier: MIT
// The cured copy of an infected image, written below --cure-to DIR.
#pragma once

#include <string>

#include "platform/open_diskette.h"
#include "triage/cure/cure_target.h"
#include "triage/report/image_report.h"
#include "triage/triage_image.h"

namespace tsvr {

// Disinfects a copy of the diskette in memory exactly as an unattended run of the
// disinfector would, and writes it below options.cureTo without ever replacing a file
// there unless options.overwrite. The outcome goes into the report. `diskette` is the
// one `path` holds (the file itself, or a member of it, still open).
//
// The copy's name below DIR mirrors the input's below its directory (`relative`); a
// member's is its archive's followed by the member's path ("a.zip!disks/x.ima" gives
// DIR/a.zip/disks/x.ima). An ImageDisk or CopyQM diskette is written in its own format
// and a raw one as raw sectors, under that name; any other (TeleDisk, EWF, a
// compressed image) as raw sectors with ".img" added (DIR/d.td0.img). What standard
// input ("-") held is named "stdin" (DIR/stdin.img, DIR/stdin/x.ima).
//
// Of a raw file only the diskette's sectors are read and written, and the bytes after
// them when they are at most 1 MiB (what a dump adds); beyond that they are left out and
// report.cureNote says so. A cure that fails gives its reason in report.cureError.
void CureCopy(const std::string& path, MemberDiskette& diskette, const std::string& relative,
              const TriageOptions& options, ImageReport& report);

// The cured copy of a hard disk (diskette.hardDisk, triaged into report.hardDisk with
// its cure planned): every sector of the disk read and written sparse, the plan's
// sectors in place of the disk's, under the input's name (a raw file, a raw member) or
// with ".img" added (VHD, VMDK, qcow2, EWF, a compressed image: the copy is raw
// sectors). A disk that cannot be copied (HardDiskImage::WhyNoCopy) gets no copy, and
// says why in report.cureError.
PreparedCopy PrepareHardDiskCopy(const std::string& path, MemberDiskette& diskette, const std::string& relative,
                                 const TriageOptions& options, ImageReport& report);

// CureCopy in two steps, for a run that names its copies in input order: the copy
// written beside its name (a failure goes into the report), then given its name.
PreparedCopy PrepareCureCopy(const std::string& path, MemberDiskette& diskette,
                             const std::string& relative, const TriageOptions& options,
                             ImageReport& report);
void PlaceCureCopy(PreparedCopy& copy, CureTargets& targets, bool overwrite, ImageReport& report);

}  // namespace tsvr
