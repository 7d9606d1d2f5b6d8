// SPDX-License-Identifier: MIT
// Boots a raw diskette image on the Bochs PC with its own BIOS, headless, as a script
// of stops in emulated time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsvr::test {

// One Bochs run. Bochs keeps emulated time apart from real time (clock sync=none), so a
// stop at tick N sees the same machine state on every run and every host. At each stop
// the text screen is read through Bochs's debugger, and a key can be put into the
// BIOS's keyboard buffer as if it had been typed. The text display needs a terminal,
// so Bochs runs on a pseudo-terminal whose output is drained and thrown away. Every
// run is bounded by a wall-clock limit and ends Bochs.
class BochsPc {
 public:
  struct Options {
    std::string hardDisk;  // raw image as the one IDE disk, ata0-master; empty: none
    int cylinders = 20, heads = 16, sectors = 63;  // its geometry: the image size must match
    int megs = 4;  // memory; what a boot loader wants
  };
  // Runs the machine up to `tick` (emulated instructions), then reads the screen, then
  // writes `mark` over the start of the screen's last row (a text that only a screen
  // drawn afresh takes away), then types `key` (scan code high, character low; 0: none).
  struct Stop {
    uint64_t tick;
    uint16_t key = 0;
    std::string mark = "";
  };

  // Whether Bochs, its BIOS, its VGA BIOS and its text display can run here; when not,
  // why (for GTEST_SKIP).
  static bool Available(std::string* why);

  BochsPc(std::string floppy, Options options);
  ~BochsPc();
  BochsPc(const BochsPc&) = delete;
  BochsPc& operator=(const BochsPc&) = delete;

  // Boots the floppy and goes through the stops; the 25 rows of 80 characters seen at
  // each stop in *screens. False with the reason (and Bochs's log) in *error. The
  // images are complete when it returns.
  bool Run(const std::vector<Stop>& stops, std::vector<std::vector<std::string>>* screens,
           std::string* error);

 private:
  std::string floppy_;
  Options options_;
  std::string dir_;
};

// Whether one of the rows holds `text`.
bool ScreenShows(const std::vector<std::string>& rows, const std::string& text);
std::string ScreenText(const std::vector<std::string>& rows);

}  // namespace tsvr::test
