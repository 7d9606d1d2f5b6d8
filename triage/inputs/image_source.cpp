// SPDX-License-Identifier: MIT
// Opening an input of the triage: a file, or an archive walked member by member.
#include "triage/inputs/image_source.h"

#include "media/sniff.h"
#include "platform/open_diskette.h"

namespace tsvr {

void TriageInput(const std::string& path, const TriageOptions& options, bool named,
                 const TriagedVisitor& each) {
  MemberDiskette file = OpenDisketteToRead(path, options.geometry);
  if (!IsArchive(file.kind)) {
    ImageReport r = TriageDiskette(file, options, named, path);
    each(r, file);
    return;
  }
  // The members are found in the archive, not named: one that is no diskette is skipped.
  const std::string error = WalkArchive(path, file.kind, options.geometry, [&](MemberDiskette& m) {
    ImageReport r = TriageDiskette(m, options, false, "");
    each(r, m);
  });
  if (error.empty()) return;
  MemberDiskette damaged;
  damaged.name = path;
  damaged.format = file.format;
  damaged.kind = file.kind;
  damaged.error = error;
  ImageReport r = TriageDiskette(damaged, options, true, "");
  each(r, damaged);
}

}  // namespace tsvr
