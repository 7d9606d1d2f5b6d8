// SPDX-License-Identifier: MIT
// Plants the benchmark corpus's findings into images made by mkfs.fat: known virus
// signatures in some boot sectors, and for a few of those the original boot sector
// scrambled into a cluster marked bad, as the demo diskette has it. Writes the list of
// planted images, and the signature rules for the other scanners.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "media/hard_disk_image.h"
#include "run/run.h"
#include "scan/virus_table.h"
#include "tools/demo_disk.h"

namespace {

using tsvr::Sector;

bool ReadSector(std::fstream& f, long logical, Sector& s) {
  f.seekg(logical * 512);
  return bool(f.read(reinterpret_cast<char*>(s.data()), 512));
}

void WriteSector(std::fstream& f, long logical, const Sector& s) {
  f.seekp(logical * 512);
  f.write(reinterpret_cast<const char*>(s.data()), 512);
}

std::string Identifier(std::string_view name) {
  std::string id;
  for (char c : name) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return id;
}

std::string Hex(const std::array<uint8_t, 8>& bytes, const char* between) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    out += (i ? between : "") + std::string(b);
  }
  return out;
}

// The 32 signatures as rules for the other scanners, each limited to a signature that
// starts in the first 512 bytes, as the boot sector scan sees it.
void WriteRules(const char* yaraPath, const char* clamPath) {
  std::ofstream yara(yaraPath), clam(clamPath);
  const auto& table = tsvr::InitVirusTable();
  for (size_t i = 0; i < table.size(); ++i) {
    const std::string id = "v" + std::to_string(i + 1) + "_" + Identifier(table[i].name);
    yara << "rule " << id << " { strings: $s = { " << Hex(table[i].signature, " ")
         << " } condition: $s in (0..504) }\n";
    clam << "Tessivar." << id << ":0:0,504:" << Hex(table[i].signature, "") << "\n";
  }
}

// A rule set of COUNT rules for tsvr-scan --rules, as a researcher's might be: the 32
// signatures as above, then rules of other shapes that match no image of the corpus
// (random bytes, with and without wildcards and jumps, text in ASCII and UTF-16, a
// regular expression, conditions on the triage's variables and on fixed offsets).
void WriteRuleSet(const char* path, long count) {
  std::ofstream yara(path);
  const auto& table = tsvr::InitVirusTable();
  for (size_t i = 0; i < table.size() && long(i) < count; ++i)
    yara << "rule v" << i + 1 << "_" << Identifier(table[i].name) << " : signature { strings: $s = { "
         << Hex(table[i].signature, " ") << " } condition: $s in (0..504) }\n";
  std::mt19937 random(20261225);
  const auto bytes = [&] {
    std::array<uint8_t, 8> b;
    for (uint8_t& x : b) x = uint8_t(random());
    return b;
  };
  for (long i = long(table.size()); i < count; ++i) {
    const std::string hex = Hex(bytes(), " ");
    yara << "rule r" << i << " {\n  meta: author = \"bench\" severity = \"" << (i % 4 ? "high" : "info") << "\"\n";
    switch (i % 6) {
      case 0: yara << "  strings: $a = { " << hex << " }\n  condition: $a\n"; break;
      case 1: yara << "  strings: $a = { " << hex.substr(0, 11) << " ?? " << hex.substr(15) << " }\n  condition: $a\n"; break;
      case 2: yara << "  strings: $a = { " << hex.substr(0, 11) << " [2-6] " << hex.substr(12) << " }\n  condition: $a\n"; break;
      case 3: yara << "  strings: $a = \"BENCH" << i << "x\" ascii wide nocase\n  condition: $a and tsvr_sector == \"sector0\"\n"; break;
      case 4: yara << "  strings: $a = /VIRUS_[0-9]{3}_" << i << "/\n  condition: $a\n"; break;
      default:
        yara << "  strings: $a = { " << hex << " } $b = { " << Hex(bytes(), " ") << " }\n"
             << "  condition: uint16(510) == 0xAA55 and ($a at 62 or #b > 2) and tsvr_format == \"1.44 MB\"\n";
    }
    yara << "}\n";
  }
}

// Every image of LIST gets a signature in its boot code: a box where the search runs
// for every image.
int InfectEvery(const char* listPath) {
  std::ifstream list(listPath);
  const auto& table = tsvr::InitVirusTable();
  long i = 0;
  for (std::string path; std::getline(list, path); ++i) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    Sector boot;
    if (!ReadSector(f, 0, boot)) return std::fprintf(stderr, "cannot read %s\n", path.c_str()), 1;
    int virus = 1 + int(i % 32);
    if (virus == 11) virus = 10;
    std::memcpy(&boot[400], table[size_t(virus - 1)].signature.data(), 8);
    WriteSector(f, 0, boot);
  }
  return 0;
}

// COUNT sparse copies of TEMPLATE (a 360 KB image, whose boot sector, FATs and root
// directory all lie in its first 4 KB) in DIR/dNN/: a large corpus that takes little disk.
int SparseCopies(long count, const std::string& dir, const char* templatePath) {
  std::ifstream in(templatePath, std::ios::binary);
  std::vector<char> head(4096);
  in.read(head.data(), std::streamsize(head.size()));
  in.seekg(0, std::ios::end);
  const long size = long(in.tellg());
  for (long i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/d%02ld", i % 100);
    const std::string sub = dir + name;
    if (i < 100) std::filesystem::create_directories(sub);
    std::snprintf(name, sizeof name, "/img%06ld.img", i);
    const std::string path = sub + name;
    {
      std::ofstream out(path, std::ios::binary);
      out.write(head.data(), std::streamsize(head.size()));
    }
    std::filesystem::resize_file(path, uintmax_t(size));
  }
  return 0;
}

// A template's blocks that hold anything, by offset: what its copies write.
struct Template {
  uint64_t size = 0;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> blocks;
  bool hardDisk = false;
};

Template ReadTemplate(const char* path) {
  Template t;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  t.size = uint64_t(lseek(fd, 0, SEEK_END));
  std::vector<uint8_t> block(4096);
  for (off_t at = lseek(fd, 0, SEEK_DATA); at >= 0 && uint64_t(at) < t.size; at = lseek(fd, at, SEEK_DATA)) {
    const ssize_t n = pread(fd, block.data(), block.size(), at);
    if (n <= 0) break;
    if (std::any_of(block.begin(), block.begin() + n, [](uint8_t b) { return b != 0; }))
      t.blocks.emplace_back(uint64_t(at), std::vector<uint8_t>(block.begin(), block.begin() + n));
    at += n;
  }
  close(fd);
  if (!t.blocks.empty() && t.blocks[0].first == 0 && t.blocks[0].second.size() >= 512)
    t.hardDisk = !tsvr::WhyNotPartitioned(std::span<const uint8_t, 512>(t.blocks[0].second.data(), 512), t.size / 512);
  return t;
}

// COUNT sparse copies of the TEMPLATES in turn in DIR/dNN/, only their data written;
// every 20th made infected, as the disinfector's road shows each kind: a hard disk as
// an MBR virus does it (NYB's signature in the record, the original kept in sector 6),
// a diskette with a signature after mkfs.fat's message. PLANTED lists those.
int Copies(long count, const std::string& dir, const char* plantedPath, const std::vector<std::string>& templates) {
  std::vector<Template> all;
  for (const std::string& t : templates) all.push_back(ReadTemplate(t.c_str()));
  std::ofstream planted(plantedPath);
  const auto& nyb = tsvr::InitVirusTable()[4].signature;
  for (long i = 0; i < count; ++i) {
    const Template& t = all[size_t(i) % all.size()];
    char name[64];
    std::snprintf(name, sizeof name, "/d%02ld", i % 100);
    if (i < 100) std::filesystem::create_directories(dir + name);
    std::snprintf(name + std::strlen(name), sizeof name - std::strlen(name), "/%s%06ld.img",
                  t.hardDisk ? "disk" : "img", i);
    const std::string path = dir + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (const auto& [at, bytes] : t.blocks)
      if (pwrite(fd, bytes.data(), bytes.size(), off_t(at)) != ssize_t(bytes.size())) return 1;
    if (ftruncate(fd, off_t(t.size)) != 0) return 1;
    if (i % 20 == 7) {
      std::vector<uint8_t> zero(t.blocks[0].second.begin(), t.blocks[0].second.begin() + 512);
      if (t.hardDisk && pwrite(fd, zero.data(), 512, 6 * 512) != 512) return 1;
      std::memcpy(&zero[t.hardDisk ? 100 : 400], nyb.data(), nyb.size());
      if (pwrite(fd, zero.data(), 512, 0) != 512) return 1;
      planted << path << "\tNYB\n";
    }
    close(fd);
  }
  return 0;
}

}  // namespace

// make_corpus --copies COUNT DIR PLANTED TEMPLATE...: COUNT sparse copies of the
// templates (diskettes or hard disks), every 20th infected with NYB.
// make_corpus --every LIST: a signature in every image of LIST.
// make_corpus --sparse COUNT DIR TEMPLATE: COUNT sparse copies of a 360 KB image.
// make_corpus --rules YARA CLAMAV: writes the signature rules for yara and clamscan.
// make_corpus --rule-set YARA COUNT: a set of COUNT rules for tsvr-scan --rules.
// make_corpus LIST PLANTED: every 20th image of LIST gets a signature (virus 1 + i % 32,
// skipping the twin of row 10), every 100th also its original scrambled into a bad
// cluster. PLANTED receives "path<TAB>virus name" lines.
int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--rules") return WriteRules(argv[2], argv[3]), 0;
  if (argc == 4 && std::string(argv[1]) == "--rule-set") return WriteRuleSet(argv[2], std::stol(argv[3])), 0;
  if (argc == 3 && std::string(argv[1]) == "--every") return InfectEvery(argv[2]);
  if (argc >= 6 && std::string(argv[1]) == "--copies")
    return Copies(std::stol(argv[2]), argv[3], argv[4], std::vector<std::string>(argv + 5, argv + argc));
  if (argc == 5 && std::string(argv[1]) == "--sparse")
    return SparseCopies(std::stol(argv[2]), argv[3], argv[4]);
  if (argc < 3) return std::fprintf(stderr, "usage: make_corpus LIST PLANTED\n"), 2;
  std::ifstream list(argv[1]);
  std::ofstream planted(argv[2]);
  const auto& table = tsvr::InitVirusTable();
  long i = 0;
  for (std::string path; std::getline(list, path); ++i) {
    if (i % 20 != 7) continue;
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    Sector boot;
    if (!ReadSector(f, 0, boot)) continue;
    int virus = 1 + int(i / 20) % 32;
    if (virus == 11) virus = 10;  // the same bytes; the table names the first
    if (i % 100 == 7) {
      // The whole road, as the demo diskette has it: the original scrambled into the
      // last free cluster, marked bad.
      f.close();
      std::ifstream in(path, std::ios::binary);
      std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      in.close();
      tsvr::demo::Planted where;
      if (!tsvr::demo::PlantInfection(image, tsvr::demo::Scheme::SingleByteKey, virus, where).empty())
        continue;
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    } else {
      // The signature lies in the boot code after mkfs.fat's message, where nothing runs.
      std::memcpy(&boot[400], table[size_t(virus - 1)].signature.data(), 8);
      WriteSector(f, 0, boot);
    }
    planted << path << '\t' << table[size_t(virus - 1)].name << '\n';
  }
  return 0;
}
