// SPDX-License-Identifier: MIT
// The archive walk over archives made by the tools users have (zip, 7z, tar, gzip, xz):
// every member visited with what it is or why it is none, a tar's hard link read as the
// member it links to, inner archives walked in place, xz held to its memory limit, a
// stream read once; a 7z's declared dictionary counted before libarchive reads it; and
// the memory an input may hold.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "media/archive_source.h"
#include "media/archive_walk.h"
#include "media/input_memory.h"
#include "tests/media/sevenzip_fixture.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

using test::Shell;

bool Have(const std::string& tool) { return Shell("command -v " + tool + " >/dev/null 2>&1") == 0; }

// What a walk met: "NAME: diskette" (with " odd size" for a size mismatch),
// "NAME: skipped (REASON)" or "NAME: error TEXT", in walk order, then the archive's own
// error, if any, as "error TEXT".
struct Walked {
  std::vector<std::string> lines;
  std::map<std::string, std::vector<uint8_t>> bootSectors;  // of each diskette, by name
};

std::string Outcome(const MemberDiskette& m) {
  if (m.medium) return "diskette" + std::string(m.sizeMismatch ? " odd size" : "");
  if (m.notADiskette) return "skipped (" + (m.skipReason.empty() ? m.error : m.skipReason) + ")";
  return "error " + m.error;
}

MemberVisitor Collect(Walked& w, const std::string& prefix) {
  return [&w, prefix](MemberDiskette& m) {
    w.lines.push_back(m.name.substr(std::min(prefix.size(), m.name.size())) + ": " + Outcome(m));
    if (!m.medium) return;
    std::vector<uint8_t> sector(512);
    EXPECT_EQ(m.medium->ReadSectors(0, sector.data(), 512), SectorRead::Good) << m.name;
    w.bootSectors[m.name.substr(prefix.size())] = sector;
  };
}

class ArchiveWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"zip", "7z", "tar", "xz", "python3"})
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (tools/install-deps.sh installs it)";
    if (Shell("PATH=$PATH:/usr/sbin:/sbin command -v mkfs.fat >/dev/null") != 0)
      GTEST_SKIP() << "mkfs.fat (dosfstools) is needed";
    // Two diskettes told apart by their serial numbers, and one with 512 bytes too many.
    ASSERT_EQ(In("mkfs.fat -C -F 12 -i 1111AAAA x.img 1440 && mkfs.fat -C -F 12 -i 2222BBBB y.img 720 && "
                 "cp x.img odd.img && head -c 512 /dev/zero >> odd.img"),
              0);
  }
  int In(const std::string& command) {
    return Shell("cd " + dir.path() + " && PATH=$PATH:/usr/sbin:/sbin && { " + command + "; } >/dev/null 2>&1");
  }
  Walked Walk(const std::string& file, ImageKind kind) {
    Walked w;
    const std::string path = dir.File(file);
    const std::string error = WalkArchive(path, kind, std::nullopt, Collect(w, path));
    if (!error.empty()) w.lines.push_back("error " + error);
    return w;
  }
  // The file with the byte at `at` (from its end when negative) changed.
  void Flip(const std::string& from, const std::string& to, long at) {
    std::vector<uint8_t> bytes = test::ReadFile(dir.File(from));
    bytes[size_t(at < 0 ? long(bytes.size()) + at : at)] ^= 0xFF;
    test::WriteFile(dir.File(to), bytes);
  }
  test::TempDir dir;
};

TEST_F(ArchiveWalk, EveryMemberIsVisitedWithWhatItIsOrWhyItIsNone) {
  ASSERT_EQ(In("mkdir d && cp y.img d/ && zip -qr dirs.zip d odd.img && zip -q -P secret enc.zip x.img && "
               "7z a -bd -tzip -mem=AES256 -psecret aes.zip x.img && 7z a -bd -tzip -mm=Deflate64 d64.zip x.img && "
               "7z a -bd -psecret enc.7z x.img && 7z a -bd -psecret -mhe=on ench.7z x.img && "
               "7z a -bd -mx=1 good.7z x.img y.img && "
               "python3 -c \"import zipfile; zipfile.ZipFile('empty.zip', 'w').close()\" && "
               "ln -s x.img link.img && ln x.img hard.img && mkfifo pipe && "
               "tar cf links.tar x.img link.img hard.img pipe && mkdir t && cp x.img t/ && tar czf dot.tgz -C t ."),
            0);
  Flip("good.7z", "crc.7z", 40);  // inside the packed stream of the first member
  const struct {
    const char* file;
    ImageKind kind;
    std::vector<std::string> walked;
  } cases[] = {
      // Directories are no members; a raw member of no diskette's size says so.
      {"dirs.zip", ImageKind::Zip, {"!d/y.img: diskette", "!odd.img: diskette odd size"}},
      {"enc.zip", ImageKind::Zip, {"!x.img: error encrypted: extract it with its password first"}},
      {"aes.zip", ImageKind::Zip, {"!x.img: error encrypted: extract it with its password first"}},
      {"d64.zip", ImageKind::Zip,
       {"!x.img: error unsupported method: Unsupported ZIP compression method (9: deflation-64-bit)"}},
      {"enc.7z", ImageKind::SevenZip, {"!x.img: error encrypted: extract it with its password first"}},
      {"ench.7z", ImageKind::SevenZip, {"error 7z archive is encrypted: extract it with its password first"}},
      {"empty.zip", ImageKind::Zip, {": skipped (empty archive)"}},
      {"links.tar", ImageKind::Tar,
       {"!x.img: diskette", "!link.img: skipped (symbolic link)", "!hard.img: diskette", "!pipe: skipped (fifo)"}},
      {"dot.tgz", ImageKind::Gzip, {"!./x.img: diskette"}},
  };
  for (const auto& c : cases) {
    const Walked w = Walk(c.file, c.kind);
    EXPECT_EQ(w.lines, c.walked) << c.file;
    if (std::string(c.file) == "links.tar") {
      EXPECT_EQ(w.bootSectors.at("!hard.img"), w.bootSectors.at("!x.img"));
    }
  }
  // A damaged member is an error of its own, not a member that is no diskette.
  const Walked crc = Walk("crc.7z", ImageKind::SevenZip);
  ASSERT_FALSE(crc.lines.empty());
  EXPECT_EQ(crc.lines[0].rfind("!x.img: error damaged: ", 0), 0u) << crc.lines[0];
}

TEST_F(ArchiveWalk, InnerArchivesAreWalkedInPlaceHardLinksInsideThemToo) {
  ASSERT_EQ(In("ln x.img h.img && tar cf inner.tar x.img h.img && zip -q z.zip y.img && xz -k inner.tar && "
               "7z a -bd s.7z z.zip && tar czf outer.tar.gz inner.tar s.7z inner.tar.xz"),
            0);
  const Walked w = Walk("outer.tar.gz", ImageKind::Gzip);
  EXPECT_EQ(w.lines, (std::vector<std::string>{
                         "!inner.tar!x.img: diskette", "!inner.tar!h.img: diskette", "!s.7z!z.zip!y.img: diskette",
                         "!inner.tar.xz!x.img: diskette", "!inner.tar.xz!h.img: diskette"}));
  EXPECT_EQ(w.bootSectors.at("!inner.tar.xz!h.img"), w.bootSectors.at("!inner.tar!x.img"));
}

// The 7z files users have, made by 7z with its defaults and the options people use,
// read as they always were; one inside a compressed stream too.
TEST_F(ArchiveWalk, SevenZipArchivesAsUsersMakeThemAreRead) {
  const char* const options[] = {"",         "-mx=9",    "-mhc=off",  "-ms=off",     "-m0=LZMA", "-m0=LZMA2",
                                 "-mf=BCJ",  "-mf=BCJ2", "-m0=PPMd",  "-m0=BZip2",   "-m0=Deflate", "-mx=0"};
  const std::vector<std::string> both{"!x.img: diskette", "!y.img: diskette"};
  for (const char* o : options) {
    ASSERT_EQ(In(std::string("rm -f a.7z && 7z a -bd ") + o + " a.7z x.img y.img"), 0) << o;
    EXPECT_EQ(Walk("a.7z", ImageKind::SevenZip).lines, both) << o;
  }
  ASSERT_EQ(In("gzip -c a.7z > a.7z.gz"), 0);
  EXPECT_EQ(Walk("a.7z.gz", ImageKind::Gzip).lines, both);
}

// A 7z declaring a 1 GiB dictionary over a diskette: libarchive would take it and fill
// it as far as the data goes. It is refused before libarchive reads it, alone, inside a
// tar (whose walk goes on) and inside a compressed stream.
TEST_F(ArchiveWalk, ASevenZipDictionaryPastTheInputsBoundIsRefusedBeforeItIsAllocated) {
  namespace sz = test::sevenzip;
  ASSERT_EQ(In("xz --format=raw --lzma1=preset=0 -c x.img > x.lzma"), 0);
  const std::vector<uint8_t> lzma = test::ReadFile(dir.File("x.lzma"));
  const sz::Bytes packed(lzma.begin(), lzma.end());
  for (const auto& [name, dictionary] : {std::pair{"big.7z", 1u << 30}, std::pair{"fair.7z", 1u << 20}})
    test::WriteFile(dir.File(name), sz::ToVector(sz::Archive(packed, sz::Header(sz::Streams(0, packed.size(), {sz::Lzma(dictionary)}, 1474560), 1, "x.img"))));
  ASSERT_EQ(In("tar cf t.tar big.7z y.img && gzip -c big.7z > big.7z.gz"), 0);
  const std::string refused =
      "error 7z archive needs 1026 MiB to be read, more than one input may hold (272 MB across all its archives): "
      "its LZMA dictionary is 1024 MiB";
  EXPECT_EQ(Walk("fair.7z", ImageKind::SevenZip).lines, std::vector<std::string>{"!x.img: diskette"});
  EXPECT_EQ(Walk("big.7z", ImageKind::SevenZip).lines, std::vector<std::string>{refused});
  EXPECT_EQ(Walk("t.tar", ImageKind::Tar).lines, (std::vector<std::string>{"!big.7z: " + refused, "!y.img: diskette"}));
  EXPECT_EQ(Walk("big.7z.gz", ImageKind::Gzip).lines, std::vector<std::string>{": " + refused});
}

TEST_F(ArchiveWalk, AnXzStreamGetsWhatXzNineNeedsAndNoMore) {
  // The dictionary size of the stream's one block, set by hand (with the block header's
  // CRC-32), so that no encoder need hold a large one: 64 MiB is xz -9's.
  ASSERT_EQ(In("tar cf t.tar x.img && xz -0 -T1 -k t.tar && python3 -c \""
               "import sys, zlib\n"
               "b = bytearray(open('t.tar.xz', 'rb').read())\n"
               "size = (b[12] + 1) * 4\n"
               "for name, bits in (('64', 28), ('256', 32)):\n"
               "    c = bytearray(b)\n"
               "    assert c[14] == 0x21 and c[15] == 1\n"
               "    c[16] = bits\n"
               "    c[12 + size - 4:12 + size] = zlib.crc32(bytes(c[12:12 + size - 4])).to_bytes(4, 'little')\n"
               "    open('dict' + name + '.tar.xz', 'wb').write(c)\n\""),
            0);
  EXPECT_EQ(Walk("dict64.tar.xz", ImageKind::Xz).lines, std::vector<std::string>{"!x.img: diskette"});
  EXPECT_EQ(Walk("dict256.tar.xz", ImageKind::Xz).lines,
            std::vector<std::string>{
                "error xz archive: needs 256 MiB to decompress, more than the 66 MiB given to one stream (xz -9 needs 65)"});
}

TEST_F(ArchiveWalk, AStreamIsReadOnceFromWhereItStands) {
  ASSERT_EQ(In("ln x.img h.img && tar cf t.tar x.img h.img && gzip -c y.img > y.img.gz"), 0);
  // Through a pipe, as standard input is: the hard link's data cannot be read again.
  const auto piped = [&](const std::string& file) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const std::vector<uint8_t> bytes = file.empty() ? std::vector<uint8_t>{} : test::ReadFile(dir.File(file));
    std::thread writer([&] {
      for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
      }
      close(fds[1]);
    });
    Walked w;
    const std::string error = WalkStream(fds[0], "-", std::nullopt, Collect(w, "-"));
    if (!error.empty()) w.lines.push_back("error " + error);
    writer.join();
    close(fds[0]);
    return w.lines;
  };
  EXPECT_EQ(piped("t.tar"), (std::vector<std::string>{
                                "!x.img: diskette", "!h.img: error hard link to x.img: a pipe cannot be read again for its data"}));
  EXPECT_EQ(piped("y.img.gz"), std::vector<std::string>{": diskette"});
  EXPECT_EQ(piped(""), std::vector<std::string>{": skipped (is empty)"});
  // A file given as the stream (tsvr-scan - < t.tar) can be read again.
  const int fd = open(dir.File("t.tar").c_str(), O_RDONLY);
  Walked w;
  EXPECT_EQ(WalkStream(fd, "-", std::nullopt, Collect(w, "-")), "");
  close(fd);
  EXPECT_EQ(w.lines, (std::vector<std::string>{"!x.img: diskette", "!h.img: diskette"}));
}

// libarchive reads a 7z's headers as they were read and counted, whatever the file
// holds by then: the kept bytes stand in for the file's, and the rest is the file's.
TEST(PinnedSource, GivesTheKeptBytesInPlaceOfTheFiles) {
  auto file = std::make_shared<HeldBytes>();
  for (int i = 0; i < 100; ++i) file->bytes.push_back(uint8_t(i));
  std::vector<PinnedSource::Pin> pins{{10, std::vector<uint8_t>(20, 0xEE)}, {90, std::vector<uint8_t>(10, 0xDD)}};
  PinnedSource source(std::make_unique<MemorySource>(file), pins);
  const auto all = [&](int64_t from) {
    std::vector<uint8_t> got;
    EXPECT_EQ(source.Seek(from, SEEK_SET), from);
    for (const void* p; ;) {
      const ssize_t n = source.Next(&p);
      if (n <= 0) break;
      got.insert(got.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    }
    return got;
  };
  std::vector<uint8_t> expected = file->bytes;
  std::fill(expected.begin() + 10, expected.begin() + 30, 0xEE);
  std::fill(expected.begin() + 90, expected.end(), 0xDD);
  EXPECT_EQ(all(0), expected);
  EXPECT_EQ(all(15), std::vector<uint8_t>(expected.begin() + 15, expected.end()));
  EXPECT_EQ(source.Seek(-5, SEEK_END), 95);
}

// Whether `take` returns within a moment: not, while it waits for a share.
bool ReturnsAtOnce(const std::function<void()>& take, std::thread& waiting) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  waiting = std::thread([done, take] { take(), *done = true; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return *done;
}

TEST(InputMemory, AnInputWaitsForTheShareItNeedsAndNeverPassesItsBound) {
  MemoryShares small(1), large(1);
  auto first = std::make_unique<InputMemory>(small, large);
  EXPECT_TRUE(first->Take(InputMemory::kAllowance));  // the small share
  EXPECT_TRUE(first->Take(1));                         // and the large one
  EXPECT_FALSE(first->Take(InputMemory::kBound));
  EXPECT_EQ(first->held(), InputMemory::kAllowance + 1);
  // A second input waits for a small share, a third (with a small share of its own)
  // for the large one.
  MemoryShares otherSmall(1);
  InputMemory second(small, large), third(otherSmall, large);
  std::thread a, b;
  EXPECT_FALSE(ReturnsAtOnce([&] { EXPECT_TRUE(second.Take(1)); }, a)) << "two inputs held one small share";
  EXPECT_FALSE(ReturnsAtOnce([&] { EXPECT_TRUE(third.Take(InputMemory::kAllowance + 1)); }, b))
      << "two inputs held one large share";
  first.reset();
  a.join(), b.join();
  EXPECT_EQ(second.held() + third.held(), InputMemory::kAllowance + 2);
}

}  // namespace
}  // namespace tsvr
