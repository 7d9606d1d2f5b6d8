// SPDX-License-Identifier: MIT
// Opening an input of the triage: a file, or an archive walked member by member.
#include "triage/inputs/image_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "media/sniff.h"
#include "platform/open_diskette.h"

namespace tsvr {
namespace {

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

bool IsFifo(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Standard input or a FIFO: what it holds is named as it is, the members of an archive
// in it are found, not named.
void TriageStream(const std::string& path, const TriageOptions& options, const TriagedVisitor& each) {
  const int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Damaged(path, "", ImageKind::Raw, std::strerror(errno), options, each);
  const std::string error = WalkStream(fd, path, options.geometry, [&](MemberDiskette& m) {
    ImageReport r = TriageDiskette(m, options, m.name == path && !IsArchive(m.kind), "");
    each(r, m);
  });
  if (fd != STDIN_FILENO) close(fd);
  if (!error.empty()) Damaged(path, "", ImageKind::Raw, error, options, each);
}

}  // namespace

void TriageInput(const std::string& path, const TriageOptions& options, bool named,
                 const TriagedVisitor& each) {
  if (named && (path == "-" || IsFifo(path))) return TriageStream(path, options, each);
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
