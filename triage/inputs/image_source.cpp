// SPDX-License-Identifier: MIT
// Opening an input of the triage: a file, or an archive walked member by member.
#include "triage/inputs/image_source.h"

#include <unistd.h>

#include "media/sniff.h"
#include "platform/open_diskette.h"

namespace tsvr {
namespace {

// The reports of one diskette (a hard disk gives one for itself and one per partition),
// each handed on with it.
void TriageEach(MemberDiskette& m, const TriageOptions& options, bool named, const std::string& hashFile,
                const TriagedVisitor& each) {
  if (m.hardDisk) {
    for (ImageReport& r : TriageHardDiskDiskette(m, options, hashFile)) each(r, m);
    return;
  }
  ImageReport r = TriageDiskette(m, options, named, hashFile);
  each(r, m);
}

// The report of an archive that could not be read to its end, after its members.
void Damaged(const std::string& path, const std::string& format, ImageKind kind, const std::string& error,
             const TriageOptions& options, const TriagedVisitor& each) {
  MemberDiskette damaged;
  damaged.name = path;
  damaged.format = format;
  damaged.kind = kind;
  damaged.error = error;
  ImageReport r = TriageDiskette(damaged, options, true, "");
  each(r, damaged);
}

// Standard input: what it holds is named "-", the members of an archive in it are
// found, not named.
void TriageStandardInput(const TriageOptions& options, const TriagedVisitor& each) {
  const std::string error = WalkStream(STDIN_FILENO, "-", options.geometry, [&](MemberDiskette& m) {
    TriageEach(m, options, m.name == "-" && !IsArchive(m.kind), "", each);
  });
  if (!error.empty()) Damaged("-", "", ImageKind::Raw, error, options, each);
}

}  // namespace

void TriageInput(const std::string& path, const TriageOptions& options, bool named,
                 const TriagedVisitor& each) {
  if (named && path == "-") return TriageStandardInput(options, each);
  MemberDiskette file = OpenDisketteToRead(path, options.geometry);
  if (!IsArchive(file.kind)) return TriageEach(file, options, named, path, each);
  // The members are found in the archive, not named: one that is no diskette is skipped.
  const std::string error = WalkArchive(path, file.kind, options.geometry, [&](MemberDiskette& m) {
    TriageEach(m, options, false, "", each);
  });
  if (!error.empty()) Damaged(path, file.format, file.kind, error, options, each);
}

void TriageInput(const Input& input, const TriageOptions& options, const TriagedVisitor& each) {
  if (!input.skipReason) return TriageInput(input.path, options, input.named, each);
  MemberDiskette special;
  special.name = input.path;
  special.notADiskette = true;
  special.skipReason = input.skipReason;
  special.error = std::string("is a ") + input.skipReason;
  ImageReport r = TriageDiskette(special, options, false, "");
  each(r, special);
}

}  // namespace tsvr
