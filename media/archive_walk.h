// SPDX-License-Identifier: MIT
// Diskettes inside archives (zip and .imz, 7z, tar and compressed tar) and single
// compressed images (.img.gz, .ima.xz, .bz2), archives inside archives included, and a
// diskette or an archive read from a pipe.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/hard_disk_image.h"
#include "media/medium.h"
#include "media/sniff.h"

namespace tsvr {

// One member met in a walk: a diskette, or the reason it is not one.
struct MemberDiskette {
  // "ARCHIVE!MEMBER", nested "a.7z!disks/b.imz!B.IMA"; a single compressed image is
  // named as its file.
  std::string name;
  std::string format;  // "raw", "ImageDisk", ... of the member itself
  ImageKind kind = ImageKind::Raw;  // the same, for a cured copy in the member's own format
  // Null when the member is no diskette, or a damaged one. The medium reads from the
  // archive only while the visitor runs (a raw member is decoded no further than the
  // sectors read from it); afterwards sectors not yet read are data errors.
  std::unique_ptr<DisketteMedium> medium;
  // Instead of a medium, a hard disk: its sector 0 holds a partition table that fits
  // it, or it is a virtual machine's disk. Read on demand while the visitor runs.
  std::unique_ptr<HardDiskImage> hardDisk;
  bool sizeMismatch = false;   // a raw member of no diskette size: the parameter block's geometry
  bool notADiskette = false;   // text, an unknown size, empty: nothing the walk should scan
  // For some of those, the short reason in a word or two: "symbolic link", "fifo",
  // "socket", "device", "empty archive" (else it follows from `error`).
  std::string skipReason;
  std::optional<uint64_t> storedSize;  // a member's size and modification time (seconds since
  std::optional<int64_t> modified;     // 1970), as its archive records them
  std::string error;           // why there is no medium
  // A raw file's first bytes, as they were read to tell its kind: its first sector need
  // not be read again.
  std::vector<uint8_t> head;
  // For a member: feeds its bytes as the archive stores them (what extracting it gives;
  // for a single compressed image, the image decompressed), first to last, while the
  // visitor runs. False when they cannot be read whole. Empty for a file of its own.
  std::function<bool(const std::function<void(const uint8_t*, size_t)>&)> stored;
};

using MemberVisitor = std::function<void(MemberDiskette&)>;

// Walks the archive at `path` (of `kind`, told by its magic), visiting every member in
// it, in archive order, and the members of the archives inside it in place of the inner
// archive. `geometry` is used for raw members, as for raw files.
//
// Directories are no members. A symbolic link, FIFO, socket or device member is
// visited as no diskette, with its `skipReason`; a tar's hard link as the data of the
// member it links to (read again from the archive's start), as extracting it gives. A
// member that cannot be read says why: encrypted, an unsupported method, damaged. An
// archive with no member at all is visited once, as no diskette ("empty archive").
//
// An inner tar or compressed stream is read straight from its outer member; an inner
// zip or 7z, a container and a raw member of unknown size are held in memory, within
// what one input may hold across all its levels (InputMemory): past that the member is
// an error that says so (an inner zip is then read as a stream instead).
//
// Gives an error text naming the format and what failed when the archive itself cannot
// be read to its end (the members met before the fault were visited), or "". The first
// walk loads libarchive and zlib; when they are missing, the error says what to install.
std::string WalkArchive(const std::string& path, ImageKind kind, std::optional<Geometry> geometry,
                        const MemberVisitor& visit);

// The bytes of the pipe or file open at `fd` (standard input), read once from
// where it stands: one diskette named `name`, or, when they are an archive, its members
// ("NAME!MEMBER") as WalkArchive visits them. A hard link of a tar read from a pipe is
// an error (the pipe cannot be read again). `fd` stays open.
std::string WalkStream(int fd, const std::string& name, std::optional<Geometry> geometry,
                       const MemberVisitor& visit);

// The same over archive bytes in memory, named `name` in the members' names.
std::string WalkArchiveBytes(std::shared_ptr<const std::vector<uint8_t>> bytes,
                             const std::string& name, ImageKind kind,
                             std::optional<Geometry> geometry, const MemberVisitor& visit);

}  // namespace tsvr
