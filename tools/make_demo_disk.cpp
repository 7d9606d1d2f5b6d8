// SPDX-License-Identifier: MIT
// tsvr-demo-disk: turns a freshly formatted diskette image into the demo's infected one.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scan/virus_table.h"
#include "tools/demo_disk.h"

namespace {

// Counted from 1, as PlantInfection expects; indexing VirusTable directly takes one less.
constexpr int kDemoVirus = 17;  // Form.A, which keeps the boot sector in a bad cluster

using tsvr::demo::Scheme;

// An unknown name gives false and leaves the scheme as it was.
bool SchemeOf(const std::string& name, Scheme& scheme) {
  if (name == "key") scheme = Scheme::SingleByteKey;
  else if (name == "offset") scheme = Scheme::OffsetKey;
  else if (name == "counter") scheme = Scheme::DescendingCounter;
  else return false;
  return true;
}

const char* SchemeText(Scheme scheme) {
  switch (scheme) {
    case Scheme::SingleByteKey: return "XORed with the single-byte key 6Fh";
    case Scheme::OffsetKey: return "XORed with its byte offsets";
    case Scheme::DescendingCounter: return "XORed with a descending counter";
  }
  return "";
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "tsvr-demo-disk: %s\n", text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Scheme scheme = Scheme::SingleByteKey;
  // The count is tested first, so argv[2] is read only when it exists; without it the single-byte
  // key stays.
  if (argc < 2 || argc > 3 || (argc == 3 && !SchemeOf(argv[2], scheme)))
    return Fail("usage: tsvr-demo-disk IMAGE [key|offset|counter]");
  const std::string path = argv[1];
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators take the bytes raw, without skipping whitespace as formatted reading
  // would.
  std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
  // A file that could not be opened has its fail bit set but not end-of-file, and stops here.
  if (!in.eof() && !in) return Fail("cannot read " + path);
  tsvr::demo::Planted planted;
  if (std::string error = tsvr::demo::PlantInfection(image, scheme, kDemoVirus, planted);
      !error.empty())
    return Fail(path + ": " + error);
  // Opening with trunc empties the input file, so this comes only after the planting succeeded in
  // memory; a refused image stays as it was on disk.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  // Flushing first brings out errors of writes still buffered, which would otherwise go unseen.
  if (!out.flush()) return Fail("cannot write " + path);
  std::printf("%s: the boot sector is kept in bad cluster %u (logical sector %d), %s;\n"
              "in its place a harmless test sector with the signature of %s at offset %d.\n",
              path.c_str(), planted.cluster, planted.logicalSector, SchemeText(scheme),
              std::string(tsvr::VirusTable[kDemoVirus - 1].name).c_str(), planted.signatureOffset);
  return 0;
}
