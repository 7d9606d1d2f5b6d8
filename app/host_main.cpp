// SPDX-License-Identifier: MIT
// The host program: drives from image files and devices, the terminal, then a run.
#include "app/host_main.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/disinfector.h"
#include "app/start_up.h"
#include "media/sniff.h"
#include "platform/host_dos.h"
#include "platform/host_image.h"
#include "platform/host_keyboard.h"
#include "platform/open_diskette.h"

namespace tsvr {
namespace {

int Fail(int code, const std::string& line) {
  std::fprintf(stderr, "tsvr: %s\n", line.c_str());
  return code;
}

bool Exists(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0;
}

constexpr const char* kCureCopy = ": make a cured copy with tsvr-scan --cure-to DIR.";

// The kind of the image file at `path`, told by its first bytes as it was opened.
ImageKind KindOf(const std::string& path) {
  uint8_t head[kSniffBytes];
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ImageKind::Raw;
  const ssize_t n = read(fd, head, sizeof head);
  close(fd);
  return n > 0 ? SniffImage(head, size_t(n)).kind : ImageKind::Raw;
}

// Why no key can ever make the write-protected diskette at `path` writable in this run,
// or empty when one may (a raw file or a device, whose permissions or mount may change).
std::string NeverWritableReason(const std::string& path, bool readOnly) {
  if (readOnly) return "The image was opened with --read-only: nothing is written.";
  struct stat st {};
  // "ARCHIVE!MEMBER" names no file of its own.
  if (stat(path.c_str(), &st) != 0) return "An archive member is never written back" + std::string(kCureCopy);
  if (!S_ISREG(st.st_mode)) return "";
  switch (KindOf(path)) {
    case ImageKind::Raw: return "";
    case ImageKind::TeleDisk: return "A TeleDisk image is never written back" + std::string(kCureCopy);
    case ImageKind::Ewf: return "An EWF image is never written back" + std::string(kCureCopy);
    case ImageKind::Gzip:
    case ImageKind::Bzip2:
    case ImageKind::Xz: return "A compressed image is never written back" + std::string(kCureCopy);
    case ImageKind::ImageDisk:
    case ImageKind::CopyQM:
      return "The image or its directory could not be written when the run began: run it again once they can be.";
    default: return "An archive member is never written back" + std::string(kCureCopy);
  }
}

// A write-protected diskette that stays so whatever key is pressed, saying why.
class NeverWritableMedium : public DisketteMedium {
 public:
  NeverWritableMedium(std::unique_ptr<DisketteMedium> inner, std::string why)
      : inner_(std::move(inner)), why_(std::move(why)) {}
  const Geometry& geometry() const override { return inner_->geometry(); }
  bool writeProtected() const override { return inner_->writeProtected(); }
  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t n) override { return inner_->ReadAt(offset, buffer, n); }
  bool WriteAt(uint64_t offset, const uint8_t* buffer, size_t n) override {
    return inner_->WriteAt(offset, buffer, n);
  }
  void Flush() override { inner_->Flush(); }
  uint8_t FailureStatus() const override { return inner_->FailureStatus(); }
  SectorRead ReadSectors(uint64_t offset, uint8_t* buffer, size_t n) override {
    return inner_->ReadSectors(offset, buffer, n);
  }
  SectorRead WriteSectors(uint64_t offset, const uint8_t* buffer, size_t n) override {
    return inner_->WriteSectors(offset, buffer, n);
  }
  bool ReopenForWriting() override { return false; }
  std::string NeverWritableReason() const override { return why_; }

 private:
  std::unique_ptr<DisketteMedium> inner_;
  std::string why_;
};

// The diskette as opened, told why it stays write-protected where no key can help.
std::unique_ptr<DisketteMedium> WithReason(std::unique_ptr<DisketteMedium> medium,
                                           const std::string& path, bool readOnly) {
  if (!medium->writeProtected()) return medium;
  std::string why = NeverWritableReason(path, readOnly);
  if (why.empty()) return medium;
  return std::make_unique<NeverWritableMedium>(std::move(medium), std::move(why));
}

// Puts the images of one drive into it; without images, the machine's floppy device
// when it has one and it holds a diskette. An error names the first bad image.
std::optional<HostError> LoadDrive(DisketteDrives& drives, uint8_t drive,
                                   const std::vector<std::string>& images,
                                   const HostOptions& o, const char* device) {
  if (images.empty()) {
    if (Exists(device)) {
      auto opened = OpenImage(device, o.readOnly, o.geometry);
      if (auto* medium = std::get_if<std::unique_ptr<DisketteMedium>>(&opened))
        drives.AddDiskette(drive, WithReason(std::move(*medium), device, o.readOnly));
    }
    return std::nullopt;
  }
  for (const std::string& path : images) {
    auto opened = OpenDiskette(path, o.readOnly, o.geometry);
    if (auto* error = std::get_if<HostError>(&opened)) return *error;
    drives.AddDiskette(drive, WithReason(std::move(std::get<std::unique_ptr<DisketteMedium>>(opened)), path,
                                         o.readOnly));
  }
  return std::nullopt;
}

// The same image file or device named twice, also through a link: its second opening
// would find it held by the first. The line names both.
std::optional<std::string> SameImageTwice(const HostOptions& o) {
  std::vector<std::pair<std::string, std::pair<dev_t, ino_t>>> seen;
  for (const std::vector<std::string>* images : {&o.driveA, &o.driveB}) {
    for (const std::string& path : *images) {
      struct stat st {};
      if (stat(path.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))) continue;
      const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
      for (const auto& [other, otherId] : seen)
        if (otherId == id) return other + " and " + path + ": the same image given twice";
      seen.emplace_back(path, id);
    }
  }
  return std::nullopt;
}

}  // namespace

int HostMain(int argc, char** argv) {
  ParsedCommandLine parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) return Fail(kExitUsage, parsed.error + " (see tsvr --help)");
  const HostOptions& o = parsed.options;
  if (o.help) return std::fputs(kUsageText, stdout), kExitDone;
  if (o.version) return std::printf("tsvr (%s)\n", std::string(kProductLine).c_str()), kExitDone;
  if (auto twice = SameImageTwice(o)) return Fail(kExitUsage, *twice);
  static DisketteDrives drives;
  for (auto [drive, images, device] : {std::tuple{uint8_t(0), &o.driveA, "/dev/fd0"},
                                       std::tuple{uint8_t(1), &o.driveB, "/dev/fd1"}})
    if (auto error = LoadDrive(drives, drive, *images, o, device))
      return Fail(error->exitCode, error->message);
  static HostConsole console(stdout, UseColor(o.color, stdout));
  static HostKeyboard keyboard;
  static HostDos dos(drives, [] { console.ResetAttributes(); });
  static Disinfector disinfector(Machine{drives, dos, console, keyboard, &drives});
  disinfector.Start(o.commandTail);
}

}  // namespace tsvr
