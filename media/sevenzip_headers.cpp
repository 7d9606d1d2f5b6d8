// SPDX-License-Identifier: MIT
// The headers of a 7z archive, read to count what libarchive's reader will hold for it.
#include "media/sevenzip_headers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "media/archive_library.h"

namespace tsvr {
namespace {

// Loaded by the archive walk before any archive is read.
const ArchiveLibrary& Lib() {
  std::string error;
  return *LoadArchiveLibrary(error);
}

constexpr uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr size_t kSignatureHeader = 32;

// The property IDs that open each part of a header.
enum : uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kEncodedHeader = 0x17,
};

// The method IDs of the coders, their bytes read as a big-endian number.
constexpr uint64_t kCopy = 0x00, kDelta = 0x03, kX86 = 0x03030103, kPowerPc = 0x03030205, kIa64 = 0x03030401,
                   kArm = 0x03030501, kArmThumb = 0x03030701, kSparc = 0x03030805, kArm64 = 0x0A,
                   kLzma = 0x030101, kLzma2 = 0x21, kPpmd = 0x030401, kBcj2 = 0x0303011B, kDeflate = 0x040108,
                   kBzip2 = 0x040202, kZstd = 0x04F71101, kAes = 0x06F10701;

// What libarchive holds besides the decoders' dictionaries and models, counted generously:
// its own state and buffers; a decoder's state; one entry of each of its tables (its
// structures and their allocations); the copies of the header (ours, its read-ahead,
// its buffer, the names it keeps).
constexpr uint64_t kReaderBytes = 1 << 20;
constexpr uint64_t kCoderState = 64 << 10;
constexpr uint64_t kFileBytes = 160, kFolderBytes = 256, kCoderBytes = 64, kStreamBytes = 32;
constexpr uint64_t kHeaderCopies = 3;
// libarchive reads folders of at most 4 coders; no 7-Zip method has more than 4 streams.
constexpr uint64_t kMostCoders = 4, kMostCoderStreams = 32;
// bzip2's tables for a 900 KB block; zstd's window at most, as libzstd limits it by default.
constexpr uint64_t kBzip2Bytes = 4 << 20, kZstdBytes = 128 << 20;
constexpr size_t kChunk = 64 * 1024;

uint32_t Load32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }
uint64_t Load64(const uint8_t* p) { return Load32(p) | uint64_t(Load32(p + 4)) << 32; }

uint32_t Crc32(const uint8_t* p, size_t n) {
  return uint32_t(Lib().crc32(Lib().crc32(0, nullptr, 0), p, uInt(n)));
}

// Sums and products that stop at the largest number rather than wrap.
uint64_t Add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t Times(uint64_t n, uint64_t each) { return n > UINT64_MAX / each ? UINT64_MAX : n * each; }
uint64_t Mib(uint64_t bytes) { return bytes / (1 << 20) + (bytes % (1 << 20) != 0); }

// A part of what libarchive holds, named in words when it is the largest: "its LZMA
// dictionary", "its table of 100 files".
struct Part {
  const char* noun = nullptr;
  uint64_t bytes = 0;
  uint64_t count = 0;  // the entries of a table
  std::string Words() const {
    const std::string what = count ? "its table of " + std::to_string(count) + " " + noun : std::string("its ") + noun;
    if (bytes < (1 << 20)) return what + " is " + std::to_string((bytes + 1023) >> 10) + " KiB";
    return what + " is " + std::to_string(Mib(bytes)) + " MiB";
  }
};

// What has been taken from the input's memory for the archive, given back unless kept.
class Taken {
 public:
  explicit Taken(InputMemory& memory) : memory_(memory) {}
  ~Taken() { memory_.Give(taken_); }
  Taken(const Taken&) = delete;
  Taken& operator=(const Taken&) = delete;

  // Takes `bytes` more for `part`; false past what the input may hold.
  bool Take(uint64_t bytes, Part part) {
    if (part.noun && part.bytes > largest_.bytes) largest_ = part;
    if (bytes > memory_.left() || !memory_.Take(size_t(bytes))) return wanted_ = Add(taken_, bytes), false;
    taken_ += bytes;
    return true;
  }
  size_t Keep() { return size_t(std::exchange(taken_, 0)); }
  // Why the last Take failed, as the rest of "7z archive ...".
  std::string TooMuch() const {
    const std::string bound = std::to_string(InputMemory::kBound >> 20) + " MB across all its archives";
    std::string text = "needs " + std::to_string(Mib(wanted_)) + " MiB to be read, more than ";
    if (wanted_ > InputMemory::kBound) text += "one input may hold (" + bound + ")";
    else text += "the " + std::to_string((memory_.left() + taken_) >> 20) + " MB one input may still hold (" + bound + ")";
    return largest_.noun ? text + ": " + largest_.Words() : text;
  }
  std::string What() const { return largest_.noun ? largest_.Words() : ""; }

 private:
  InputMemory& memory_;
  uint64_t taken_ = 0, wanted_ = 0;
  Part largest_;
};

struct Coder {
  uint64_t id = 0;
  uint64_t ins = 1, outs = 1;
  const uint8_t* props = nullptr;  // within the header's bytes
  size_t propsSize = 0;
};

// A folder: coders bound one to another, read from packed streams, giving one output.
struct Folder {
  std::vector<Coder> coders;
  std::vector<std::pair<uint64_t, uint64_t>> binds;  // (in stream, out stream it reads)
  std::vector<uint64_t> packed;                      // the in streams read from packed streams
  std::vector<uint64_t> sizes;                       // of each out stream
  uint64_t firstPack = 0;                            // its first among the archive's packed streams
  std::optional<uint32_t> crc;                       // of its output

  uint64_t Ins() const {
    uint64_t n = 0;
    for (const Coder& c : coders) n += c.ins;
    return n;
  }
  uint64_t Outs() const {
    uint64_t n = 0;
    for (const Coder& c : coders) n += c.outs;
    return n;
  }
  std::optional<uint64_t> BoundTo(uint64_t in) const {
    for (const auto& [i, o] : binds)
      if (i == in) return o;
    return std::nullopt;
  }
  // The out stream that no coder reads: the folder's output.
  std::optional<uint64_t> Output() const {
    for (uint64_t out = 0; out < sizes.size(); ++out)
      if (std::none_of(binds.begin(), binds.end(), [&](const auto& b) { return b.second == out; })) return out;
    return std::nullopt;
  }
};

struct Streams {
  uint64_t packPos = 0;  // of the first packed stream, after the signature header
  std::vector<uint64_t> packSizes;
  std::vector<Folder> folders;
};

// The bytes of a header, read front to back. Reading past the end fails the reader:
// it gives zeros from then on.
class HeaderBytes {
 public:
  HeaderBytes(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  bool ok() const { return ok_; }
  uint8_t Byte() {
    if (p_ == end_) return ok_ = false, 0;
    return *p_++;
  }
  // 7z's number: as many 1-bits lead its first byte as bytes follow, low byte first; the
  // rest of the first byte is the top of the number.
  uint64_t Number() {
    const uint8_t first = Byte();
    int extra = 0;
    while (extra < 8 && (first & (0x80 >> extra))) ++extra;
    uint64_t value = 0;
    for (int i = 0; i < extra; ++i) value |= uint64_t(Byte()) << (8 * i);
    if (extra < 8) value |= uint64_t(first & (0xFF >> (extra + 1))) << (8 * extra);
    return ok_ ? value : 0;
  }
  // The next `n` bytes, or null past the end.
  const uint8_t* Take(uint64_t n) {
    if (n > uint64_t(end_ - p_)) return ok_ = false, p_ = end_, nullptr;
    const uint8_t* at = p_;
    p_ += n;
    return at;
  }
  void Skip(uint64_t n) { Take(n); }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

// The parts of a header, read with what libarchive will hold for each table counted
// before this reader holds anything of it.
class HeaderReader {
 public:
  HeaderReader(const uint8_t* p, size_t n, Taken& taken) : in_(p, n), taken_(taken) {}
  uint8_t Byte() { return in_.Byte(); }
  bool ReadStreams(Streams& s);
  bool ReadHeader(Streams& main);
  const std::string& error() const { return error_; }

 private:
  bool PackInfo(Streams& s);
  bool UnpackInfo(Streams& s);
  bool SubStreams(Streams& s);
  bool ReadFolder(Folder& f);
  bool Digests(uint64_t n, std::vector<Folder>* folders);
  bool Damaged(const std::string& why) {
    if (error_.empty()) error_ = "is damaged: " + why;
    return false;
  }
  bool Truncated() { return Damaged("its header is truncated or malformed"); }
  bool Take(uint64_t n, uint64_t each, const char* noun) {
    if (taken_.Take(Times(n, each), Part{noun, Times(n, each), n})) return true;
    if (error_.empty()) error_ = taken_.TooMuch();
    return false;
  }
  HeaderBytes in_;
  Taken& taken_;
  std::string error_;
};

bool HeaderReader::ReadStreams(Streams& s) {
  uint8_t id = in_.Byte();
  if (id == kPackInfo) {
    if (!PackInfo(s)) return false;
    id = in_.Byte();
  }
  if (id == kUnpackInfo) {
    if (!UnpackInfo(s)) return false;
    id = in_.Byte();
  }
  if (id == kSubStreamsInfo) {
    if (!SubStreams(s)) return false;
    id = in_.Byte();
  }
  if (!in_.ok()) return Truncated();
  if (id != kEnd) return Damaged("its streams have a part of unknown kind (" + std::to_string(id) + ")");
  uint64_t pack = 0;
  for (Folder& f : s.folders) {
    f.firstPack = pack;
    pack += f.packed.size();
  }
  if (pack > s.packSizes.size()) return Damaged("its folders read more packed streams than it has");
  return true;
}

bool HeaderReader::PackInfo(Streams& s) {
  s.packPos = in_.Number();
  const uint64_t n = in_.Number();
  if (!Take(n, kStreamBytes, "packed streams")) return false;
  for (uint8_t id; (id = in_.Byte()) != kEnd && in_.ok();) {
    if (id == kSize)
      for (uint64_t i = 0; i < n && in_.ok(); ++i) s.packSizes.push_back(in_.Number());
    else if (id == kCrc) Digests(n, nullptr);
    else in_.Skip(in_.Number());
  }
  if (!in_.ok()) return Truncated();
  return s.packSizes.size() == n || Damaged("its packed streams have no sizes");
}

bool HeaderReader::UnpackInfo(Streams& s) {
  if (in_.Byte() != kFolder) return in_.ok() ? Damaged("its folders are missing") : Truncated();
  const uint64_t n = in_.Number();
  if (!Take(n, kFolderBytes, "folders")) return false;
  if (in_.Byte() != 0) return in_.ok() ? Damaged("its folders are kept in another stream") : Truncated();
  for (uint64_t i = 0; i < n && in_.ok(); ++i) {
    s.folders.emplace_back();
    if (!ReadFolder(s.folders.back())) return false;
  }
  if (in_.Byte() != kCodersUnpackSize) return in_.ok() ? Damaged("its folders have no sizes") : Truncated();
  for (Folder& f : s.folders) {
    f.sizes.resize(f.Outs());
    for (uint64_t& size : f.sizes) size = in_.Number();
  }
  for (uint8_t id; (id = in_.Byte()) != kEnd && in_.ok();) {
    if (id == kCrc) Digests(n, &s.folders);
    else in_.Skip(in_.Number());
  }
  return in_.ok() || Truncated();
}

bool HeaderReader::ReadFolder(Folder& f) {
  const uint64_t coders = in_.Number();
  if (!in_.ok()) return Truncated();
  if (coders == 0 || coders > kMostCoders) return Damaged("a folder has " + std::to_string(coders) + " coders");
  for (uint64_t i = 0; i < coders; ++i) {
    const uint8_t flags = in_.Byte();
    // Bits 6 and 7 are reserved; the low four give the length of the method's ID.
    if ((flags & 0xC0) || (flags & 0x0F) > 8) return in_.ok() ? Damaged("a coder has reserved flags") : Truncated();
    Coder c;
    const uint8_t* id = in_.Take(flags & 0x0F);
    for (int k = 0; id && k < (flags & 0x0F); ++k) c.id = c.id << 8 | id[k];
    if (flags & 0x10) c.ins = in_.Number(), c.outs = in_.Number();
    if (flags & 0x20) {
      c.propsSize = size_t(in_.Number());
      c.props = in_.Take(c.propsSize);
    }
    if (!in_.ok()) return Truncated();
    if (c.ins == 0 || c.outs == 0 || c.ins > kMostCoderStreams || c.outs > kMostCoderStreams)
      return Damaged("a coder has " + std::to_string(c.ins) + " streams in and " + std::to_string(c.outs) + " out");
    f.coders.push_back(c);
  }
  const uint64_t ins = f.Ins(), outs = f.Outs();
  if (!taken_.Take(kCoderBytes * coders + kStreamBytes * (ins + outs), Part{})) {
    if (error_.empty()) error_ = taken_.TooMuch();
    return false;
  }
  if (ins < outs - 1) return Damaged("a folder binds more streams than it reads");
  for (uint64_t i = 0; i + 1 < outs; ++i) {
    const uint64_t in = in_.Number(), out = in_.Number();
    if (in >= ins || out >= outs) return in_.ok() ? Damaged("a folder binds a stream it lacks") : Truncated();
    f.binds.emplace_back(in, out);
  }
  const uint64_t packed = ins - (outs - 1);
  for (uint64_t in = 0; packed == 1 && in < ins; ++in)
    if (!f.BoundTo(in)) f.packed.push_back(in);
  for (uint64_t i = 0; packed > 1 && i < packed; ++i) f.packed.push_back(in_.Number());
  if (!in_.ok()) return Truncated();
  if (f.packed.size() != packed || std::any_of(f.packed.begin(), f.packed.end(), [&](uint64_t in) { return in >= ins; }))
    return Damaged("a folder's packed streams do not match its coders");
  return true;
}

// `n` CRCs, each there or not; those of folders are kept in them.
bool HeaderReader::Digests(uint64_t n, std::vector<Folder>* folders) {
  const bool all = in_.Byte() != 0;
  std::vector<bool> defined;
  uint64_t count = all ? n : 0;
  for (uint64_t i = 0; !all && i < n && in_.ok(); i += 8) {
    const uint8_t bits = in_.Byte();
    for (uint64_t k = i; k < std::min(n, i + 8); ++k) {
      const bool is = bits & (0x80 >> (k - i));
      count += is;
      if (folders) defined.push_back(is);
    }
  }
  if (!folders) return in_.Skip(Times(count, 4)), in_.ok();
  for (uint64_t i = 0; i < n && in_.ok(); ++i)
    if (all || defined[i])
      if (const uint8_t* crc = in_.Take(4)) (*folders)[i].crc = Load32(crc);
  return in_.ok();
}

bool HeaderReader::SubStreams(Streams& s) {
  std::vector<uint64_t> counts(s.folders.size(), 1);
  uint64_t total = s.folders.size();
  uint8_t id = in_.Byte();
  for (; id != kEnd && id != kCrc && id != kSize && in_.ok(); id = in_.Byte()) {
    if (id != kNumUnpackStream) {
      in_.Skip(in_.Number());
      continue;
    }
    total = 0;
    for (uint64_t& count : counts) total = Add(total, count = in_.Number());
  }
  if (!Take(total, kStreamBytes, "streams")) return false;
  if (id == kSize) {
    for (uint64_t count : counts)
      for (uint64_t k = 1; k < count && in_.ok(); ++k) in_.Number();
    id = in_.Byte();
  }
  // A folder of one stream whose CRC is known already has no CRC here.
  uint64_t unknown = 0;
  for (size_t i = 0; i < counts.size(); ++i)
    if (counts[i] != 1 || !s.folders[i].crc) unknown += counts[i];
  for (; id != kEnd && in_.ok(); id = in_.Byte()) {
    if (id == kCrc) Digests(unknown, nullptr);
    else in_.Skip(in_.Number());
  }
  return in_.ok() || Truncated();
}

// Reads the header as far as its count of files: what follows is properties of the
// files, whose sizes the header's own holds.
bool HeaderReader::ReadHeader(Streams& main) {
  uint8_t id = in_.Byte();
  if (id == kArchiveProperties) {
    for (uint8_t type; (type = in_.Byte()) != kEnd && in_.ok();) in_.Skip(in_.Number());
    id = in_.Byte();
  }
  if (id == kAdditionalStreamsInfo) return Damaged("its header names additional streams, which 7-Zip never writes");
  if (id == kMainStreamsInfo) {
    if (!ReadStreams(main)) return false;
    id = in_.Byte();
  }
  if (!in_.ok()) return Truncated();
  if (id == kFilesInfo) {
    const uint64_t files = in_.Number();
    return (in_.ok() || Truncated()) && Take(files, kFileBytes, "files");
  }
  return id == kEnd || Damaged("its header has a part of unknown kind (" + std::to_string(id) + ")");
}

// Decoders whose state libarchive keeps from one folder to the next, one of each kind.
enum Family { kLzmaFamily, kPpmdFamily, kBzip2Family, kZlibFamily, kZstdFamily, kBcj2Family, kFamilies };

struct DecoderCost {
  Family family = kLzmaFamily;
  uint64_t bytes = 0;
  const char* noun = nullptr;
};

uint64_t Lzma2Dictionary(uint8_t p) { return p >= 40 ? 0xFFFFFFFFu : uint64_t(2 | (p & 1)) << (p / 2 + 11); }

// What libarchive's decoder for `c` allocates besides its state: a dictionary or a
// model as its properties declare, tables, a window. Nothing for a copy, for encryption
// (refused), or for a method libarchive does not know (refused before anything is
// allocated): those have no noun.
DecoderCost CoderCost(const Coder& c) {
  switch (c.id) {
    case kLzma: return {kLzmaFamily, c.propsSize >= 5 ? Load32(c.props + 1) : 0, "LZMA dictionary"};
    case kLzma2: return {kLzmaFamily, c.propsSize >= 1 ? Lzma2Dictionary(c.props[0]) : 0, "LZMA2 dictionary"};
    case kPpmd: return {kPpmdFamily, c.propsSize >= 5 ? Load32(c.props + 1) : 0, "PPMd model"};
    case kBzip2: return {kBzip2Family, kBzip2Bytes, "bzip2 decoder"};
    case kDeflate: return {kZlibFamily, 0, "Deflate decoder"};
    case kZstd: return {kZstdFamily, kZstdBytes, "zstd window"};
    case kDelta:
    case kX86:
    case kPowerPc:
    case kIa64:
    case kArm:
    case kArmThumb:
    case kSparc:
    case kArm64:
    case kBcj2: return {kLzmaFamily, 0, "filter"};
    default: return {};
  }
}

// The size of in stream `in` of `f`: that of the out stream it is bound to, or of its
// packed stream.
uint64_t InSize(const Streams& s, const Folder& f, uint64_t in) {
  if (auto out = f.BoundTo(in)) return *out < f.sizes.size() ? f.sizes[*out] : 0;
  const auto at = std::find(f.packed.begin(), f.packed.end(), in);
  const uint64_t pack = f.firstPack + uint64_t(at - f.packed.begin());
  return at != f.packed.end() && pack < s.packSizes.size() ? s.packSizes[pack] : 0;
}

// What libarchive holds to decode `f`, by family: its decoders, and whole the three
// streams a BCJ2 filter reads beside its main one (calls, jumps, the range coder's), as
// their sizes declare. `largest` becomes the largest single part, when larger.
std::array<uint64_t, kFamilies> FolderCost(const Streams& s, const Folder& f, Part& largest) {
  std::array<uint64_t, kFamilies> cost{};
  uint64_t in = 0;
  for (const Coder& c : f.coders) {
    const DecoderCost d = CoderCost(c);
    if (d.noun) cost[d.family] = Add(cost[d.family], Add(d.bytes, kCoderState));
    if (d.noun && d.bytes > largest.bytes) largest = Part{d.noun, d.bytes};
    if (c.id == kBcj2 && c.ins == 4) {
      uint64_t held = 0;
      for (uint64_t k = 1; k < 4; ++k) held = Add(held, InSize(s, f, in + k));
      cost[kBcj2Family] = Add(cost[kBcj2Family], held);
      if (held > largest.bytes) largest = Part{"buffer of BCJ2 streams", held};
    }
    in += c.ins;
  }
  return cost;
}

// Takes what libarchive holds for the folders of `s`, read one after another: the
// largest decoder of each family (it keeps one of each, made anew for each folder).
bool TakeFolders(const Streams& s, Taken& taken) {
  std::array<uint64_t, kFamilies> most{};
  Part largest;
  for (const Folder& f : s.folders) {
    const auto cost = FolderCost(s, f, largest);
    for (size_t i = 0; i < most.size(); ++i) most[i] = std::max(most[i], cost[i]);
  }
  uint64_t total = 0;
  for (uint64_t m : most) total = Add(total, m);
  return taken.Take(total, largest);
}

// liblzma's filter for a 7z method that may code a header, or LZMA_VLI_UNKNOWN.
lzma_vli FilterOf(uint64_t method) {
  switch (method) {
    case kLzma: return LZMA_FILTER_LZMA1;
    case kLzma2: return LZMA_FILTER_LZMA2;
    case kDelta: return LZMA_FILTER_DELTA;
    case kX86: return LZMA_FILTER_X86;
    case kPowerPc: return LZMA_FILTER_POWERPC;
    case kIa64: return LZMA_FILTER_IA64;
    case kArm: return LZMA_FILTER_ARM;
    case kArmThumb: return LZMA_FILTER_ARMTHUMB;
    case kSparc: return LZMA_FILTER_SPARC;
    case kArm64: return LZMA_FILTER_ARM64;
    default: return LZMA_VLI_UNKNOWN;
  }
}

// A chain of liblzma filters, with the options liblzma allocated for them.
struct Filters {
  std::array<lzma_filter, kMostCoders + 1> chain;
  size_t count = 0;
  Filters() {
    for (lzma_filter& f : chain) f.id = LZMA_VLI_UNKNOWN, f.options = nullptr;
  }
  ~Filters() {
    for (lzma_filter& f : chain) std::free(f.options);
  }
  Filters(const Filters&) = delete;
  Filters& operator=(const Filters&) = delete;
};

std::string CannotDecode(const Coder& c) {
  char id[24];
  std::snprintf(id, sizeof id, "%llX", static_cast<unsigned long long>(c.id));
  return std::string("cannot be read: its header is coded by a method other than LZMA, LZMA2 and their filters (") +
         id + ")";
}

// The filters of the chain that gives `f`'s output, from the coder that gives it to the
// one that reads the packed stream (liblzma's order); sets `in` to the in stream read
// from that packed stream. Copies are left out.
std::string ChainOf(const Folder& f, Filters& filters, uint64_t& in) {
  std::optional<uint64_t> out = f.Output();
  for (size_t step = 0; out && step < f.coders.size(); ++step) {
    size_t k = 0;
    uint64_t firstIn = 0, firstOut = 0;
    for (; k < f.coders.size() && firstOut + f.coders[k].outs <= *out; ++k)
      firstIn += f.coders[k].ins, firstOut += f.coders[k].outs;
    if (k == f.coders.size()) break;
    const Coder& c = f.coders[k];
    if (c.ins != 1 || c.outs != 1 || (c.id != kCopy && FilterOf(c.id) == LZMA_VLI_UNKNOWN)) return CannotDecode(c);
    if (c.id != kCopy) {
      lzma_filter& filter = filters.chain[filters.count++];
      filter.id = FilterOf(c.id);
      if (Lib().lzma_properties_decode(&filter, nullptr, c.props, c.propsSize) != LZMA_OK)
        return "is damaged: its header's coder properties are not valid";
    }
    out = f.BoundTo(firstIn);
    if (!out) return in = firstIn, "";
  }
  return "is damaged: its header's coders do not make a chain";
}

// Bytes whose pages are touched only as they are written: a header declared large
// but decoding to little takes little.
struct Buffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

// The `size` bytes of the header, decoded from `f`, the one folder of `s`.
std::variant<Buffer, std::string> DecodeHeader(const SevenZipRead& read, uint64_t archiveSize,
                                                             const Streams& s, const Folder& f, uint64_t size) {
  Filters filters;
  uint64_t in = 0;
  if (std::string error = ChainOf(f, filters, in); !error.empty()) return error;
  if (std::find(f.packed.begin(), f.packed.end(), in) == f.packed.end())
    return std::string("is damaged: its header's coders do not make a chain");
  const uint64_t pack = f.firstPack + uint64_t(std::find(f.packed.begin(), f.packed.end(), in) - f.packed.begin());
  uint64_t at = Add(kSignatureHeader, s.packPos);
  for (uint64_t i = 0; i < pack; ++i) at = Add(at, s.packSizes[i]);
  uint64_t left = s.packSizes[pack];
  const std::string truncated = "is damaged: it is truncated (its header's packed stream lies past its end)";
  if (at > archiveSize || left > archiveSize - at) return truncated;
  Buffer header{std::unique_ptr<uint8_t[]>(new uint8_t[size]), size_t(size)};
  if (filters.count == 0) {
    if (left < size || !read(at, header.bytes.get(), header.size)) return truncated;
    return header;
  }
  lzma_stream z = LZMA_STREAM_INIT;
  if (Lib().lzma_raw_decoder(&z, filters.chain.data()) != LZMA_OK) return "is damaged: its header's coders are not valid";
  std::vector<uint8_t> chunk(kChunk);
  z.next_out = header.bytes.get();
  z.avail_out = header.size;
  for (lzma_ret r = LZMA_OK; z.avail_out > 0 && r == LZMA_OK;) {
    if (z.avail_in == 0 && left > 0) {
      const size_t n = size_t(std::min<uint64_t>(left, chunk.size()));
      if (!read(at, chunk.data(), n)) break;
      at += n, left -= n;
      z.next_in = chunk.data();
      z.avail_in = n;
    }
    r = Lib().lzma_code(&z, left == 0 ? LZMA_FINISH : LZMA_RUN);
  }
  const bool whole = z.avail_out == 0;
  Lib().lzma_end(&z);
  if (!whole) return "is damaged: its header does not decode";
  return header;
}

// Decodes the encoded header read by `reader` into `header`, with what its decoders
// take, and reads it into `main`. An encrypted header is read no further.
std::string ReadEncodedHeader(const SevenZipRead& read, uint64_t size, HeaderReader& reader, Taken& taken,
                              Buffer& header, Streams& main) {
  Streams s;
  if (!reader.ReadStreams(s)) return reader.error();
  if (s.folders.size() != 1) return "is damaged: its encoded header is not in one folder";
  const Folder& f = s.folders[0];
  if (!TakeFolders(s, taken)) return taken.TooMuch();
  if (std::any_of(f.coders.begin(), f.coders.end(), [](const Coder& c) { return c.id == kAes; })) return "";
  const auto out = f.Output();
  if (!out) return "is damaged: its encoded header's folder has no output";
  const uint64_t unpacked = f.sizes[*out];
  if (!taken.Take(Times(unpacked, kHeaderCopies), Part{"header", unpacked})) return taken.TooMuch();
  // The packed header is kept as it is read, and libarchive reads it again: a coded
  // header is no larger than the header itself, give or take a little.
  uint64_t packed = 0;
  for (uint64_t i = 0; i < f.packed.size(); ++i) packed = Add(packed, s.packSizes[f.firstPack + i]);
  if (packed > Add(Times(unpacked, 2), kChunk)) return "is damaged: its header's packed stream is larger than its header";
  if (!taken.Take(Times(packed, 2), Part{"header", unpacked})) return taken.TooMuch();
  auto decoded = DecodeHeader(read, size, s, f, unpacked);
  if (auto* error = std::get_if<std::string>(&decoded)) return *error;
  header = std::move(std::get<Buffer>(decoded));
  if (f.crc && Crc32(header.bytes.get(), header.size) != *f.crc) return "is damaged: its header's CRC does not match";
  HeaderReader inner(header.bytes.get(), header.size, taken);
  if (inner.Byte() != kHeader) return "is damaged: its encoded header decodes to no header";
  return inner.ReadHeader(main) ? "" : inner.error();
}

}  // namespace

std::variant<SevenZipNeeds, std::string> ReadSevenZipNeeds(const SevenZipRead& read, uint64_t size,
                                                           InputMemory& memory) {
  Taken taken(memory);
  if (!taken.Take(kReaderBytes, Part{})) return taken.TooMuch();
  uint8_t start[kSignatureHeader];
  if (size < kSignatureHeader || !read(0, start, sizeof start))
    return std::string("is damaged: it is truncated in its signature header");
  if (std::memcmp(start, kSignature, sizeof kSignature) != 0) return std::string("is damaged: it has no 7z signature");
  if (start[6] != 0)
    return "cannot be read: it is of 7z format version " + std::to_string(start[6]) + "." + std::to_string(start[7]);
  if (Crc32(start + 12, 20) != Load32(start + 8)) return std::string("is damaged: its signature header's CRC does not match");
  const uint64_t offset = Load64(start + 12), length = Load64(start + 20);
  // An archive of nothing has no header at all.
  if (length == 0) return SevenZipNeeds{taken.Keep(), ""};
  const std::string truncated = "is damaged: it is truncated (its header lies past its end)";
  if (offset > size - kSignatureHeader || length > size - kSignatureHeader - offset) return truncated;
  if (!taken.Take(Times(length, kHeaderCopies), Part{"header", length})) return taken.TooMuch();
  std::vector<uint8_t> next(length);
  if (!read(kSignatureHeader + offset, next.data(), next.size())) return truncated;
  if (Crc32(next.data(), next.size()) != Load32(start + 28)) return std::string("is damaged: its header's CRC does not match");
  HeaderReader reader(next.data(), next.size(), taken);
  Streams main;
  Buffer decoded;  // what `main` refers to, for an encoded header
  const uint8_t kind = reader.Byte();
  if (kind == kHeader) {
    if (!reader.ReadHeader(main)) return reader.error();
  } else if (kind == kEncodedHeader) {
    if (std::string error = ReadEncodedHeader(read, size, reader, taken, decoded, main); !error.empty()) return error;
  } else {
    return "is damaged: its header is of unknown kind (" + std::to_string(kind) + ")";
  }
  if (!TakeFolders(main, taken)) return taken.TooMuch();
  std::string what = taken.What();
  return SevenZipNeeds{taken.Keep(), std::move(what)};
}

}  // namespace tsvr
