// SPDX-License-Identifier: MIT
// The host program: drives from image files and devices, the terminal, then a run.
#include "app/host_main.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/disinfector.h"
#include "app/start_up.h"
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

// Puts the images of one drive into it; without images, the machine's floppy device
// when it has one and it holds a diskette. An error names the first bad image.
std::optional<HostError> LoadDrive(DisketteDrives& drives, uint8_t drive,
                                   const std::vector<std::string>& images,
                                   const HostOptions& o, const char* device) {
  if (images.empty()) {
    if (Exists(device)) {
      auto opened = OpenImage(device, o.readOnly, o.geometry);
      if (auto* medium = std::get_if<std::unique_ptr<DisketteMedium>>(&opened))
        drives.AddDiskette(drive, std::move(*medium));
    }
    return std::nullopt;
  }
  for (const std::string& path : images) {
    auto opened = OpenDiskette(path, o.readOnly, o.geometry);
    if (auto* error = std::get_if<HostError>(&opened)) return *error;
    drives.AddDiskette(drive, std::move(std::get<std::unique_ptr<DisketteMedium>>(opened)));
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
