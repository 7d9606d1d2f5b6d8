// SPDX-License-Identifier: MIT
// What a boot of a guarded diskette showed, how it ended and what it wrote.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/boot/pc_harness.h"

namespace tsvr::test {

// The screens a person can see, each known by one of its lines.
enum Shown : unsigned {
  kTitle, kLoaderError, kSuspect, kUnreadable, kHardDiskFail,
  kCircular, kInfected, kDisinfected, kDisinfectFail, kShownCount
};
using ShownSet = unsigned;  // one bit per Shown

constexpr ShownSet Screens(std::initializer_list<Shown> screens) {
  ShownSet set = 0;
  for (Shown s : screens) set |= 1u << s;
  return set;
}
ShownSet Visible(const PcHarness& pc);
// What stays visible when `screen` is drawn over `on`: its box hides the screens below it.
ShownSet Draw(ShownSet on, Shown screen);
std::string ScreenNames(ShownSet set);

// The only ways a boot may leave; anything else (a hang, an unknown BIOS call, a jump to
// 7C00h with other bytes there, a question nobody can answer) is None.
enum class Exit { SavedOriginal, HardDisk, Bootstrap, Restart, None };
const char* ExitName(Exit exit);

// A sector of a drive.
struct Target {
  uint8_t drive = 0;
  uint32_t lba = 0;
  auto operator<=>(const Target&) const = default;
};
std::string TargetName(Target t);

// Every drive's sectors, to compare what a boot left with what it found.
using Disks = std::map<uint8_t, DiskImage>;
Disks SnapshotDisks(PcHarness& pc);

// Judges each write as it is asked for: the guard file's first sector only on a first
// start, with what was learnt; the diskette's boot sector only right after Y at
// InfectedScreen, with the loader copy; a partition sector only right after Y at
// CircularScreen, the sector last read from that drive with one type byte 05h -> 00h.
class WriteAudit {
 public:
  explicit WriteAudit(uint32_t guardStart) : guardStart_(guardStart) {}
  void Observe(PcHarness& pc, const Transfer& request);
  const std::vector<std::string>& Breaches() const { return breaches_; }

 private:
  std::string Judge(PcHarness& pc, const Transfer& t);
  std::string JudgeWriteBack(PcHarness& pc, const Transfer& t);
  std::string JudgeCure(PcHarness& pc, const Transfer& t);
  std::string JudgePartition(PcHarness& pc, const Transfer& t);

  uint32_t guardStart_;
  std::map<uint8_t, Transfer> lastRead_;
  std::vector<std::string> breaches_;
};

// A boot from the installed loader, watched call by call.
struct WatchedBoot {
  Stop stop = Stop::Failed;
  Exit exit = Exit::None;
  ShownSet shown = 0;                  // on the screen at the end
  ShownSet shownAtLastKey = 0;         // on the screen when a key was last awaited
  size_t loaderCalls = 0;              // disk calls made before the guard got control
  std::vector<Transfer> calls;
  std::vector<ShownSet> shownAt;       // on the screen when each call was made
  std::vector<std::pair<size_t, Target>> written;  // successful writes, by call index
  std::vector<std::string> breaches;   // writes not agreed to, sectors changed unasked
  bool disketteTableRestored = false;  // INT 1Eh at the BIOS's own table again
  uint64_t instructions = 0;
};

// Presses the next key for a program that waits for one; false leaves it waiting.
using Answer = std::function<bool(PcHarness& pc)>;
// Keys in turn, then ENTER for every "press any key", at most four times.
Answer Script(std::string keys);

// Boots the loader copy of the guard file at `guardStart` (a virus in the boot sector
// ends by running it too), asking `decide` before each disk call (see DiskFault).
WatchedBoot WatchBoot(PcHarness& pc, uint32_t guardStart, const Answer& answer,
                      const DiskFault& decide = {});

}  // namespace tsvr::test
