// SPDX-License-Identifier: MIT
// The loader and the resident guard with each disk call failing in turn, and with a
// hard disk that is absent or not ready: every boot still ends in a designed way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "guard/boot/boot_images.h"
#include "tests/boot/boot_outcome.h"
#include "tests/boot/guard_fixture.h"
#include "tests/boot/partition_records.h"

namespace tsvr::test {
namespace {

using namespace boot_layout;

const uint32_t kStart = static_cast<uint32_t>(FirstDataSector(kFormat1440));
const uint32_t kStart360 = static_cast<uint32_t>(FirstDataSector(kFormat360));
constexpr uint32_t kSecondRecord = 2 * 17;  // cylinder 0, head 2, sector 1 of 20/4/17

// A bootable primary partition and an extended one on head 2 of cylinder 0, whose record
// holds a logical drive and a link further out, or (circular) back to the record itself.
DiskImage PathHardDisk(bool circular) {
  DiskImage hd = GuardTest::HardDisk();
  auto mbr = hd.Sector(0);
  mbr[0] = 0xFA;  // some code, so that its boot is told apart
  PutEntry(mbr, 0, {0x80, 1, ChsCx(0, 1), 0x06});
  PutEntry(mbr, 1, {0x00, 2, ChsCx(0, 1), kExtendedType});
  auto record = hd.Sector(kSecondRecord);
  PutEntry(record, 0, {0x00, 3, ChsCx(0, 1), 0x06});
  PutEntry(record, 1, {0x00, static_cast<uint8_t>(circular ? 2 : 0), ChsCx(circular ? 0 : 1, 1),
                       kExtendedType});
  Sign(record);
  return hd;
}

const DiskImage& LearntDiskette() {
  static const DiskImage learnt = GuardTest::AfterFirstStart();
  return learnt;
}

// A way through the guard that makes disk calls, and how it ends without faults.
struct Path {
  const char* name;
  bool learnt;    // the diskette after a first start on this PC
  bool infected;  // its boot code changed
  bool circular;  // the hard disk's second record points to itself
  const char* keys;
  Exit exit;
  ShownSet shown;
  std::vector<Target> writes;
  const DisketteFormat* format = &kFormat1440;
  // A controller that still has the absent drive 81h selected from start-up, so that
  // the ready test fails for 80h until it was reset or read; and the hard disks the
  // BIOS data area counts (-1: the one attached).
  bool oneDiskController = false;
  int listed = -1;
};
void PrintTo(const Path& p, std::ostream* os) { *os << p.name; }

const Path kPaths[] = {
    {"FirstStart", false, false, false, "", Exit::SavedOriginal, Screens({kTitle}),
     {{0x00, kStart}}},
    {"LaterStart", true, false, false, "", Exit::SavedOriginal, Screens({kTitle}), {}},
    {"CircularYes", false, false, true, "y", Exit::SavedOriginal, Screens({kTitle, kCircular}),
     {{0x00, kStart}, {0x80, kSecondRecord}}},
    {"InfectedYes", true, true, false, "y", Exit::Restart, Screens({kTitle, kDisinfected}),
     {{0x00, 0}}},
    {"SuspectEsc", false, true, false, "\x1b", Exit::HardDisk, Screens({kTitle, kSuspect}), {}},
    // Nine sectors per track: the loader's reads and the write-back find the file there too.
    {"FirstStart360", false, false, false, "", Exit::SavedOriginal, Screens({kTitle}),
     {{0x00, kStart360}}, &kFormat360},
    {"CircularYesOneDisk", false, false, true, "y", Exit::SavedOriginal,
     Screens({kTitle, kCircular}), {{0x00, kStart}, {0x80, kSecondRecord}}, &kFormat1440, true},
    // Not counted either: the reset is what lets the ready test see the drive.
    {"CircularYesOneDiskUncounted", false, false, true, "y", Exit::SavedOriginal,
     Screens({kTitle, kCircular}), {{0x00, kStart}, {0x80, kSecondRecord}}, &kFormat1440, true,
     0},
};

const Path& PathNamed(std::string_view name) {
  return *std::ranges::find_if(kPaths, [&](const Path& p) { return p.name == name; });
}

void SetUpPc(PcHarness& pc, const Path& p, bool hardDisk = true) {
  pc.SetDiskette(p.learnt ? LearntDiskette() : GuardedDiskette(*p.format));
  if (p.infected) pc.Drive(0).Sector(0)[300] ^= 0x5A;
  if (hardDisk) pc.SetHardDisk(0x80, PathHardDisk(p.circular));
  if (p.oneDiskController) pc.SetSelectedAtStart(0x81);
  if (p.listed >= 0) pc.SetListedHardDisks(static_cast<uint8_t>(p.listed));
}

// `listed`: the hard disks the BIOS data area counts, when not the ones attached.
WatchedBoot BootPath(const Path& p, const DiskFault& decide, bool hardDisk = true,
                     int listed = -1) {
  PcHarness pc;
  SetUpPc(pc, p, hardDisk);
  if (listed >= 0) pc.SetListedHardDisks(static_cast<uint8_t>(listed));
  const auto start = static_cast<uint32_t>(FirstDataSector(*p.format));
  return WatchBoot(pc, start, Script(p.keys), decide);
}

std::string Join(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

std::string TargetNames(const std::vector<Target>& targets) {
  std::string names;
  for (Target t : targets) names += TargetName(t) + "; ";
  return names;
}

void ExpectEnding(const WatchedBoot& b, Exit exit, ShownSet shown,
                  const std::vector<Target>& writes) {
  EXPECT_STREQ(ExitName(b.exit), ExitName(exit)) << "stopped at " << StopName(b.stop);
  EXPECT_EQ(ScreenNames(b.shown), ScreenNames(shown));
  std::vector<Target> written;
  for (const auto& w : b.written) written.push_back(w.second);
  EXPECT_EQ(TargetNames(written), TargetNames(writes));
  EXPECT_TRUE(b.breaches.empty()) << Join(b.breaches);
  // A restart resets the vectors anyway; every other way out leaves the BIOS's table.
  if (exit != Exit::Restart) {
    EXPECT_TRUE(b.disketteTableRestored);
  }
  // Before a restart the person gets to read why, until a key is pressed.
  if (exit == Exit::Restart || exit == Exit::Bootstrap) {
    EXPECT_EQ(ScreenNames(b.shownAtLastKey), ScreenNames(shown)) << "on the screen at the last key";
  }
}

// --- The fault matrix ------------------------------------------------------------------

// What a call is for, how often the program tries it, and what giving up on it does.
enum class Effect { None, EndsWalk, LoaderError, Restart };
struct Role {
  const char* name;
  int attempts;
  Effect effect;
  Shown screen;  // shown when it gives up (LoaderError, Restart)
};
constexpr int kTries = static_cast<int>(kDiskAttempts);
constexpr Role kLoaderReset{"the loader's diskette reset", kTries, Effect::None, kTitle};
constexpr Role kLoaderRead{"a read of the loader", kTries, Effect::LoaderError, kLoaderError};
constexpr Role kGuardReset{"the guard's diskette reset", 1, Effect::None, kTitle};
constexpr Role kHardDiskReset{"a hard disk's reset", 1, Effect::None, kTitle};
// On the one-disk controller with a drive the BIOS did not count, the reset is what
// selects it for the second ready test.
constexpr Role kSelectingReset{"a hard disk's reset before its second ready test", 1,
                               Effect::EndsWalk, kTitle};
// A first ready test that fails is followed by a reset and a second test.
constexpr Role kFirstReady{"a hard disk's first ready test", 1, Effect::None, kTitle};
constexpr Role kBootRead{"the read of the diskette's boot sector", kTries, Effect::Restart,
                         kUnreadable};
constexpr Role kWriteBack{"the write-back of the guard file's first sector", kTries,
                          Effect::None, kTitle};
constexpr Role kCure{"the disinfecting write", 1, Effect::Restart, kDisinfectFail};
constexpr Role kReady{"a hard disk's second ready test", 1, Effect::EndsWalk, kTitle};
constexpr Role kRecordRead{"a read of a partition record", 1, Effect::EndsWalk, kTitle};
constexpr Role kRecordWrite{"the write of a partition record", 1, Effect::None, kTitle};
constexpr Role kHardDiskBoot{"the read of the hard disk's boot sector", 1, Effect::Restart,
                             kHardDiskFail};

Role RoleOf(const WatchedBoot& base, size_t index, const Path* path = nullptr) {
  const Transfer& t = base.calls[index];
  if (index < base.loaderCalls) return t.function == 0x00 ? kLoaderReset : kLoaderRead;
  const bool selects = path && path->oneDiskController && path->listed == 0 && t.drive == 0x80;
  switch (t.function) {
    case 0x00:
      if (t.drive < 0x80) return kGuardReset;
      return selects ? kSelectingReset : kHardDiskReset;
    case 0x10:
      return index > 0 && base.calls[index - 1].function == 0x00 &&
                     base.calls[index - 1].drive == t.drive
                 ? kReady
                 : kFirstReady;
    case 0x02:
      if (t.drive == 0x00) return kBootRead;
      return t.buffer == kMemBootSector ? kHardDiskBoot : kRecordRead;
    case 0x03:
      if (t.drive >= 0x80) return kRecordWrite;
      return t.lba == 0 ? kCure : kWriteBack;
  }
  ADD_FAILURE() << "a disk call of function " << int{t.function} << " nobody expected";
  return kGuardReset;
}

// The index-th call fails with `status`; with everyAttempt each retry right after it too.
struct Fault {
  size_t index;
  uint8_t status;
  bool everyAttempt;
};

bool SameRequest(const Transfer& a, const Transfer& b) {
  return a.function == b.function && a.drive == b.drive && a.cylinder == b.cylinder &&
         a.head == b.head && a.sector == b.sector && a.buffer == b.buffer;
}

DiskFault Inject(Fault f) {
  return [f, last = Transfer{}, lastIndex = size_t{0}](const Transfer& t, size_t i) mutable {
    const bool retry = f.everyAttempt && i > f.index && i == lastIndex + 1 && SameRequest(t, last);
    if (i != f.index && !retry) return kDiskOk;
    last = t;
    lastIndex = i;
    return f.status;
  };
}

// Each call of the fault-free boot fails in turn: reads with a bad CRC, writes with a bad
// CRC or write protection, the rest as a drive that does not answer; once, and where
// the program retries, on every attempt.
std::vector<Fault> FaultsOf(const WatchedBoot& base) {
  std::vector<Fault> faults;
  for (size_t i = 0; i < base.calls.size(); ++i) {
    std::vector<uint8_t> statuses = {kDiskTimeout};
    if (base.calls[i].function == 0x02) statuses = {kDiskBadCrc};
    if (base.calls[i].function == 0x03) statuses = {kDiskBadCrc, kDiskWriteProtected};
    if (base.calls[i].function == 0x10) statuses = {kDiskNotReady};
    for (uint8_t status : statuses) {
      faults.push_back({i, status, false});
      if (RoleOf(base, i).attempts > 1) faults.push_back({i, status, true});
    }
  }
  return faults;
}

struct Ending {
  Exit exit;
  ShownSet shown;
  std::vector<Target> writes;
  int attempts;  // calls of the failed request in a row
};

// The boot without the fault, changed by what giving up on that call does: the writes
// after it are lost when the boot takes another way, the screen of that way is drawn.
Ending Expect(const WatchedBoot& base, const Fault& f, const Role& role) {
  const bool givesUp = f.everyAttempt || role.attempts == 1;
  Ending e{base.exit, base.shown, {}, f.everyAttempt ? role.attempts : std::min(2, role.attempts)};
  for (const auto& [i, target] : base.written) {
    const bool lost = givesUp && (i == f.index || (role.effect != Effect::None && i > f.index));
    if (!lost) e.writes.push_back(target);
  }
  if (!givesUp || role.effect == Effect::None) return e;
  const ShownSet before = base.shownAt[f.index];
  e.shown = role.effect == Effect::EndsWalk ? before : Draw(before, role.screen);
  if (role.effect == Effect::LoaderError) e.exit = Exit::Bootstrap;
  if (role.effect == Effect::Restart) e.exit = Exit::Restart;
  return e;
}

int AttemptsInARow(const WatchedBoot& run, size_t index) {
  int n = 0;
  while (index + static_cast<size_t>(n) < run.calls.size() &&
         SameRequest(run.calls[index + static_cast<size_t>(n)], run.calls[index])) {
    ++n;
  }
  return n;
}

std::string Describe(const Fault& f, const Role& role, const Transfer& t) {
  char text[160];
  std::snprintf(text, sizeof text,
                "call %zu, %s (AH=%02Xh drive %02Xh CHS %d/%d/%d), fails with %02Xh %s", f.index,
                role.name, t.function, t.drive, t.cylinder, t.head, t.sector, f.status,
                f.everyAttempt ? "on every attempt" : "once");
  return text;
}

class FaultMatrix : public ::testing::TestWithParam<Path> {};

TEST_P(FaultMatrix, EveryDiskCallFailingInTurnEndsInADesignedWayOut) {
  const Path& p = GetParam();
  const WatchedBoot base = BootPath(p, {});
  {
    SCOPED_TRACE("without a fault");
    ExpectEnding(base, p.exit, p.shown, p.writes);
  }
  ASSERT_FALSE(HasFailure());
  for (const Fault& f : FaultsOf(base)) {
    const Role role = RoleOf(base, f.index, &p);
    SCOPED_TRACE(Describe(f, role, base.calls[f.index]));
    const WatchedBoot run = BootPath(p, Inject(f));
    ASSERT_GT(run.calls.size(), f.index);
    ASSERT_TRUE(SameRequest(run.calls[f.index], base.calls[f.index]));
    const Ending e = Expect(base, f, role);
    ExpectEnding(run, e.exit, e.shown, e.writes);
    EXPECT_EQ(AttemptsInARow(run, f.index), e.attempts);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, FaultMatrix, ::testing::ValuesIn(kPaths),
                         [](const auto& c) { return std::string(c.param.name); });

// --- A hard disk that is absent or not ready --------------------------------------------

struct HardDiskTrouble {
  const char* name;
  bool present;
  uint8_t readyStatus;  // of function 10h for drive 80h
  uint8_t readStatus;   // of every read of drive 80h
  Exit afterEsc;        // ESC at SuspectScreen
  bool listed = true;   // counted by the BIOS at start-up, so read without a ready test
};
void PrintTo(const HardDiskTrouble& h, std::ostream* os) { *os << h.name; }

DiskFault Trouble(const HardDiskTrouble& h) {
  return [h](const Transfer& t, size_t) {
    if (t.drive != 0x80) return kDiskOk;
    if (t.function == 0x10) return h.readyStatus;
    return t.function == 0x02 ? h.readStatus : kDiskOk;
  };
}

class HardDiskTroubles : public ::testing::TestWithParam<HardDiskTrouble> {};

// The disk holds a circular partition: a check that got to it would stop at its question.
TEST_P(HardDiskTroubles, NormalStartStillBootsTheSavedOriginal) {
  const HardDiskTrouble& h = GetParam();
  Path p = PathNamed("FirstStart");
  p.circular = true;
  const WatchedBoot b = BootPath(p, Trouble(h), h.present, h.listed ? -1 : 0);
  ExpectEnding(b, Exit::SavedOriginal, Screens({kTitle}), {{0x00, kStart}});
}

TEST_P(HardDiskTroubles, EscAtTheSuspectScreenBootsOnlyAReadableHardDisk) {
  const HardDiskTrouble& h = GetParam();
  const WatchedBoot b = BootPath(PathNamed("SuspectEsc"), Trouble(h), h.present, h.listed ? -1 : 0);
  const bool fails = h.afterEsc == Exit::Restart;
  ExpectEnding(b, h.afterEsc, Screens({kTitle, kSuspect}) | (fails ? Screens({kHardDiskFail}) : 0),
               {});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HardDiskTroubles,
    ::testing::Values(HardDiskTrouble{"Absent", false, kDiskOk, kDiskOk, Exit::Restart},
                      // A drive the BIOS did not count is tested before it is read.
                      HardDiskTrouble{"UnlistedReadyTestFails", true, kDiskNotReady, kDiskOk,
                                      Exit::HardDisk, false},
                      HardDiskTrouble{"NotReady", true, kDiskOk, kDiskNotReady, Exit::Restart},
                      HardDiskTrouble{"TimesOut", true, kDiskOk, kDiskTimeout, Exit::Restart}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace tsvr::test
