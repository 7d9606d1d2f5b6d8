// SPDX-License-Identifier: MIT
// The fault matrix: every scenario that writes, run once to record its transfers, then
// again for every transfer failing that one transfer (an error, write protection, a
// diskette change) and, apart, with the power cut right after it. What the person at
// the keyboard relies on is checked after each run.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cure/generic_boot_sector.h"
#include "disk/bytes.h"
#include "guard/boot/boot_images.h"
#include "platform/bios_status.h"
#include "support/fat12_fixture.h"
#include "support/scenario.h"

namespace tsvr {
namespace {

using test::DiskAccess;
using test::Fat12Image;
using test::Format;
using test::Scenario;
using test::SectorOf;

struct Road {
  const char* name;
  std::function<Fat12Image()> image;
  std::string keys;       // the road's answers; ESCs follow to leave any prompt
  std::string done;       // the line that says the road's write was made
  bool hasOriginal;       // the diskette has a clean original boot sector somewhere
  int keptAt = -1;        // where the virus kept it (scrambled with key 6Fh)
};

Sector CleanBoot() { return Fat12Image::Make(Format::M144).BootSector(); }

Fat12Image WithBadClusterOriginal() {
  Fat12Image image = Fat12Image::Make(Format::M144);
  image.MarkBad(100);
  image.Put(image.ClusterSector(100), test::Scramble(image.BootSector(), ScrambleScheme::SingleByteKey));
  image.Put(0, test::Infect(image.BootSector(), 17));
  return image;
}

Fat12Image Unsigned720() { return test::Unsigned(Format::K720); }

Fat12Image Guarded() {
  Scenario s;
  s.disk.Insert(0, Fat12Image::Make(Format::M144).bytes());
  s.keys.Type("\ry");
  s.Run();
  Fat12Image image = Fat12Image::Make(Format::M144);
  image.bytes() = s.disk.Image();
  return image;
}

const Road kRoads[] = {
    {"repair", Unsigned720, "\ryn", "Disk repaired!", false},
    {"disinfection with the original", WithBadClusterOriginal, "\ryn", "Virus has been removed!",
     true, 131},
    {"disinfection without the original",
     [] {
       Fat12Image i = Fat12Image::Make(Format::M144);
       i.Put(0, test::Infect(i.BootSector(), 17));
       return i;
     },
     "\ryn", "Virus has been removed!", false},
    {"guard installation", [] { return Fat12Image::Make(Format::M144); }, "\ry",
     "Tessivar driver has been installed!", true},
    {"guard refresh", Guarded, "\rr", "Tessivar driver has been refreshed!", true},
    {"guard removal", Guarded, "\rmy", "Tessivar driver has been removed!", true},
};

bool Same(const Sector& s, std::span<const uint8_t> image, size_t from, size_t to) {
  return std::memcmp(s.data() + from, image.data() + from, to - from) == 0;
}

// A sector the program built: the generic boot sector or the loader, each with some
// parameter block (and the loader with some guard start sector).
bool Built(const Sector& s) {
  return (Same(s, GenericBootSector(), 0, 11) && Same(s, GenericBootSector(), 62, 512)) ||
         (Same(s, LoaderImage(), 0, 11) && Same(s, LoaderImage(), 64, 512));
}

// The original is in sector 0, still where the virus kept it, or saved in the guard
// file with the loader pointing at it.
bool OriginalKept(const Road& road, const std::vector<uint8_t>& bytes) {
  const Sector boot = SectorOf(bytes, 0), original = CleanBoot();
  if (boot == original) return true;
  if (road.keptAt >= 0 &&
      SectorOf(bytes, road.keptAt) == test::Scramble(original, ScrambleScheme::SingleByteKey))
    return true;
  if (!Same(boot, LoaderImage(), 64, 512)) return false;
  const int start = Read16(&boot[62]);
  return start > 0 && size_t(start + 8) * 512 <= bytes.size() && SectorOf(bytes, start + 7) == original;
}

bool Reported(const std::string& text) {
  for (const char* sign : {"Error:", "write protected", "Disk was removed", "Drive not ready",
                           "aborted!", "failed!", "not been", "not removed", "could not"})
    if (text.find(sign) != std::string::npos) return true;
  return false;
}

struct Outcome {
  int code;
  std::string text;
  std::vector<uint8_t> image;
};

Outcome RunRoad(const Road& road, const std::function<void(Scenario&)>& fault) {
  Scenario s;
  const Fat12Image image = road.image();
  s.disk.Insert(0, image.bytes());
  s.disk.LimitTransfers(5000);
  fault(s);
  s.keys.Type(road.keys + "\x1b\x1b\x1b\x1b\x1b");
  const int code = s.Run();
  return {code, s.Text(), s.disk.Image()};
}

void CheckPromises(const Road& road, const std::vector<uint8_t>& before, const Outcome& o,
                   const std::string& what) {
  SCOPED_TRACE(std::string(road.name) + ", " + what);
  ASSERT_NE(o.code, Scenario::kEndless) << o.text;
  const Sector boot = SectorOf(o.image, 0);
  EXPECT_TRUE(boot == SectorOf(before, 0) || boot == CleanBoot() || Built(boot))
      << "sector 0 is neither read from the diskette nor built by the program\n" << o.text;
  if (road.hasOriginal) {
    EXPECT_TRUE(OriginalKept(road, o.image)) << o.text;
  }
  if (o.code != Scenario::kPowerCut) {
    EXPECT_TRUE(o.code == 1 || o.code == 4) << o.code;
  }
}

TEST(FaultMatrix, EveryTransferFailingInTurnAndThePowerGoingAfterIt) {
  for (const Road& road : kRoads) {
    const std::vector<uint8_t> before = road.image().bytes();
    Scenario base;
    base.disk.Insert(0, before);
    base.keys.Type(road.keys + "\x1b\x1b\x1b\x1b\x1b");
    base.Run();
    ASSERT_TRUE(base.Shows(road.done)) << road.name << "\n" << base.Text();
    std::vector<bool> writes;
    for (const auto& t : base.disk.log())
      if (t.op != DiskAccess::Reset) writes.push_back(t.op == DiskAccess::Write);
    for (int n = 1; n <= int(writes.size()); ++n) {
      std::vector<std::pair<const char*, int>> faults = {{"an error", bios::kCrcError},
                                                         {"a changed diskette", bios::kDiskChanged}};
      if (writes[size_t(n - 1)]) faults.push_back({"write protection", bios::kWriteProtected});
      for (const auto& [what, status] : faults) {
        const int st = status;
        Outcome o = RunRoad(road, [&](Scenario& s) { s.disk.FailTransfer(n, st); });
        const std::string label = std::string(what) + " at transfer " + std::to_string(n);
        CheckPromises(road, before, o, label);
        // A failure that kept the road from its write is said on the screen.
        if (o.image != base.disk.Image()) {
          EXPECT_TRUE(Reported(o.text) || o.text.find(road.done) != std::string::npos)
              << road.name << ", " << label << "\n" << o.text;
        }
      }
      Outcome cut = RunRoad(road, [&](Scenario& s) { s.disk.CutPowerAfter(n); });
      CheckPromises(road, before, cut, "power cut after transfer " + std::to_string(n));
    }
  }
}

}  // namespace
}  // namespace tsvr
