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

namespace tsvr {
namespace {

class FileMedium : public DisketteMedium {
 public:
  FileMedium(int fd, Geometry geometry, bool writeProtected)
      : fd_(fd), geometry_(geometry), writeProtected_(writeProtected) {}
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
      if (n <= 0) return false;  // an I/O error, or a sector past the end of the file
      buffer += n, offset += uint64_t(n), bytes -= size_t(n);
    }
    return true;
  }

  bool WriteAt(uint64_t offset, const uint8_t* buffer, size_t bytes) override {
    dirty_ = true;
    while (bytes > 0) {
      ssize_t n = pwrite(fd_, buffer, bytes, off_t(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer += n, offset += uint64_t(n), bytes -= size_t(n);
    }
    return true;
  }

  void Flush() override {
    if (dirty_) fsync(fd_);
    dirty_ = false;
  }

 private:
  int fd_;
  Geometry geometry_;
  bool writeProtected_;
  bool dirty_ = false;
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

std::variant<std::unique_ptr<DisketteMedium>, HostError> Finish(
    int fd, const std::string& path, const struct stat& st, bool protect,
    std::optional<Geometry> geometry) {
  auto size = SizeOf(fd, st);
  if (!geometry && size) geometry = GeometryForSize(*size);
  if (!geometry) {
    close(fd);
    return Error(kExitNoInput, path,
                 "size " + (size ? std::to_string(*size) : std::string("unknown")) +
                     " bytes " + kNoKnownFormat + " (give --geometry=C/H/S)");
  }
  return std::unique_ptr<DisketteMedium>(std::make_unique<FileMedium>(fd, *geometry, protect));
}

}  // namespace

std::variant<std::unique_ptr<DisketteMedium>, HostError> OpenImage(
    const std::string& path, bool readOnly, std::optional<Geometry> geometry) {
  struct stat st {};
  if (auto error = CheckKind(path, st)) return *error;
  bool protect = readOnly;
  int fd = protect ? -1 : open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && !protect && (errno == EACCES || errno == EROFS || errno == EPERM)) protect = true;
  if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(kExitNoInput, path, std::strerror(errno));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return Error(kExitBusy, path, "is in use by another tsvr");
  }
  return Finish(fd, path, st, protect, geometry);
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

}  // namespace tsvr
