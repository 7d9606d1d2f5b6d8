// SPDX-License-Identifier: MIT
// Diskette image files and block devices of the host as diskettes in a drive.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/diskette_drives.h"
#include "platform/exit_code.h"
#include "platform/floppy_geometry.h"

namespace tsvr {

// The words of the error for an image whose size is no known diskette format.
constexpr const char* kNoKnownFormat = "is no known diskette format";

struct HostError {
  int exitCode = kExitNoInput;
  std::string message;  // one line naming the path and the reason
};

// Opens `path` as a diskette: read-write unless `readOnly` or the file may not be
// written or has no write permission bit (then it is write-protected, as a BIOS would
// say), locked exclusively, with `geometry` or the geometry its size gives, or for a
// file of no diskette's size (a dump with bytes behind it, or cut short) that of its
// boot sector's parameter block when consistent. An image file whose size is not that
// of `geometry` is refused (kExitUsage). Transfers never make an image file longer: a
// sector beyond its end is 04h; a write the host refuses (EROFS, EPERM, EACCES) is
// 03h, write-protected.
std::variant<std::unique_ptr<DisketteMedium>, HostError> OpenImage(
    const std::string& path, bool readOnly, std::optional<Geometry> geometry);

// Opens `path` for reading only, neither locked nor written (its access time is left
// alone where the system allows): a write-protected diskette, for the triage of images.
std::variant<std::unique_ptr<DisketteMedium>, HostError> OpenImageToRead(
    const std::string& path, std::optional<Geometry> geometry);

// The same for a regular file that the caller has already opened for reading (its first
// bytes told it the file is a raw image): the medium takes `fd` over, or closes it with
// the error, so that the file is opened once. As for OpenImage, a file whose size is
// not that of `geometry` is refused (kExitUsage).
std::variant<std::unique_ptr<DisketteMedium>, HostError> ImageToReadFromOpenFile(
    int fd, const struct stat& st, const std::string& path, std::optional<Geometry> geometry);

}  // namespace tsvr
