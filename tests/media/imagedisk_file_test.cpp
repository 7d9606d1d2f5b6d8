// SPDX-License-Identifier: MIT
// The ImageDisk reader: real files of 2001 and files of dsktrans give exactly their raw
// sectors; records, maps and damage read as the format and a PC drive say.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "media/imagedisk_file.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

using test::Shell;

// An ImageDisk file put together track by track.
class Imd {
 public:
  // The 1Ah byte closes the text header, and tests find the first track by searching for the first
  // one, so `comment` must not hold a 1Ah itself.
  explicit Imd(const std::string& comment = "made by a test\r\n") {
    const std::string head = "IMD 1.18: 01/01/2001  0:00:00\r\n" + comment + "\x1A";
    bytes_.assign(head.begin(), head.end());
  }
  // A track of `ids` (sector numbers), every record of `type` holding `fill`, with
  // `cylinderMap` in place of the track's cylinder when given.
  Imd& Track(int cylinder, int head, std::vector<uint8_t> ids, uint8_t type = 1, int sizeCode = 2, uint8_t mode = 5,
             std::vector<uint8_t> cylinderMap = {}) {
    // Five header bytes open a track: mode, cylinder, head, sector count and size code. Bit 80h in
    // the head byte announces a cylinder map after the sector numbers. The one count byte covers
    // both maps, so `cylinderMap` needs as many entries as `ids`.
    bytes_.insert(bytes_.end(), {mode, uint8_t(cylinder), uint8_t(head | (cylinderMap.empty() ? 0 : 0x80)),
                                 uint8_t(ids.size()), uint8_t(sizeCode)});
    bytes_.insert(bytes_.end(), ids.begin(), ids.end());
    bytes_.insert(bytes_.end(), cylinderMap.begin(), cylinderMap.end());
    for (uint8_t id : ids) {
      bytes_.push_back(type);
      // The sum is cut to eight bits. Sector 5 of track 0/0 is filled with 5, but the fill is no
      // unique mark: sector 9 of 0/0 and sector 1 of 0/1 both get 9.
      const uint8_t fill = uint8_t(cylinder * 16 + head * 8 + id);
      // An odd type is followed by the whole sector, 128 << 2 = 512 bytes at the default size
      // code; an even one by a single byte that stands for them all; type 0 by nothing.
      if (type % 2) bytes_.insert(bytes_.end(), size_t(128) << sizeCode, fill);
      else if (type) bytes_.push_back(fill);
    }
    return *this;
  }
  // The reference goes into the object, so on a temporary `Imd()` it must be copied or used up
  // within the same statement, as the tests do.
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Both ends are included: `Numbers(1, 9)` gives nine sector numbers.
std::vector<uint8_t> Numbers(int from, int to) {
  std::vector<uint8_t> n;
  for (int i = from; i <= to; ++i) n.push_back(uint8_t(i));
  return n;
}

// The bytes are copied into shared storage, so a caller may pass a temporary.
std::variant<std::shared_ptr<const ImageDiskFile>, std::string> Parse(const std::vector<uint8_t>& bytes) {
  return ImageDiskFile::Parse(std::make_shared<const std::vector<uint8_t>>(bytes));
}

// A parse error is reported here without ending the test, and null is returned; callers therefore
// assert on the pointer before they use it.
std::shared_ptr<const ImageDiskFile> Parsed(const std::vector<uint8_t>& bytes) {
  auto r = Parse(bytes);
  if (auto* error = std::get_if<std::string>(&r)) ADD_FAILURE() << *error;
  return std::holds_alternative<std::string>(r) ? nullptr : std::get<std::shared_ptr<const ImageDiskFile>>(r);
}

TEST(ImageDiskFile, EachRecordTypeReadsAsTheImagerKeptIt) {
  // Type 0 has no data, yet its last byte is expected to be 0. Since the buffer starts
  // uninitialised, this asks `ReadSector` to clear it even when the sector is not found.
  const struct {
    uint8_t type;
    SectorRead read;
    bool data;  // the sector's bytes (or its fill) are there
  } cases[] = {
      {0, SectorRead::NotFound, false}, {1, SectorRead::Good, true},      {2, SectorRead::Good, true},
      {3, SectorRead::Good, true},      {4, SectorRead::Good, true},      {5, SectorRead::DataError, true},
      {6, SectorRead::DataError, true}, {7, SectorRead::DataError, true}, {8, SectorRead::DataError, true},
  };
  for (const auto& c : cases) {
    auto file = Parsed(Imd().Track(0, 0, Numbers(1, 9), c.type).bytes());
    ASSERT_TRUE(file) << int(c.type);
    uint8_t sector[512];
    // `ReadSector` counts from 0, so 4 is the sector numbered 5, whose fill is 5. Looking at byte
    // 511 shows that a compressed record was spread to the sector's end.
    EXPECT_EQ(file->ReadSector(4, sector), c.read) << int(c.type);
    EXPECT_EQ(sector[511], c.data ? 5 : 0) << int(c.type);
  }
}

TEST(ImageDiskFile, TheGeometryIsThatOfTheTracksAPcReads) {
  Imd imd;
  for (int c = 0; c < 40; ++c)
    for (int h = 0; h < 2; ++h) imd.Track(c, h, Numbers(1, 9));
  // A track with a tenth sector (copy protection), one of 256-byte sectors, one whose
  // IDs name another cylinder, and one beyond what a drive reaches.
  imd.Track(40, 0, Numbers(1, 10)).Track(40, 1, Numbers(1, 9), 1, 1).Track(41, 0, Numbers(1, 9), 1, 2, 5,
                                                                             std::vector<uint8_t>(9, 7));
  imd.Track(90, 0, Numbers(1, 9));
  auto file = Parsed(imd.bytes());
  ASSERT_TRUE(file);
  const Geometry& g = file->geometry();
  // The tenth sector of 40/0 does not raise the sectors per track, and cylinder 90 does not raise
  // the cylinders. Cylinder 41 still counts, although its one track carries the IDs of cylinder 7.
  EXPECT_EQ(std::tuple(g.cylinders, g.heads, g.sectorsPerTrack), std::tuple(42, 2, 9));
  uint8_t sector[512];
  // Linear sector 728 is the ninth of track 40/0, which stays readable beside the extra tenth. The
  // sectors asked for below are also inside the geometry's 42 * 2 * 9 = 756, so NotFound there
  // comes from the tracks and not from the range.
  EXPECT_EQ(file->ReadSector((40 * 2 + 0) * 9 + 8, sector), SectorRead::Good);
  EXPECT_EQ(file->ReadSector((40 * 2 + 1) * 9, sector), SectorRead::NotFound);   // not 512 bytes
  EXPECT_EQ(file->ReadSector((41 * 2 + 0) * 9, sector), SectorRead::NotFound);   // cylinder 7's IDs
  EXPECT_EQ(file->ReadSector((41 * 2 + 1) * 9, sector), SectorRead::NotFound);   // no track at all
  EXPECT_EQ(file->recording().dataRate, kRate250k);
  EXPECT_EQ(file->recording().recordingMode, kMfm);
  EXPECT_EQ(file->recording().comment, "made by a test\r\n");
}

TEST(ImageDiskFile, DamageIsNamedWithTheTrackWhereItIs) {
  std::vector<uint8_t> good = Imd().Track(0, 0, Numbers(1, 9)).Track(0, 1, Numbers(1, 9)).bytes();
  const size_t track0 = size_t(std::find(good.begin(), good.end(), 0x1A) - good.begin()) + 1;
  // Track 0/0 takes 5 header bytes, 9 sector numbers and 9 records of a type byte and 512 data
  // bytes: 4631 bytes in all.
  const size_t track1 = track0 + 5 + 9 + 9 * 513;
  const auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> b = good;
    b[at] = value;
    return b;
  };
  const auto cut = [&](size_t keep) { return std::vector<uint8_t>(good.begin(), good.begin() + long(keep)); };
  // Among compressed records, which are read eight at a time.
  std::vector<uint8_t> compressed = Imd().Track(0, 0, Numbers(1, 18), 2).bytes();
  // A type 2 record is two bytes long, so this is the type byte of the sixth record, within the
  // first group of eight. `track0` holds here too because the text header is the same.
  compressed[track0 + 5 + 18 + 2 * 5] = 9;
  const std::string d = "ImageDisk file is damaged: ";
  // The cuts fall in each part of a track: after 3 bytes the header still names cylinder and head,
  // after 8 the sector numbers are incomplete, and the last lacks one data byte. The final case is
  // well formed but has 1024-byte sectors, so its message does not speak of damage.
  const struct {
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {cut(track0 - 1), d + "its header has no end (no 1Ah byte after the comment)"},
      {cut(track0), d + "it holds no track"},
      {cut(track1 + 3), d + "it is truncated in track 0/1"},
      {cut(track1 + 8), d + "it is truncated in track 0/1"},
      {cut(good.size() - 1), d + "it is truncated in track 0/1"},
      {with(track1, 6), d + "track 0/1 has a bad mode byte (6)"},
      {with(track1 + 4, 7), d + "track 0/1 has a bad sector size (code 7)"},
      {with(track1 + 5 + 9, 9), d + "track 0/1 has a bad sector record (type 9)"},
      {compressed, d + "track 0/0 has a bad sector record (type 9)"},
      {Imd().Track(0, 0, Numbers(1, 9), 1, 3).bytes(), "ImageDisk file: no track holds a sector of 512 bytes: no PC diskette"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.bytes);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.error;
    EXPECT_EQ(std::get<std::string>(r), c.error);
  }
  // The unedited file parses, so the errors above come from the edits alone.
  EXPECT_TRUE(Parsed(good));
}

std::string SharedImages() {
  const char* source = std::getenv("TSVR_SOURCE");
  return std::string(source ? source : ".") + "/../shared/bootcode/images/";
}

TEST(ImageDiskFile, TheRealFilesOf2001GiveExactlyTheirRawSectors) {
  for (const char* name : {"DRDOS1", "DRDOS2"}) {
    const std::string imd = SharedImages() + name + ".IMD", raw = SharedImages() + name + ".img";
    // One missing file skips the whole test, not just this name.
    if (!std::ifstream(imd) || !std::ifstream(raw)) GTEST_SKIP() << "no " << imd << " (../shared/bootcode)";
    auto file = Parsed(test::ReadFile(imd));
    ASSERT_TRUE(file) << name;
    const SectorImage image = file->Decode();
    const Geometry& g = image.geometry;
    EXPECT_EQ(std::tuple(g.cylinders, g.heads, g.sectorsPerTrack), std::tuple(40, 2, 9)) << name;
    EXPECT_EQ(image.bytes, test::ReadFile(raw)) << name;
    // All 40 * 2 * 9 = 720 sectors must be good; equal bytes alone would not show a sector wrongly
    // marked as damaged.
    EXPECT_EQ(std::count(image.states.begin(), image.states.end(), SectorRead::Good), 720) << name;
  }
}

TEST(ImageDiskFile, EveryDisketteFormatDsktransWritesReadsAsItsRawImage) {
  if (Shell("command -v dsktrans >/dev/null && PATH=$PATH:/usr/sbin:/sbin command -v mkfs.fat >/dev/null") != 0)
    GTEST_SKIP() << "dsktrans and mkfs.fat are needed";
  test::TempDir dir;
  for (int kilobytes : {160, 360, 720, 1200, 1440, 2880}) {
    const std::string raw = dir.File("d.img"), imd = dir.File("d.imd");
    // `mkfs.fat -C` will not create over an existing file, hence the `rm` on each round. The 8000
    // random bytes at offset 20000 touch sectors 39 to 54, giving the image sectors that no single
    // fill byte can stand for; `notrunc` keeps its length.
    ASSERT_EQ(Shell("rm -f " + raw + " " + imd + " && PATH=$PATH:/usr/sbin:/sbin mkfs.fat -C -F 12 " + raw + " " +
                    std::to_string(kilobytes) + " >/dev/null && head -c 8000 /dev/urandom | dd of=" + raw +
                    " bs=1 seek=20000 conv=notrunc 2>/dev/null && dsktrans -itype raw -otype imd " + raw + " " +
                    imd + " >/dev/null 2>&1"),
              0)
        << kilobytes;
    auto file = Parsed(test::ReadFile(imd));
    ASSERT_TRUE(file) << kilobytes;
    EXPECT_EQ(file->Decode().bytes, test::ReadFile(raw)) << kilobytes;
  }
}

}  // namespace
}  // namespace tsvr
