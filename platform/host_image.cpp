// SPDX-License-Identifier: MIT
// Image files and block devices: opened, locked, sized, and read and written in place.
#include "platform/host_image.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "media/raw_geometry.h"
#include "platform/bios_status.h"

namespace tsvr {
namespace {

// What the host's refusal to write means to a drive: the diskette is write-protected.
bool RefusesWrites(int error) { return error == EROFS || error == EPERM || error == EACCES; }

// No write permission bit at all is how people protect an image file; it holds even
// for root, who could open it for writing.
bool WithoutWritePermission(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

class FileMedium : public DisketteMedium {
 public:
  // `path` is kept for opening the file again for writing, when `mayReopen`.
  FileMedium(int fd, Geometry geometry, bool writeProtected, bool regularFile, std::string path,
             bool mayReopen)
      : fd_(fd), geometry_(geometry), writeProtected_(writeProtected), regularFile_(regularFile),
        path_(std::move(path)), mayReopen_(mayReopen) {}
  ~FileMedium() override {
    Flush();
    close(fd_);
  }
  const Geometry& geometry() const override { return geometry_; }
  bool writeProtected() const override { return writeProtected_; }

  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t bytes) override {
    while (bytes > 0) {
      ssize_t n = pread(fd_, buffer, bytes, off_t(offset));
      if (n < 0 && errno == EINTR) continue;
      // Nothing more to read: the sector lies past the end of the file.
      if (n == 0) return Fail(bios::kSectorNotFound);
      if (n < 0) return Fail(bios::kCrcError);
      buffer += n, offset += uint64_t(n), bytes -= size_t(n);
    }
    return true;
  }

  bool WriteAt(uint64_t offset, const uint8_t* buffer, size_t bytes) override {
    // A diskette has no sectors beyond its last one: a write there must not make the
    // image file longer (it may have been cut short while the program ran).
    if (!Holds(offset + bytes)) return Fail(bios::kSectorNotFound);
    dirty_ = true;
    while (bytes > 0) {
      ssize_t n = pwrite(fd_, buffer, bytes, off_t(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(n < 0 && RefusesWrites(errno) ? bios::kWriteProtected : bios::kCrcError);
      buffer += n, offset += uint64_t(n), bytes -= size_t(n);
    }
    return true;
  }

  uint8_t FailureStatus() const override { return failure_; }

  void Flush() override {
    if (dirty_) fsync(fd_);
    dirty_ = false;
  }

  // The same file (not another one put at its name since), now with a write permission
  // bit and opened for writing. The lock moves to the new descriptor; should another
  // tsvr take the file in that instant, it keeps it and this one stays protected.
  bool ReopenForWriting() override {
    if (!writeProtected_) return true;
    struct stat held {}, now {};
    if (!mayReopen_ || fstat(fd_, &held) != 0 || stat(path_.c_str(), &now) != 0 ||
        !SameFile(held, now) || WithoutWritePermission(now))
      return false;
    const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat opened {};
    bool moved = fstat(fd, &opened) == 0 && SameFile(held, opened);
    if (moved) flock(fd_, LOCK_UN);
    if (moved && flock(fd, LOCK_EX | LOCK_NB) != 0) {
      moved = false;
      (void)flock(fd_, LOCK_EX | LOCK_NB);
    }
    if (!moved) {
      close(fd);
      return false;
    }
    close(fd_);
    fd_ = fd;
    writeProtected_ = false;
    return true;
  }

 private:
  bool Fail(uint8_t status) {
    failure_ = status;
    return false;
  }
  // Whether the image reaches `end` bytes; a device is as large as it was at the start.
  bool Holds(uint64_t end) const {
    struct stat st {};
    return !regularFile_ || (fstat(fd_, &st) == 0 && uint64_t(st.st_size) >= end);
  }

  int fd_;
  Geometry geometry_;
  bool writeProtected_;
  bool regularFile_;
  std::string path_;
  bool mayReopen_;
  bool dirty_ = false;
  uint8_t failure_ = bios::kCrcError;
};

HostError Error(int code, const std::string& path, const std::string& reason) {
  return HostError{code, path + ": " + reason};
}

std::optional<uint64_t> SizeOf(int fd, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return uint64_t(st.st_size);
  uint64_t bytes = 0;
  if (S_ISBLK(st.st_mode) && ioctl(fd, BLKGETSIZE64, &bytes) == 0) return bytes;
  return std::nullopt;
}

std::optional<HostError> CheckKind(const std::string& path, struct stat& st) {
  if (stat(path.c_str(), &st) != 0) return Error(kExitNoInput, path, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Error(kExitNoInput, path, "is a directory, not a diskette image");
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
    return Error(kExitNoInput, path, "is neither an image file nor a block device");
  return std::nullopt;
}

// The geometry a dump's boot sector gives when its size is no diskette's (bytes behind
// the diskette, or a dump cut short): its parameter block, when that is consistent.
std::optional<Geometry> BootSectorGeometry(int fd) {
  uint8_t boot[512];
  ssize_t n;
  do n = pread(fd, boot, sizeof boot, 0);
  while (n < 0 && errno == EINTR);
  return n == ssize_t(sizeof boot) ? GeometryFromParameterBlock(boot, sizeof boot) : std::nullopt;
}

// How the disinfector opens an image, beyond the triage: a dump's geometry may come
// from its boot sector, and (unless --read-only) the file may be opened again for
// writing.
struct TsvrOpening {
  bool byBootSector = false;
  bool mayReopen = false;
};

std::variant<std::unique_ptr<DisketteMedium>, HostError> Finish(
    int fd, const std::string& path, const struct stat& st, bool protect,
    std::optional<Geometry> geometry, TsvrOpening tsvr = {}) {
  auto size = SizeOf(fd, st);
  if (!geometry && size) geometry = GeometryForSize(*size);
  if (!geometry && tsvr.byBootSector && S_ISREG(st.st_mode)) geometry = BootSectorGeometry(fd);
  if (!geometry) {
    close(fd);
    return Error(kExitNoInput, path,
                 "size " + (size ? std::to_string(*size) : std::string("unknown")) +
                     " bytes " + kNoKnownFormat + " (give --geometry=C/H/S)");
  }
  return std::unique_ptr<DisketteMedium>(
      std::make_unique<FileMedium>(fd, *geometry, protect, S_ISREG(st.st_mode), path, tsvr.mayReopen));
}

// An image file holds exactly the sectors of its geometry; a block device may be
// larger than the diskette it is read as.
std::optional<HostError> CheckGeometryFits(const std::string& path, const struct stat& st,
                                           std::optional<Geometry> geometry) {
  if (!geometry || !S_ISREG(st.st_mode) || geometry->Bytes() == uint64_t(st.st_size))
    return std::nullopt;
  return Error(kExitUsage, path, GeometryMisfit(uint64_t(st.st_size), *geometry));
}

}  // namespace

std::variant<std::unique_ptr<DisketteMedium>, HostError> OpenImage(
    const std::string& path, bool readOnly, std::optional<Geometry> geometry) {
  struct stat st {};
  if (auto error = CheckKind(path, st)) return *error;
  if (auto error = CheckGeometryFits(path, st, geometry)) return *error;
  bool protect = readOnly || WithoutWritePermission(st);
  int fd = protect ? -1 : open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && !protect && RefusesWrites(errno)) protect = true;
  if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(kExitNoInput, path, std::strerror(errno));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return Error(kExitBusy, path, "is in use by another tsvr");
  }
  return Finish(fd, path, st, protect, geometry, TsvrOpening{true, !readOnly});
}

std::variant<std::unique_ptr<DisketteMedium>, HostError> OpenImageToRead(
    const std::string& path, std::optional<Geometry> geometry) {
  // O_NOATIME is refused for files of other owners; then the access time moves.
  // O_NONBLOCK: a FIFO must not hang the triage; it is refused below.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  int fd = open(path.c_str(), flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(path.c_str(), flags);
  struct stat st {};
  if (fd < 0) return CheckKind(path, st).value_or(Error(kExitNoInput, path, std::strerror(errno)));
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))) {
    close(fd);
    return CheckKind(path, st).value_or(Error(kExitNoInput, path, "cannot be read"));
  }
  return Finish(fd, path, st, true, geometry);
}

std::variant<std::unique_ptr<DisketteMedium>, HostError> ImageToReadFromOpenFile(
    int fd, const struct stat& st, const std::string& path, std::optional<Geometry> geometry) {
  if (auto error = CheckGeometryFits(path, st, geometry)) {
    close(fd);
    return *error;
  }
  return Finish(fd, path, st, true, geometry);
}

}  // namespace tsvr
