// SPDX-License-Identifier: MIT
// Watching a boot: the screens on display, the hand-over, and every write judged.
#include "tests/boot/boot_outcome.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "guard/boot/boot_images.h"
#include "tests/boot/partition_records.h"

namespace tsvr::test {
namespace {

using namespace boot_layout;

// Longer than any start takes, short enough that a hang fails at once.
constexpr uint64_t kHangLimit = 5'000'000;

// A screen is recognised by one line of its text at a fixed place. The box rows tell which other
// screens lose their line when this one is drawn over them.
struct ScreenMark {
  const char* name;
  int row, column;
  const char* text;
  int top, bottom;  // the rows its box (or the loader's two lines) covers
};
// The order must match the values of Shown: Draw indexes this table with one, and Visible uses an
// entry's index as its bit number.
constexpr ScreenMark kMarks[kShownCount] = {
    {"TitleScreen", 2, 18, "                 Tessivar", 1, 5},
    {"loader error", 0, 0, "Error reading Tessivar driver.", 0, 1},
    {"SuspectScreen", 8, 18, "       Warning!  This diskette may be", 7, 22},
    {"UnreadableScreen", 8, 18, "    Unable to read this diskette`s boot", 7, 11},
    {"HardDiskFailScreen", 17, 18, "             HDD boot failed!", 16, 19},
    {"CircularScreen", 11, 18, "   Circular extended partition found on HDD", 9, 15},
    {"InfectedScreen", 11, 18, "   This diskette is infected by a boot", 9, 15},
    {"DisinfectedScreen", 10, 18, "   Disinfection was successful. The hard ", 9, 15},
    {"DisinfectFailScreen", 10, 18, "   Disinfection failed! This diskette is ", 9, 15},
};

std::vector<uint8_t> Bytes(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

// Sectors count from 1, heads and cylinders from 0: on a 20/4/17 disk the last place is cylinder
// 19, head 3, sector 17. The drive is checked first because its image is needed for the limits.
bool OnDisk(PcHarness& pc, const Transfer& t) {
  if (!pc.HasDrive(t.drive)) return false;
  const DiskImage& d = pc.Drive(t.drive);
  return t.sector >= 1 && t.sector <= d.sectors && t.head < d.heads && t.cylinder < d.cylinders;
}

// Function and buffer are left out on purpose, so that a write can be matched with the read that
// came before it.
bool SameChs(const Transfer& a, const Transfer& b) {
  return a.drive == b.drive && a.cylinder == b.cylinder && a.head == b.head &&
         a.sector == b.sector;
}

// The answer just given: Y in either case, as the guard folds it.
bool AnsweredYes(const PcHarness& pc) {
  // The cast keeps the low byte, and clearing bit 5 turns 'y' (79h) into 'Y' (59h).
  return (static_cast<uint8_t>(pc.LastKey()) & 0xDF) == 'Y';
}

bool Has(ShownSet set, Shown s) { return (set >> s & 1u) != 0; }

// Tells which boot sector was handed control by comparing the 512 bytes in memory with the
// candidates on disk. The saved original is taken from `before`, so a boot that altered that
// sector cannot match its own alteration.
Exit BootSectorExit(PcHarness& pc, uint32_t guardStart, const Disks& before) {
  const auto& r = pc.AtStop();
  // The same address can be written as other segment and offset pairs, but only segment 0 is
  // accepted here.
  if (r.cs != 0 || r.ip != kMemBootSector) return Exit::None;
  const auto sector = pc.Peek(kMemBootSector, 512);
  if (sector == Bytes(before.at(0).Sector(guardStart + kGuardSavedBootSector))) {
    // The diskette's sector must get all of DX as zero, while for the hard disk below only DL is
    // compared with 80h.
    return r.dx == 0 ? Exit::SavedOriginal : Exit::None;
  }
  // A record without the 55h AAh signature is no designed exit, even when it equals the disk's
  // first sector.
  const bool signedRecord = sector[510] == 0x55 && sector[511] == 0xAA;
  if (pc.HasDrive(0x80) && signedRecord && sector == Bytes(pc.Drive(0x80).Sector(0))) {
    return (r.dx & 0xFF) == 0x80 ? Exit::HardDisk : Exit::None;
  }
  return Exit::None;
}

Exit ExitOf(PcHarness& pc, Stop stop, uint32_t guardStart, const Disks& before) {
  switch (stop) {
    case Stop::Bootstrap: return Exit::Bootstrap;
    case Stop::Reset: return Exit::Restart;
    case Stop::BootSector: return BootSectorExit(pc, guardStart, before);
    // A boot still waiting for a key when the answers run out ends up here too.
    default: return Exit::None;
  }
}

// Each write keeps its index in `calls`, so that a test can tell the writes before a failing call
// from those after it.
std::vector<std::pair<size_t, Target>> SuccessfulWrites(const std::vector<Transfer>& calls) {
  std::vector<std::pair<size_t, Target>> writes;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Transfer& t = calls[i];
    if (t.function == 0x03 && t.status == kDiskOk) writes.push_back({i, {t.drive, t.lba}});
  }
  return writes;
}

// Sectors that differ from what the boot found and that no successful write explains.
std::vector<std::string> UnexplainedChanges(PcHarness& pc, const Disks& before,
                                            const std::vector<std::pair<size_t, Target>>& written) {
  std::vector<std::string> found;
  for (const auto& [drive, image] : before) {
    const DiskImage& now = pc.Drive(drive);
    for (uint32_t lba = 0; lba * 512u < image.bytes.size(); ++lba) {
      if (std::memcmp(now.Sector(lba).data(), image.Sector(lba).data(), 512) == 0) continue;
      const Target t{drive, lba};
      // Only the place is compared here; what was written there is judged by WriteAudit at the
      // time of the call.
      bool explained = false;
      for (const auto& w : written) explained = explained || w.second == t;
      if (!explained) found.push_back(TargetName(t) + " changed without a write");
    }
  }
  return found;
}

}  // namespace

// Several bits can be set at once, since boxes on different rows stay on display together.
ShownSet Visible(const PcHarness& pc) {
  ShownSet set = 0;
  for (unsigned s = 0; s < kShownCount; ++s) {
    const ScreenMark& m = kMarks[s];
    const int length = static_cast<int>(std::strlen(m.text));
    if (pc.Text(m.row, m.column, length) == m.text) set |= 1u << s;
  }
  return set;
}

// Predicts what Visible would return after `screen` is drawn. A screen is lost when its text row
// falls inside the new box: CircularScreen covers rows 9 to 15, so InfectedScreen (row 11) goes,
// while SuspectScreen (row 8) and TitleScreen (row 2) stay.
ShownSet Draw(ShownSet on, Shown screen) {
  for (unsigned s = 0; s < kShownCount; ++s) {
    if (kMarks[s].row >= kMarks[screen].top && kMarks[s].row <= kMarks[screen].bottom) {
      on &= ~(1u << s);
    }
  }
  return on | 1u << screen;
}

std::string ScreenNames(ShownSet set) {
  std::string names;
  for (unsigned s = 0; s < kShownCount; ++s) {
    if (set >> s & 1u) names += std::string(names.empty() ? "" : " + ") + kMarks[s].name;
  }
  return names.empty() ? "nothing" : names;
}

const char* ExitName(Exit exit) {
  switch (exit) {
    case Exit::SavedOriginal: return "the saved original boot sector";
    case Exit::HardDisk: return "the hard disk's boot sector";
    case Exit::Bootstrap: return "INT 19h";
    case Exit::Restart: return "FFFF:0000h";
    case Exit::None: return "no designed exit";
  }
  return "?";
}

std::string TargetName(Target t) {
  char text[40];
  std::snprintf(text, sizeof text, "drive %02Xh sector %u", t.drive, t.lba);
  return text;
}

// Has to be taken before the machine runs, because the exit and the changed sectors are later
// judged against it.
Disks SnapshotDisks(PcHarness& pc) {
  Disks disks;
  for (uint8_t drive : {uint8_t{0x00}, uint8_t{0x80}, uint8_t{0x81}}) {
    if (pc.HasDrive(drive)) disks.emplace(drive, pc.Drive(drive));
  }
  return disks;
}

// --- WriteAudit -------------------------------------------------------------------------

void WriteAudit::Observe(PcHarness& pc, const Transfer& request) {
  if (request.function == 0x02) lastRead_[request.drive] = request;
  if (request.function != 0x03) return;
  if (std::string why = Judge(pc, request); !why.empty()) {
    char where[48];
    std::snprintf(where, sizeof where, "write to drive %02Xh CHS %d/%d/%d: ", request.drive,
                  request.cylinder, request.head, request.sector);
    breaches_.push_back(where + why);
  }
}

// An empty string means the write is allowed; otherwise the result is the reason for the breach.
// The disk bounds are checked before the sector number is used to choose a rule.
std::string WriteAudit::Judge(PcHarness& pc, const Transfer& t) {
  if (t.drive >= 0x80) return JudgePartition(pc, t);
  if (t.drive != 0x00 || !OnDisk(pc, t)) return "a drive or sector the guard never writes";
  if (t.lba == 0) return JudgeCure(pc, t);
  if (t.lba == guardStart_) return JudgeWriteBack(pc, t);
  if (t.lba == guardStart_ + kGuardLoaderCopySector) return "the loader copy";
  if (t.lba == guardStart_ + kGuardSavedBootSector) return "the saved original boot sector";
  return "a sector the guard never writes";
}

// Builds the one sector allowed from the one on the diskette: first-run flag cleared, INT 13h
// vector and the first bytes of its handler filled in. Any other difference is a breach.
std::string WriteAudit::JudgeWriteBack(PcHarness& pc, const Transfer& t) {
  auto disk = pc.Drive(0).Sector(guardStart_);
  if (disk[kResidentFirstRun] != 1) return "the first sector written back on a later start";
  if ((Visible(pc) & Screens({kSuspect, kInfected})) != 0) return "learnt on a suspicious start";
  std::vector<uint8_t> expected = Bytes(disk);
  expected[kResidentFirstRun] = 0;
  const auto vector = pc.Peek(0x13 * 4, 4);
  std::ranges::copy(vector, expected.begin() + kResidentSavedDiskEntry);
  // The vector holds the offset first, then the segment: F000:1234h gives F0000h + 1234h = F1234h.
  const uint32_t entry = (vector[2] | vector[3] << 8) * 16u + (vector[0] | vector[1] << 8);
  const auto entryBytes = pc.Peek(entry, kResidentSavedEntrySize);
  std::ranges::copy(entryBytes, expected.begin() + kResidentSavedEntryBytes);
  if (pc.Peek(t.buffer, 512) != expected) return "the first sector with bytes not learnt";
  return "";
}

std::string WriteAudit::JudgeCure(PcHarness& pc, const Transfer& t) {
  if (!Has(Visible(pc), kInfected) || !AnsweredYes(pc)) {
    return "the boot sector without Y at InfectedScreen";
  }
  if (pc.Peek(t.buffer, 512) != Bytes(pc.Drive(0).Sector(guardStart_ + kGuardLoaderCopySector))) {
    return "the boot sector with something other than the loader copy";
  }
  return "";
}

// Allows a single change: the type byte of an entry pointing to its own table goes from 05h to
// 00h, after Y, in the sector last read from that drive.
std::string WriteAudit::JudgePartition(PcHarness& pc, const Transfer& t) {
  if (!Has(Visible(pc), kCircular) || !AnsweredYes(pc)) {
    return "a partition sector without Y at CircularScreen";
  }
  auto last = lastRead_.find(t.drive);
  if (last == lastRead_.end() || !SameChs(last->second, t)) return "not the sector last read";
  if (!OnDisk(pc, t)) return "a sector off the disk";
  const auto now = pc.Drive(t.drive).Sector(t.lba);
  const auto buffer = pc.Peek(t.buffer, 512);
  std::vector<size_t> changed;
  for (size_t i = 0; i < 512; ++i) if (buffer[i] != now[i]) changed.push_back(i);
  if (changed.size() != 1) return std::to_string(changed.size()) + " bytes changed, not one";
  const size_t at = changed[0];
  // The type is byte 4 of a 16-byte entry. For the second entry it lies 20 bytes into the table:
  // 20 % 16 is 4, and 20 / 16 gives index 1. The limit of 510 keeps the signature out.
  const bool typeByte = at >= kPartitionTable && at < 510 && (at - kPartitionTable) % 16 == 4;
  if (!typeByte) return "a byte that is no partition type";
  if (now[at] != kExtendedType || buffer[at] != 0x00) return "a type changed other than 05h to 00h";
  const PartitionEntry e = GetEntry(now, (at - kPartitionTable) / kPartitionEntrySize);
  const bool circular = e.bootIndicator == 0 && e.head == t.head &&
                        e.cx == ChsCx(t.cylinder, t.sector);
  return circular ? "" : "an entry that does not point to its own table";
}

// --- Watching a boot --------------------------------------------------------------------

Answer Script(std::string keys) {
  // Gives one key per wait, then Enter up to four times, then gives up so that a boot which keeps
  // asking still ends. The position lives in the closure, so each boot needs a fresh Script.
  return [keys = std::move(keys), next = size_t{0}, enters = 0](PcHarness& pc) mutable {
    if (next < keys.size()) {
      pc.PressKeys(keys.substr(next++, 1));
    } else if (enters++ < 4) {
      pc.PressKeys("\r");
    } else {
      return false;
    }
    return true;
  };
}

WatchedBoot WatchBoot(PcHarness& pc, uint32_t guardStart, const Answer& answer,
                      const DiskFault& decide) {
  WatchedBoot boot;
  const Disks before = SnapshotDisks(pc);
  WriteAudit audit(guardStart);
  pc.SetDiskFault([&](const Transfer& t, size_t index) {
    // One entry per disk call, taken before the call takes effect, so shownAt and calls share
    // their indexes.
    boot.shownAt.push_back(Visible(pc));
    audit.Observe(pc, t);
    return decide ? decide(t, index) : kDiskOk;
  });
  pc.SetInstructionLimit(kHangLimit);
  // The loader copy is booted rather than sector 0, so a diskette whose boot sector was changed
  // still starts the guard.
  pc.BootWith(before.at(0).Sector(guardStart + kGuardLoaderCopySector));
  Stop stop = pc.RunUntil(kMemResident);
  // Calls made before the resident part is reached are the loader's. If the loader gives up, the
  // breakpoint is never hit and all calls so far count as its own.
  boot.loaderCalls = pc.Transfers().size();
  if (stop == Stop::Breakpoint) stop = pc.Run();
  while (stop == Stop::WaitingForKey) {
    boot.shownAtLastKey = Visible(pc);
    if (!answer(pc)) break;
    stop = pc.Run();
  }
  pc.SetDiskFault({});  // it refers to this frame

  boot.stop = stop;
  boot.exit = ExitOf(pc, stop, guardStart, before);
  boot.shown = Visible(pc);
  boot.calls = pc.Transfers();
  boot.written = SuccessfulWrites(boot.calls);
  boot.breaches = audit.Breaches();
  for (std::string& s : UnexplainedChanges(pc, before, boot.written)) boot.breaches.push_back(s);
  // Both words of the vector, offset and segment, must point to the BIOS's table again.
  boot.disketteTableRestored =
      pc.Peek16(kMemIvtDisketteTable) == PcHarness::kDisketteTableOffset &&
      pc.Peek16(kMemIvtDisketteTable + 2) == PcHarness::kBiosSegment;
  boot.instructions = pc.Instructions();
  return boot;
}

}  // namespace tsvr::test
