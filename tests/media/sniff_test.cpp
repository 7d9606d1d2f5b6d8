// SPDX-License-Identifier: MIT
// The kinds told by magic bytes, and the geometry of a parameter block.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "media/raw_geometry.h"
#include "media/sniff.h"

namespace tsvr {
namespace {

// Builds a sector-sized buffer of zeros around a short magic and sniffs it, so a format has to be
// told from the magic alone, with no valid structure behind it. The second test does the same for
// a boot sector's parameter block, writing only the fields the geometry is worked out from. Both
// are tables of cases, and both include near misses that must not be accepted.
Sniffed Of(std::string head, size_t at = 0) {
  std::string bytes(512, '\0');
  bytes.replace(at, head.size(), head);
  return SniffImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(SniffImage, TellsEachFormatByItsMagicAlone) {
  using K = ImageKind;
  // Magics holding a NUL are built with an explicit length, since a plain literal would end at the
  // NUL. The xz magic is split into two literals because the 7 after \xfd would be read as another
  // hex digit.
  const struct {
    std::string magic;
    size_t at;
    K kind;
  } cases[] = {
      {"IMD 1.18: 01/01/1990", 0, K::ImageDisk}, {std::string("TD\0", 3), 0, K::TeleDisk},
      {std::string("td\0", 3), 0, K::TeleDisk},  {"CQ\x14", 0, K::CopyQM},
      {std::string("EVF\x09\x0d\x0a\xff\x00", 8), 0, K::Ewf}, {"PK\x03\x04", 0, K::Zip},
      {"7z\xbc\xaf\x27\x1c", 0, K::SevenZip},    {"ustar", 257, K::Tar},
      {"\x1f\x8b\x08", 0, K::Gzip},             {"BZh9", 0, K::Bzip2},
      {std::string("\xfd" "7zXZ\0", 6), 0, K::Xz}, {"SCP", 0, K::Flux},
      {"HXCPICFE", 0, K::Flux},                  {"86BF", 0, K::Flux},
      {"HXCMFM", 0, K::Flux},                    {std::string("\x0d\x04\x20\x00host_date=2020", 18), 0, K::Flux},
      {"\xeb\x3c\x90MSDOS5.0", 0, K::Raw},       {"IMD", 0, K::Raw},  // too short a magic
  };
  for (const auto& c : cases) EXPECT_EQ(Of(c.magic, c.at).kind, c.kind) << c.magic;
  // A null pointer with size 0 is a valid call: it gives Raw.
  EXPECT_EQ(SniffImage(nullptr, 0).kind, K::Raw);
  // Several formats share the kind Flux, so the name is what tells them apart.
  EXPECT_EQ(Of("HXCPICFE").name, "HFE bitcell image");
}

TEST(GeometryFromParameterBlock, TakesOnlyAConsistentBlock) {
  // Cylinders are total / (perTrack * heads): 3444 / (21 * 2) = 82. 2881 / 36 leaves a remainder
  // of 1, and 18 * 2 * 90 gives 90 cylinders; both are refused. Zero heads would make the divisor
  // 0.
  const struct {
    int bytesPerSector, total, perTrack, heads;
    std::optional<Geometry> expected;
  } cases[] = {
      {512, 3444, 21, 2, Geometry{82, 2, 21}},  // the 1.72 MB format
      {512, 1600, 10, 2, Geometry{80, 2, 10}},  // 800 KB
      {512, 2880, 18, 2, Geometry{80, 2, 18}},
      {1024, 1440, 9, 2, std::nullopt},         // sectors of another size
      {512, 2881, 18, 2, std::nullopt},         // no whole number of cylinders
      {512, 2880, 18, 0, std::nullopt},
      {512, 0, 18, 2, std::nullopt},
      {512, 18 * 2 * 90, 18, 2, std::nullopt},  // more cylinders than a drive reaches
  };
  for (const auto& c : cases) {
    uint8_t boot[512] = {};
    // The 16-bit fields are little-endian: 512 is 0x0200, stored as 00 02.
    boot[0x0B] = uint8_t(c.bytesPerSector), boot[0x0C] = uint8_t(c.bytesPerSector >> 8);
    boot[0x13] = uint8_t(c.total), boot[0x14] = uint8_t(c.total >> 8);
    boot[0x18] = uint8_t(c.perTrack), boot[0x1A] = uint8_t(c.heads);
    auto g = GeometryFromParameterBlock(boot, sizeof boot);
    // This has to be fatal: below, the expected value is dereferenced whenever a geometry came
    // back.
    ASSERT_EQ(g.has_value(), c.expected.has_value()) << c.total;
    if (g) {
      EXPECT_EQ(std::tuple(g->cylinders, g->heads, g->sectorsPerTrack),
                std::tuple(c.expected->cylinders, c.expected->heads, c.expected->sectorsPerTrack));
    }
  }
}

}  // namespace
}  // namespace tsvr
