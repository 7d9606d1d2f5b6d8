// SPDX-License-Identifier: MIT
// Diskettes in every form the host keeps them: raw files and devices, ImageDisk,
// TeleDisk, CopyQM and EWF files, members of archives, single compressed images.
// The kind is told by the file's first bytes, never by its name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "media/archive_walk.h"
#include "media/sector_image.h"
#include "platform/host_image.h"

namespace tsvr {

// For tsvr: a raw file or a device opens as OpenImage opens it (written in place).
// A container is read whole into memory; when the run wrote to it, an ImageDisk or
// CopyQM file is written back in its own format to a new file beside it that is then
// renamed over it, so that it is either the old file or the whole new one. TeleDisk,
// EWF and archive members cannot be written back: they are write-protected. An
// archive opens when it holds a single diskette; "ARCHIVE!MEMBER" names one of many.
std::variant<std::unique_ptr<DisketteMedium>, HostError> OpenDiskette(
    const std::string& path, bool readOnly, std::optional<Geometry> geometry);

// For the triage: `path` as one write-protected diskette, read and never written (a
// raw file through OpenImageToRead). A raw file of no diskette size gets the geometry
// of its parameter block, when that is consistent, and `sizeMismatch`. An archive is
// not opened here (it is an error): walk it with ForEachMember.
MemberDiskette OpenDisketteToRead(const std::string& path, std::optional<Geometry> geometry);

// Every diskette that `path` holds, visited in turn: the members of an archive (named
// "ARCHIVE!MEMBER", nested "a.7z!disks/b.imz!B.IMA"), or the file itself as one
// diskette (named `path`) when it is no archive. Gives the error of an archive that
// could not be read to its end, after visiting what came before the fault.
std::optional<HostError> ForEachMember(const std::string& path, std::optional<Geometry> geometry,
                                       const MemberVisitor& visit);

// Writes `image` as a new file at `path`: ImageDisk or CopyQM when `kind` is one (the
// cured copy of such an input), else raw sectors. The file is written beside `path`
// under another name, flushed and then moved into place, never over an existing file
// unless `overwrite`: it is there whole or not at all. Gives an error text ("exists"
// when `path` exists and may not be replaced), or "".
std::string SaveDiskette(const SectorImage& image, ImageKind kind, const std::string& path, bool overwrite);

}  // namespace tsvr
