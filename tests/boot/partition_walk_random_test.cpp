// SPDX-License-Identifier: MIT
// Random partition tables on cylinder 0: the walk ends within its bound, goes only where
// the tables point, and writes a record only after Y at the CircularScreen for it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "guard/boot/boot_images.h"
#include "tests/boot/boot_outcome.h"
#include "tests/boot/guard_fixture.h"
#include "tests/boot/partition_records.h"

namespace tsvr::test {
namespace {

using namespace boot_layout;

constexpr uint32_t kCases = 300;
const uint32_t kStart = static_cast<uint32_t>(FirstDataSector(kFormat1440));

// Seeded dice: mt19937 draws the same numbers on every standard library.
class Dice {
 public:
  explicit Dice(uint32_t seed) : rng_(seed) {}
  int Below(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  uint8_t Byte() { return static_cast<uint8_t>(rng_()); }
  template <class T, size_t N>
  T Pick(const T (&options)[N]) { return options[Below(static_cast<int>(N))]; }

 private:
  std::mt19937 rng_;
};

// A partition record's place as an entry names it: head, and CX in INT 13h form.
struct Place {
  uint8_t head;
  uint16_t cx;
};

uint16_t Cx(const Transfer& t) { return ChsCx(t.cylinder, t.sector); }

// Mostly one of the disk's records (the entry's own included, so loops are common),
// else a sector of cylinder 0 that may lie off the disk, one further out, or anything.
Place RandomStart(Dice& dice, const std::vector<Place>& records, const DiskImage& hd) {
  const int roll = dice.Below(10);
  if (roll < 6) return records[static_cast<size_t>(dice.Below(static_cast<int>(records.size())))];
  if (roll < 8) {
    return {static_cast<uint8_t>(dice.Below(hd.heads + 1)), ChsCx(0, dice.Below(hd.sectors + 2))};
  }
  if (roll < 9) {
    return {static_cast<uint8_t>(dice.Below(hd.heads)),
            ChsCx(1 + dice.Below(3), 1 + dice.Below(hd.sectors))};
  }
  return {dice.Byte(), static_cast<uint16_t>(dice.Byte() | dice.Byte() << 8)};
}

PartitionEntry RandomEntry(Dice& dice, const std::vector<Place>& records, const DiskImage& hd) {
  static const uint8_t kTypes[] = {0x05, 0x05, 0x05, 0x05, 0x00, 0x06, 0x0F, 0x83};
  static const uint8_t kIndicators[] = {0x00, 0x00, 0x00, 0x80};
  const Place start = RandomStart(dice, records, hd);
  const uint8_t type = dice.Below(10) == 0 ? dice.Byte() : dice.Pick(kTypes);
  const uint8_t boot = dice.Below(10) == 0 ? dice.Byte() : dice.Pick(kIndicators);
  return {boot, start.head, start.cx, type};
}

// A disk of cylinder 0 alone (the walk has no business further out) with one to six
// records, the first the master boot record: each a sector of noise with four random
// entries and, nine times in ten, the 55AAh signature.
DiskImage RandomHardDisk(Dice& dice) {
  static const int kHeads[] = {2, 4, 16};
  static const int kSectors[] = {9, 17, 63};
  DiskImage hd = DiskImage::Blank(1, dice.Pick(kHeads), dice.Pick(kSectors));
  std::vector<Place> records = {{0, ChsCx(0, 1)}};
  for (int n = dice.Below(6); n > 0; --n) {
    const auto head = static_cast<uint8_t>(dice.Below(hd.heads));
    records.push_back({head, ChsCx(0, 1 + dice.Below(hd.sectors))});
  }
  for (const Place& r : records) {
    auto sector = hd.Sector(hd.Lba(0, r.head, r.cx & 0x3F));
    for (uint8_t& b : sector) b = dice.Byte();
    for (size_t e = 0; e < 4; ++e) PutEntry(sector, e, RandomEntry(dice, records, hd));
    if (dice.Below(10) != 0) Sign(sector);
  }
  return hd;
}

// The walk's rule: an extended entry that names the record it stands in is circular
// (and offered); of the others, the last on cylinder 0 names the record examined next.
bool Circular(const PartitionEntry& e, const Transfer& at) {
  return e.type == kExtendedType && e.bootIndicator == 0 && e.head == at.head && e.cx == Cx(at);
}

std::optional<Place> NextRecord(std::span<const uint8_t> record, const Transfer& at) {
  if (record[510] != 0x55 || record[511] != 0xAA) return std::nullopt;
  std::optional<Place> next;
  for (size_t i = 0; i < 4; ++i) {
    const PartitionEntry e = GetEntry(record, i);
    const bool onCylinder0 = (e.cx & 0xFFC0) == 0;
    if (e.type == kExtendedType && !Circular(e, at) && onCylinder0) next = Place{e.head, e.cx};
  }
  return next;
}

int CircularEntries(std::span<const uint8_t> record, const Transfer& at) {
  if (record[510] != 0x55 || record[511] != 0xAA) return 0;
  int n = 0;
  for (size_t i = 0; i < 4; ++i) n += Circular(GetEntry(record, i), at) ? 1 : 0;
  return n;
}

// A record read by the walk: the call's index and the sector as the disk held it then.
struct Step {
  size_t index;
  std::vector<uint8_t> record;
};

// From cylinder 0, head 0, sector 1, each read is of the record the one before names,
// until none is named, a read fails, or the drive's bound of records is reached.
void ExpectWalk(const std::vector<Step>& steps, const WatchedBoot& boot, int& offered) {
  Place expected{0, ChsCx(0, 1)};
  for (size_t k = 0; k < steps.size(); ++k) {
    const Transfer& t = boot.calls[steps[k].index];
    ASSERT_EQ(t.head, expected.head) << "record " << k;
    ASSERT_EQ(Cx(t), expected.cx) << "record " << k;
    std::optional<Place> next;
    if (t.status == kDiskOk) {
      offered += CircularEntries(steps[k].record, t);
      if (k + 1 < kPartitionRecordsPerDrive) next = NextRecord(steps[k].record, t);
    }
    if (!next) {
      EXPECT_EQ(k + 1, steps.size()) << "the walk went on after record " << k;
      return;
    }
    expected = *next;
  }
  ADD_FAILURE() << "the walk stopped after " << steps.size() << " records, with one more named";
}

// Answers each question: Y or N in either case, or a key it must ignore.
struct Answers {
  Dice& dice;
  int yes = 0, no = 0, keys = 0;
  bool strayQuestion = false;

  bool operator()(PcHarness& pc) {
    if ((Visible(pc) >> kCircular & 1u) == 0) {
      strayQuestion = true;
      return false;
    }
    if (++keys > 2000) return false;
    static const char* const kIgnored[] = {"q", "\r", "\x1b", " ", "7"};
    const int roll = dice.Below(10);
    if (roll < 3) {
      ++yes;
      pc.PressKeys(roll == 0 ? "Y" : "y");
    } else if (roll < 6) {
      ++no;
      pc.PressKeys(roll == 3 ? "N" : "n");
    } else if (roll < 9) {
      pc.PressKeys(dice.Pick(kIgnored));
    } else {
      pc.PressKey(0x4800);  // cursor up
    }
    return true;
  }
};

// The sector a read will bring, as the disk holds it now; nothing when it is off the disk.
std::vector<uint8_t> AsOnDisk(PcHarness& pc, const Transfer& t) {
  const DiskImage& d = pc.Drive(t.drive);
  if (t.sector < 1 || t.sector > d.sectors || t.head >= d.heads || t.cylinder >= d.cylinders) {
    return {};
  }
  auto s = d.Sector(t.lba);
  return {s.begin(), s.end()};
}

TEST(RandomPartitionTables, WalkEndsWithinItsBoundAndWritesOnlyWhatYAgreedTo) {
  static const DiskImage learnt = GuardTest::AfterFirstStart();  // no write to the diskette
  for (uint32_t seed = 1; seed <= kCases && !HasFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Dice dice(seed);
    PcHarness pc;
    pc.SetDiskette(learnt);
    pc.SetHardDisk(0x80, RandomHardDisk(dice));
    if (dice.Below(3) == 0) pc.SetHardDisk(0x81, RandomHardDisk(dice));

    std::map<uint8_t, std::vector<Step>> walks;
    auto snapshot = [&](const Transfer& t, size_t index) {
      if (t.function != 0x02 || t.drive < 0x80) return kDiskOk;
      walks[t.drive].push_back({index, AsOnDisk(pc, t)});
      return kDiskOk;
    };
    Answers answers{dice};
    const WatchedBoot boot = WatchBoot(pc, kStart, std::ref(answers), snapshot);

    EXPECT_FALSE(answers.strayQuestion) << "a question other than CircularScreen's";
    EXPECT_STREQ(ExitName(boot.exit), ExitName(Exit::SavedOriginal)) << StopName(boot.stop);
    for (const std::string& b : boot.breaches) ADD_FAILURE() << b;
    int offered = 0;
    for (uint8_t drive : {uint8_t{0x80}, uint8_t{0x81}}) {
      if (!pc.HasDrive(drive)) continue;
      SCOPED_TRACE(drive == 0x80 ? "drive 80h" : "drive 81h");
      EXPECT_LE(walks[drive].size(), kPartitionRecordsPerDrive);
      ExpectWalk(walks[drive], boot, offered);
    }
    EXPECT_EQ(answers.yes + answers.no, offered) << "questions asked";
    EXPECT_EQ(boot.written.size(), static_cast<size_t>(answers.yes)) << "records written";
  }
}

}  // namespace
}  // namespace tsvr::test
