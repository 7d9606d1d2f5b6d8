// SPDX-License-Identifier: MIT
// The 7z header reader: what libarchive's reader will hold, counted from the headers of
// archives made by 7z and by hand; crafted declarations refused before anything is
// allocated, damaged headers said to be damaged, and nothing kept taken by a refusal.
#include "media/sevenzip_headers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/archive_library.h"
#include "tests/media/sevenzip_fixture.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

namespace sz = test::sevenzip;
using sz::Bytes;
using sz::Num;

constexpr uint64_t kMiB = 1 << 20;

std::variant<SevenZipNeeds, std::string> Needs(const Bytes& archive, InputMemory& memory) {
  const auto read = [&](uint64_t at, uint8_t* into, size_t n) {
    if (at > archive.size() || n > archive.size() - at) return false;
    std::memcpy(into, archive.data() + at, n);
    return true;
  };
  return ReadSevenZipNeeds(read, archive.size(), memory);
}

// A header of one file in one folder of `coders` over 16 packed bytes.
Bytes OneFolder(const std::vector<Bytes>& coders, uint64_t unpack = 1474560) {
  return sz::Archive(Bytes(16, 'x'), sz::Header(sz::Streams(0, 16, coders, unpack), 1, "d.img"));
}

// The raw LZMA stream xz makes of `bytes` (lc 3, lp 0, pb 2, as sz::Lzma declares).
Bytes RawLzma(const Bytes& bytes) {
  test::TempDir dir;
  test::WriteFile(dir.File("in"), sz::ToVector(bytes));
  EXPECT_EQ(test::Shell("xz --format=raw --lzma1=preset=0,dict=64KiB -c " + dir.File("in") + " > " + dir.File("out")), 0);
  const std::vector<uint8_t> out = test::ReadFile(dir.File("out"));
  return Bytes(out.begin(), out.end());
}

class SevenZipHeaders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(LoadArchiveLibrary(error)) << error;
  }
  // The error of a refused archive, or what a read one takes; a refusal keeps nothing.
  std::string Outcome(const Bytes& archive) {
    InputMemory memory(small_, large_);
    auto needs = Needs(archive, memory);
    if (auto* error = std::get_if<std::string>(&needs)) {
      EXPECT_EQ(memory.held(), 0u) << *error;
      return *error;
    }
    EXPECT_EQ(memory.held(), std::get<SevenZipNeeds>(needs).bytes);
    return "read: " + std::get<SevenZipNeeds>(needs).what;
  }
  MemoryShares small_{16}, large_{2};
};

TEST_F(SevenZipHeaders, WhatADecoderWouldAllocateIsRefusedPastTheBoundBeforeAnythingIsDecoded) {
  if (test::Shell("command -v xz >/dev/null") != 0) GTEST_SKIP() << "xz is not installed";
  // A BCJ2 folder as 7-Zip lays it out (BCJ2 reading the main, call and jump streams
  // from three LZMA coders and its range coder's from a packed stream), whose call and
  // jump streams declare 150 MB each: libarchive holds them whole.
  const Bytes bcj2 = "\x04" + Bytes("\x14\x03\x03\x01\x1B\x04\x01", 7) + sz::Lzma(1 << 20) + sz::Lzma(1 << 20) +
                     sz::Lzma(1 << 20) + Num(0) + Num(1) + Num(1) + Num(2) + Num(2) + Num(3) + Num(3) + Num(4) +
                     Num(5) + Num(6) + "\x0C" + Num(1474560) + Num(1474560) + Num(150000000) + Num(150000000) +
                     Bytes(1, '\0');
  const Bytes bcj2Streams = "\x06" + Num(0) + Num(4) + "\x09" + Num(4) + Num(4) + Num(4) + Num(4) + Bytes(1, '\0') +
                            "\x07\x0B" + Num(1) + Bytes(1, '\0') + bcj2 + "\x08" + Bytes(2, '\0');
  // A header declaring a 1 GiB dictionary for the data, itself coded by LZMA.
  const Bytes inner = sz::Header(sz::Streams(0, 16, {sz::Lzma(1u << 30)}, 1u << 30), 1, "z.bin");
  const struct {
    const char* what;
    Bytes archive;
    std::string error;
  } cases[] = {
      {"a 1 GiB LZMA dictionary", OneFolder({sz::Lzma(1u << 30)}),
       "needs 1026 MiB to be read, more than one input may hold (272 MB across all its archives): its LZMA "
       "dictionary is 1024 MiB"},
      {"LZMA2's largest", OneFolder({sz::Lzma2(40)}), "its LZMA2 dictionary is 4096 MiB"},
      {"a 1 GiB PPMd model", OneFolder({sz::Ppmd(1u << 30)}), "its PPMd model is 1024 MiB"},
      {"BCJ2's streams", sz::Archive(Bytes(16, 'x'), "\x01\x04" + bcj2Streams + "\x05" + Num(1) + Bytes(2, '\0')),
       "its buffer of BCJ2 streams is 287 MiB"},
      {"a hundred million files", sz::Archive("", "\x01\x05" + Num(100000000) + Bytes(2, '\0')),
       "its table of 100000000 files is 15259 MiB"},
      {"ten million folders", sz::Archive("", "\x01\x04\x07\x0B" + Num(10000000) + Bytes(1, '\0')),
       "its table of 10000000 folders is 2442 MiB"},
      // The header's own decoder is counted before the header is decoded: these bytes are
      // no LZMA stream at all.
      {"an encoded header's 1 GiB dictionary", sz::Encoded("", Bytes(64, 'x'), sz::Lzma(1u << 30), 100),
       "its LZMA dictionary is 1024 MiB"},
      {"a 1 GiB dictionary in an encoded header", sz::Encoded(Bytes(16, 'x'), RawLzma(inner), sz::Lzma(1 << 16), inner.size()),
       "its LZMA dictionary is 1024 MiB"},
      {"a 1 MiB dictionary in an encoded header", sz::Encoded(Bytes(16, 'x'), RawLzma(OneFolder({sz::Lzma(1 << 20)}).substr(32 + 16)),
                                                             sz::Lzma(1 << 16), OneFolder({sz::Lzma(1 << 20)}).size() - 48),
       "read: its LZMA dictionary is 1 MiB"},
  };
  for (const auto& c : cases) {
    const std::string outcome = Outcome(c.archive);
    EXPECT_NE(outcome.find(c.error), std::string::npos) << c.what << ": " << outcome;
  }
}

TEST_F(SevenZipHeaders, DamagedHeadersAreSaidToBeDamaged) {
  const Bytes good = OneFolder({sz::Lzma(1 << 20)});
  const auto flip = [](Bytes b, size_t at) { return b[at] ^= 0x20, b; };
  const Bytes header = good.substr(32 + 16);
  const struct {
    const char* what;
    Bytes archive;
    std::string error;
  } cases[] = {
      {"cut short", good.substr(0, good.size() - 1), "is damaged: it is truncated (its header lies past its end)"},
      {"no signature header", good.substr(0, 20), "is damaged: it is truncated in its signature header"},
      {"a signature header's bit", flip(good, 14), "is damaged: its signature header's CRC does not match"},
      {"a header's bit", flip(good, good.size() - 3), "is damaged: its header's CRC does not match"},
      {"a header of no kind", sz::Archive("", "\x42"), "is damaged: its header is of unknown kind (66)"},
      {"a header cut short", sz::Archive("", header.substr(0, 20)), "is damaged: its header is truncated or malformed"},
      {"five coders", sz::Archive("", "\x01\x04\x07\x0B" + Num(1) + Bytes(1, '\0') + Num(5)),
       "is damaged: a folder has 5 coders"},
      {"an encoded header that is no LZMA stream", sz::Encoded("", Bytes(64, '\xFF'), sz::Lzma(1 << 16), 100),
       "is damaged: its header does not decode"},
      {"an encoded header in PPMd", sz::Encoded("", Bytes(64, 'x'), sz::Ppmd(1 << 20), 100),
       "cannot be read: its header is coded by a method other than LZMA, LZMA2 and their filters (30401)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.archive), c.error) << c.what;
}

// `7z a -mx=9` of more than 128 MB of data gives a 256 MiB dictionary: an input may
// hold that, with a large share.
TEST_F(SevenZipHeaders, WhatSevenZipsStrongestSettingMakesIsRead) {
  InputMemory memory(small_, large_);
  auto needs = Needs(OneFolder({sz::Lzma2(32)}), memory);
  ASSERT_TRUE(std::holds_alternative<SevenZipNeeds>(needs)) << std::get<std::string>(needs);
  EXPECT_GT(std::get<SevenZipNeeds>(needs).bytes, 256 * kMiB);
  EXPECT_EQ(std::get<SevenZipNeeds>(needs).what, "its LZMA2 dictionary is 256 MiB");
}

TEST_F(SevenZipHeaders, WhatTheInputHoldsAlreadyLeavesLessAndAReadArchiveKeepsItsShare) {
  const Bytes archive = OneFolder({sz::Lzma2(28)});  // 64 MiB, xz -9's and 7z -mx=9's
  InputMemory memory(small_, large_);
  auto needs = Needs(archive, memory);
  ASSERT_TRUE(std::holds_alternative<SevenZipNeeds>(needs)) << std::get<std::string>(needs);
  const size_t bytes = std::get<SevenZipNeeds>(needs).bytes;
  EXPECT_GT(bytes, 64 * kMiB);
  EXPECT_LT(bytes, 66 * kMiB);
  EXPECT_EQ(std::get<SevenZipNeeds>(needs).what, "its LZMA2 dictionary is 64 MiB");
  ASSERT_TRUE(memory.Take(150 * kMiB));
  EXPECT_EQ(std::get<std::string>(Needs(archive, memory)),
            "needs 66 MiB to be read, more than the 56 MB one input may still hold (272 MB across all its "
            "archives): its LZMA2 dictionary is 64 MiB");
  EXPECT_EQ(memory.held(), bytes + 150 * kMiB);
}

// What 7z makes with the options users give it reads within a small share or two, and
// names the coder that takes most. (7-Zip fits the dictionary to the data.)
TEST_F(SevenZipHeaders, ArchivesMadeBy7zAreReadWithWhatTheirCodersTake) {
  for (const char* tool : {"7z", "mkfs.fat"})
    if (test::Shell(std::string("PATH=$PATH:/usr/sbin:/sbin command -v ") + tool + " >/dev/null") != 0)
      GTEST_SKIP() << tool << " is not installed";
  test::TempDir dir;
  // A diskette, a program (which BCJ2 and -mx=9 filter) and enough small files that
  // 7z compresses the header.
  ASSERT_EQ(test::Shell("cd " + dir.path() + " && PATH=$PATH:/usr/sbin:/sbin && mkfs.fat -C -F 12 x.img 1440 >/dev/null && "
                        "mkdir many && for i in $(seq 300); do echo $i > many/f$i.txt; done && cp /bin/ls prog"),
            0);
  const struct {
    const char* options;
    const char* largest;  // the start of what takes most
  } cases[] = {
      {"", "its LZMA2 dictionary"},          {"-mx=9", "its LZMA2 dictionary"},
      {"-mhc=off", "its LZMA2 dictionary"},  {"-ms=off", "its LZMA2 dictionary"},
      {"-m0=LZMA", "its LZMA dictionary"},   {"-mf=BCJ", "its LZMA2 dictionary"},
      {"-mf=BCJ2", "its LZMA2 dictionary"},  {"-m0=PPMd", "its PPMd model"},
      {"-m0=BZip2", "its bzip2 decoder"},    {"-m0=Deflate", "its "},
      {"-mx=0", "its "},                     {"-psecret -mhe=on", "its LZMA dictionary"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(test::Shell("cd " + dir.path() + " && rm -f a.7z && 7z a -bd -bso0 " + c.options +
                          " a.7z x.img many prog >/dev/null"),
              0)
        << c.options;
    const std::vector<uint8_t> bytes = test::ReadFile(dir.File("a.7z"));
    InputMemory memory(small_, large_);
    auto needs = Needs(Bytes(bytes.begin(), bytes.end()), memory);
    ASSERT_TRUE(std::holds_alternative<SevenZipNeeds>(needs)) << c.options << ": " << std::get<std::string>(needs);
    EXPECT_EQ(std::get<SevenZipNeeds>(needs).what.rfind(c.largest, 0), 0u) << c.options << ": " << std::get<SevenZipNeeds>(needs).what;
    EXPECT_LT(std::get<SevenZipNeeds>(needs).bytes, 2 * InputMemory::kAllowance) << c.options;
  }
}

}  // namespace
}  // namespace tsvr
