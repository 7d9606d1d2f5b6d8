// SPDX-License-Identifier: MIT
// Boots a raw diskette image on QEMU's PC with its own BIOS, headless, driven over QMP.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tsvr::test {

// One QEMU run. Start() launches qemu-system-i386 on the image (written in place, as a
// PC writes a diskette) with QMP on a unix socket in a fresh temporary directory; the
// screen is read from the text buffer at B8000h. QEMU is always ended by the destructor,
// and every wait is bounded.
class QemuPc {
 public:
  struct Options {
    int memoryMb = 1;          // 1 gives 639 KB of base memory (SeaBIOS keeps 1 KB)
    std::string driveType;     // "144", "288", "120"... empty: QEMU picks by image size
    std::string hardDisk;      // a raw image as the one IDE disk (primary master); empty: none
  };

  // Whether QEMU can run here; when not, why (for GTEST_SKIP).
  static bool Available(std::string* why);

  explicit QemuPc(std::string image) : QemuPc(std::move(image), Options{}) {}
  QemuPc(std::string image, Options options);
  ~QemuPc();
  QemuPc(const QemuPc&) = delete;
  QemuPc& operator=(const QemuPc&) = delete;

  // Launches QEMU and opens QMP; false with the reason in *error.
  bool Start(std::string* error);
  // The 25 rows of 80 characters on the screen now; empty when QMP failed.
  std::vector<std::string> Screen();
  // Polls the screen until a row holds `text`; false when the limit passed.
  bool WaitForText(const std::string& text, std::chrono::milliseconds limit);
  // Presses and releases one key, named by its QEMU qcode ("y", "ret", "esc", "spc").
  bool SendKey(const std::string& qcode);
  // Asks QEMU to quit and waits for it (then kills it); the image is complete after.
  void Stop();
  // The last screen read, for failure messages; and QEMU's own output.
  std::string LastScreen() const;
  std::string Log() const;

 private:
  bool Connect(std::chrono::milliseconds limit);
  bool Command(const std::string& json, std::string* reply);
  bool ReadLine(std::string* line, std::chrono::milliseconds limit);

  std::string image_;
  Options options_;
  std::string dir_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string pending_;
  std::vector<std::string> lastScreen_;
};

}  // namespace tsvr::test
