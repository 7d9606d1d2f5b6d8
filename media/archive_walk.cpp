// SPDX-License-Identifier: MIT
// libarchive over an archive: members sniffed by their first bytes, raw ones decoded on
// demand; an inner tar or compressed stream read straight from its outer member, an
// inner zip or 7z (read by seeking) and the containers held in memory, within what the
// input may hold.
#include "media/archive_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <cerrno>
#include <cstring>
#include <utility>

#include "media/archive_library.h"
#include "media/archive_source.h"
#include "media/ewf_image.h"
#include "media/input_memory.h"
#include "media/libdsk_image.h"
#include "media/raw_geometry.h"
#include "media/sector_image.h"
#include "media/sevenzip_headers.h"

namespace tsvr {
namespace {

constexpr int kDeepestNesting = 6;
// A diskette container is a few megabytes at most, and so is a raw diskette whose
// stream does not say its size.
constexpr size_t kLargestContainer = 64u << 20;
constexpr size_t kChunk = 64 * 1024;
constexpr const char* kEncrypted = "encrypted: extract it with its password first";

// Loaded by the walk's entry points before anything here runs.
const ArchiveLibrary& Lib() {
  std::string error;
  return *LoadArchiveLibrary(error);
}

const char* KindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::Zip: return "zip";
    case ImageKind::SevenZip: return "7z";
    case ImageKind::Tar: return "tar";
    case ImageKind::Gzip: return "gzip";
    case ImageKind::Bzip2: return "bzip2";
    case ImageKind::Xz: return "xz";
    default: return "archive";
  }
}

bool Mentions(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// "damaged: TEXT", once however many levels pass it on.
std::string Damaged(const std::string& text) {
  return text.rfind("damaged: ", 0) == 0 ? text : "damaged: " + text;
}

// One member met in an archive.
struct Entry {
  size_t index = 0;  // its place among every header of the archive, directories too
  std::string name;
  mode_t type = AE_IFREG;
  std::string hardLink;  // the member a tar's hard link without data of its own names
  bool sizeKnown = false;
  uint64_t size = 0;
  std::optional<int64_t> modified;  // seconds since 1970, when the archive records it
  bool encrypted = false;
};

// The `n` bytes of a seekable `source` from `offset`; false when they are not all there.
bool ReadAt(ArchiveSource& source, uint64_t offset, uint8_t* into, size_t n) {
  if (source.Seek(int64_t(offset), SEEK_SET) != int64_t(offset)) return false;
  for (const void* bytes; n > 0;) {
    const ssize_t got = source.Next(&bytes);
    if (got <= 0) return false;
    const size_t use = std::min(n, size_t(got));
    std::memcpy(into, bytes, use);
    into += use, n -= use;
  }
  return true;
}

// One open archive, read member after member. A member's data is read forward only;
// `generation` moves on with each member so that a medium of an earlier one knows.
class Archive {
 public:
  Archive(ImageKind kind, std::unique_ptr<ArchiveSource> source, InputMemory& memory)
      : source_(kind == ImageKind::Xz ? std::make_unique<XzSource>(std::move(source), memory) : std::move(source)),
        a_(Lib().archive_read_new()),
        memory_(memory) {
    const ArchiveLibrary& l = Lib();
    // Only what the triage reads, in this process, on bytes of strangers: no filter that
    // would start a program or take much memory, no format that reads files it names
    // (mtree). An xz stream is decoded by XzSource.
    if (kind == ImageKind::Gzip || kind == ImageKind::Bzip2) {
      l.archive_read_support_filter_gzip(a_);
      l.archive_read_support_filter_bzip2(a_);
    }
    if (kind == ImageKind::Zip || IsCompressed(kind)) l.archive_read_support_format_zip(a_);
    // A 7z inside a compressed stream is read as its one member, held in memory, so that
    // its headers can be read first (below).
    if (kind == ImageKind::SevenZip) l.archive_read_support_format_7zip(a_);
    if (kind == ImageKind::Tar || IsCompressed(kind)) l.archive_read_support_format_tar(a_);
    // A compressed stream with no archive in it is one diskette: the raw format, which
    // bids lowest, takes it when no archive format claims the data. A stream of its own
    // (Raw) is one member as it is.
    if (kind == ImageKind::Raw || IsCompressed(kind)) l.archive_read_support_format_raw(a_);
    if (kind == ImageKind::SevenZip && !CountSevenZip()) return;
    l.archive_read_set_read_callback(a_, &Archive::ReadBytes);
    if (source_->seekable()) l.archive_read_set_seek_callback(a_, &Archive::SeekBytes);
    l.archive_read_set_callback_data(a_, source_.get());
    opened_ = l.archive_read_open1(a_) == ARCHIVE_OK;
    if (!opened_) error_ = ErrorText();
  }
  ~Archive() {
    Lib().archive_read_free(a_);
    memory_.Give(counted_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // The next member (no directory); false at the end or on an error (then error() is
  // set).
  bool Next() {
    ++generation_;
    if (!error_.empty()) return false;
    const ArchiveLibrary& l = Lib();
    for (int retries = 0;;) {
      archive_entry* entry = nullptr;
      const int r = l.archive_read_next_header(a_, &entry);
      if (r == ARCHIVE_EOF) return false;
      if (r == ARCHIVE_RETRY && ++retries < 3) continue;
      if (r < ARCHIVE_WARN || r == ARCHIVE_RETRY || !entry) return error_ = ErrorText(), false;
      const size_t index = headers_++;
      const mode_t type = l.archive_entry_filetype(entry);
      if (type == AE_IFDIR) continue;
      const char* name = l.archive_entry_pathname(entry);
      const char* link = l.archive_entry_hardlink(entry);
      entry_ = Entry{};
      entry_.index = index;
      entry_.name = name ? name : "";
      entry_.type = type ? type : mode_t(AE_IFREG);
      entry_.sizeKnown = l.archive_entry_size_is_set(entry) != 0;
      entry_.size = entry_.sizeKnown ? uint64_t(std::max<la_int64_t>(0, l.archive_entry_size(entry))) : 0;
      // A hard link that carries data (pax allows it) is read as it is.
      if (link && entry_.size == 0) entry_.hardLink = link;
      entry_.encrypted = l.archive_entry_is_data_encrypted(entry) > 0;
      if (l.archive_entry_mtime_is_set(entry)) entry_.modified = l.archive_entry_mtime(entry);
      return true;
    }
  }
  // Reads up to `n` bytes of the member: the count, 0 at its end, -1 on an error (then
  // readError() says what).
  ssize_t Read(uint8_t* buffer, size_t n) {
    const la_ssize_t got = Lib().archive_read_data(a_, buffer, n);
    if (got < 0) readError_ = ErrorText();
    return got < 0 ? -1 : ssize_t(got);
  }
  bool opened() const { return opened_; }
  bool raw() const { return Lib().archive_format(a_) == ARCHIVE_FORMAT_RAW; }
  const Entry& entry() const { return entry_; }
  uint64_t generation() const { return generation_; }
  const std::string& error() const { return error_; }
  // Why the archive was refused before libarchive read it, in full, or "".
  const std::string& refused() const { return refused_; }
  const std::string& readError() const { return readError_; }
  ArchiveSource& source() { return *source_; }

 private:
  static bool IsCompressed(ImageKind kind) {
    return kind == ImageKind::Gzip || kind == ImageKind::Bzip2 || kind == ImageKind::Xz;
  }
  static la_ssize_t ReadBytes(archive* a, void* data, const void** bytes) {
    ArchiveSource* source = static_cast<ArchiveSource*>(data);
    const ssize_t n = source->Next(bytes);
    if (n < 0 && !source->error().empty()) Lib().archive_set_error(a, EIO, "%s", source->error().c_str());
    return n;
  }
  static la_int64_t SeekBytes(archive*, void* source, la_int64_t offset, int whence) {
    return static_cast<ArchiveSource*>(source)->Seek(offset, whence);
  }
  std::string ErrorText() const {
    const char* text = Lib().archive_error_string(a_);
    return text ? text : "unreadable";
  }
  // libarchive's 7z reader allocates whatever the archive's headers declare (a
  // dictionary of up to 4 GiB): they are read here first, and what it will hold is
  // counted as the input's until the archive is closed, or the archive is refused.
  // libarchive then reads the very bytes read here, kept, should the file change.
  bool CountSevenZip() {
    ArchiveSource& source = *source_;
    const int64_t size = source.seekable() ? source.Seek(0, SEEK_END) : -1;
    if (size < 0) refused_ = "7z archive cannot be read: it is read by seeking, which a pipe cannot do";
    if (size < 0) return error_ = refused_, false;
    std::vector<PinnedSource::Pin> pins;
    auto needs = ReadSevenZipNeeds(
        [&](uint64_t at, uint8_t* into, size_t n) { return ReadAt(source, at, into, n) && Pin(pins, at, into, n); },
        uint64_t(size), memory_);
    if (auto* error = std::get_if<std::string>(&needs)) return refused_ = error_ = "7z archive " + *error, false;
    counted_ = std::get<SevenZipNeeds>(needs).bytes;
    source_ = std::make_unique<PinnedSource>(std::move(source_), std::move(pins));
    return true;
  }
  // Keeps the `n` bytes read at `at`; false when they overlap bytes kept already, which
  // no 7z's headers do.
  static bool Pin(std::vector<PinnedSource::Pin>& pins, uint64_t at, const uint8_t* bytes, size_t n) {
    for (const PinnedSource::Pin& pin : pins)
      if (at < pin.offset + pin.bytes.size() && pin.offset < at + n) return false;
    if (!pins.empty() && pins.back().offset + pins.back().bytes.size() == at)
      pins.back().bytes.insert(pins.back().bytes.end(), bytes, bytes + n);
    else
      pins.push_back({at, std::vector<uint8_t>(bytes, bytes + n)});
    return true;
  }
  std::unique_ptr<ArchiveSource> source_;
  archive* a_;
  InputMemory& memory_;
  size_t counted_ = 0;  // what libarchive holds for a 7z
  std::string refused_;
  Entry entry_;
  std::string error_, readError_;
  size_t headers_ = 0;
  uint64_t generation_ = 0;
  bool opened_ = false;
};

// The data of the current member, decoded as far as anyone has asked, and held within
// what the input may hold.
class MemberData {
 public:
  MemberData(std::shared_ptr<Archive> archive, InputMemory& memory)
      : archive_(std::move(archive)), memory_(memory), generation_(archive_->generation()) {}
  ~MemberData() { memory_.Give(counted_); }
  MemberData(const MemberData&) = delete;
  MemberData& operator=(const MemberData&) = delete;

  // Decodes until `bytes` are held (or the member ends, or fails); true if they are.
  bool Reach(uint64_t bytes) {
    while (data_.size() < bytes && !ended_ && !passedOn_) {
      if (!current()) return failed_ = true, false;  // the walk moved on
      const size_t was = data_.size();
      const size_t chunk = std::max<size_t>(kChunk, size_t(std::min<uint64_t>(bytes - was, 1u << 20)));
      if (!Room(was + chunk)) return false;
      data_.resize(was + chunk);
      const ssize_t n = Read(data_.data() + was, chunk);
      data_.resize(was + size_t(std::max<ssize_t>(n, 0)));
    }
    // At the member's last byte one more read meets its end, and with it the check of
    // the member's CRC.
    const Entry& e = archive_->entry();
    if (!ended_ && !passedOn_ && e.sizeKnown && data_.size() >= e.size && current()) {
      uint8_t probe[512];
      Read(probe, sizeof probe);
      if (!ended_) ended_ = failed_ = true;  // more than the member's size
    }
    return data_.size() >= bytes && !failed_;
  }
  bool ReadAll(size_t limit) { return Reach(uint64_t(limit) + 1), ended_ && !failed_ && data_.size() <= limit; }
  // Reads on past what is held, without holding it: a stream read through once. What
  // is held stays readable; nothing after it is held any more.
  ssize_t ReadOn(uint8_t* buffer, size_t n) {
    passedOn_ = true;
    if (ended_) return failed_ ? -1 : 0;
    if (!current()) return failed_ = true, -1;
    return Read(buffer, n);
  }
  // Feeds every byte of the member, first to last: what is held, then the rest read on.
  // `keep` bytes are held first, for a medium that still reads them afterwards.
  bool Feed(uint64_t keep, const std::function<void(const uint8_t*, size_t)>& feed) {
    if (!passedOn_ && !ended_) Reach(keep);
    if (failed_) return false;
    feed(data_.data(), data_.size());
    std::vector<uint8_t> buffer(ended_ ? 0 : kChunk);
    for (ssize_t n; !ended_ && (n = ReadOn(buffer.data(), buffer.size())) > 0;) feed(buffer.data(), size_t(n));
    return !failed_;
  }
  // The bytes held, handed over with their count against the input's memory.
  std::shared_ptr<const HeldBytes> Release() {
    auto held = std::make_shared<HeldBytes>();
    held->bytes = std::move(data_);
    held->memory = &memory_;
    held->counted = std::exchange(counted_, 0);
    data_.clear();
    return held;
  }
  const std::vector<uint8_t>& data() const { return data_; }
  bool failed() const { return failed_; }
  bool tooLarge() const { return tooLarge_; }
  const std::string& error() const { return error_; }
  Archive& archive() { return *archive_; }

 private:
  bool current() const { return archive_->generation() == generation_; }
  ssize_t Read(uint8_t* buffer, size_t n) {
    const ssize_t got = archive_->Read(buffer, n);
    if (got <= 0) ended_ = true, failed_ = got < 0;
    if (got < 0) error_ = archive_->readError();
    return got;
  }
  // Room for `bytes` held, counted before it is taken (a vector may double).
  bool Room(size_t bytes) {
    if (bytes <= data_.capacity()) return true;
    size_t want = std::max(bytes, data_.capacity() * 2);
    if (!memory_.Take(want - counted_)) {
      want = bytes;
      if (!memory_.Take(want - counted_)) return tooLarge_ = failed_ = true, false;
    }
    counted_ = want;
    data_.reserve(want);
    return true;
  }
  std::shared_ptr<Archive> archive_;
  InputMemory& memory_;
  uint64_t generation_;
  std::vector<uint8_t> data_;
  size_t counted_ = 0;
  std::string error_;
  bool ended_ = false, failed_ = false, tooLarge_ = false, passedOn_ = false;
};

// An inner archive read straight from its outer member: the bytes held of it first,
// then the rest as the outer archive decodes it.
class StreamSource : public ArchiveSource {
 public:
  explicit StreamSource(std::shared_ptr<MemberData> data) : data_(std::move(data)), buffer_(kChunk) {}

 protected:
  ssize_t Read(const void** bytes) override {
    const std::vector<uint8_t>& held = data_->data();
    if (at_ < held.size()) {
      *bytes = held.data() + at_;
      const size_t n = held.size() - at_;
      at_ = held.size();
      return ssize_t(n);
    }
    *bytes = buffer_.data();
    const ssize_t n = data_->ReadOn(buffer_.data(), buffer_.size());
    if (n < 0) error_ = data_->tooLarge() ? InputMemory::TooLarge() : Damaged(data_->error());
    return n;
  }

 private:
  std::shared_ptr<MemberData> data_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0;
};

// A raw member as a diskette: its sectors decoded on the first read that reaches them.
class RawMemberMedium : public DisketteMedium {
 public:
  RawMemberMedium(std::shared_ptr<MemberData> data, Geometry geometry)
      : data_(std::move(data)), geometry_(geometry) {}
  const Geometry& geometry() const override { return geometry_; }
  bool writeProtected() const override { return true; }
  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t bytes) override {
    if (offset + bytes > geometry_.Bytes() || !data_->Reach(offset + bytes)) return false;
    std::memcpy(buffer, data_->data().data() + offset, bytes);
    return true;
  }
  bool WriteAt(uint64_t, const uint8_t*, size_t) override { return false; }
  SectorRead ReadSectors(uint64_t offset, uint8_t* buffer, size_t bytes) override {
    if (ReadAt(offset, buffer, bytes)) return SectorRead::Good;
    // Past the end of a short member there is no sector; a failing inflate is a bad one.
    return data_->failed() ? SectorRead::DataError : SectorRead::NotFound;
  }

 private:
  std::shared_ptr<MemberData> data_;
  Geometry geometry_;
};

// A raw member that holds a hard disk, read forward from the archive as its sectors
// are asked for, never held whole: its first MiB is kept (the track of the master boot
// record), and of the rest every sector asked for and every sector ending 55 AA met on
// the way (the extended records and partition boot sectors the triage reads next). A
// sector the stream has passed without keeping it is read by taking the member again
// from the archive's start, where it can be (a file, not a pipe).
class MemberHardDisk : public HardDiskImage {
 public:
  using Again = std::function<std::unique_ptr<ArchiveSource>()>;
  // `bytes` of disk, or 0 when the archive does not say (the stream is then read to its
  // end once, to know).
  MemberHardDisk(std::shared_ptr<MemberData> data, uint64_t bytes, Again again, InputMemory& memory)
      : source_(std::make_unique<StreamSource>(std::move(data))), again_(std::move(again)), memory_(memory),
        sectors_(bytes / kHardDiskSectorBytes), counted_(memory.Take(kHeld) ? kHeld : 0) {
    if (bytes == 0) Advance(UINT64_MAX, 0, 0), sectors_ = pos_ / kHardDiskSectorBytes;
  }
  ~MemberHardDisk() override { memory_.Give(counted_); }
  bool held() const { return counted_ != 0; }
  uint64_t sectorCount() const override { return sectors_; }
  std::string_view kindName() const override { return "raw"; }
  SectorRead Read(uint64_t first, uint32_t count, uint8_t* buffer) override {
    if (count > kMaxSectorsPerRead || first > sectors_ || count > sectors_ - first) return SectorRead::NotFound;
    for (uint32_t i = 0; i < count; ++i)
      if (!Find(first + i, buffer + size_t(i) * 512) && !Fetch(first + i, first + count, buffer + size_t(i) * 512))
        return failed_ ? SectorRead::DataError : SectorRead::NotFound;
    return SectorRead::Good;
  }
  std::string WhyNoCopy() const override {
    return again_ ? "" : "a hard disk read from a pipe cannot be read again for its copy: give the file";
  }
  // Every byte of the member, from its start, as the archive stores it.
  bool FeedAll(const std::function<void(const uint8_t*, size_t)>& feed) {
    if (!again_) return false;
    std::unique_ptr<ArchiveSource> source = again_();
    if (!source) return false;
    for (const void* p;;) {
      const ssize_t n = source->Next(&p);
      if (n < 0) return false;
      if (n == 0) return true;
      feed(static_cast<const uint8_t*>(p), size_t(n));
    }
  }

 private:
  static constexpr size_t kFront = 1u << 20;
  static constexpr size_t kMostKept = 8192;  // sectors: 4 MB
  static constexpr size_t kHeld = kFront + kMostKept * 512;
  static constexpr int kMostRestarts = 16;

  bool Find(uint64_t lba, uint8_t* out) const {
    if ((lba + 1) * 512 <= front_.size()) return std::memcpy(out, front_.data() + lba * 512, 512), true;
    const auto it = kept_.find(lba);
    if (it == kept_.end()) return false;
    std::memcpy(out, it->second.data(), 512);
    return true;
  }
  // Reads on to `lba` (from the member's start again when the stream has passed it),
  // keeping [lba, wantedEnd) on the way.
  bool Fetch(uint64_t lba, uint64_t wantedEnd, uint8_t* out) {
    if (lba * 512 < pos_) {
      if (!again_ || restarts_ >= kMostRestarts) return false;
      std::unique_ptr<ArchiveSource> again = again_();
      if (!again) return failed_ = true, false;
      ++restarts_;
      source_ = std::move(again);
      pos_ = 0, ended_ = false, fill_ = 0;
    }
    Advance((lba + 1) * 512, lba, wantedEnd);
    return Find(lba, out);
  }
  // Pulls the stream until `to` bytes have passed.
  void Advance(uint64_t to, uint64_t wantedFrom, uint64_t wantedEnd) {
    while (pos_ < to && !ended_) {
      const void* p = nullptr;
      const ssize_t n = source_->Next(&p);
      if (n <= 0) {
        ended_ = true, failed_ = n < 0;
        break;
      }
      Take(static_cast<const uint8_t*>(p), size_t(n), wantedFrom, wantedEnd);
    }
  }
  void Take(const uint8_t* p, size_t n, uint64_t wantedFrom, uint64_t wantedEnd) {
    while (n > 0) {
      const size_t part = std::min(n, size_t(512) - fill_);
      std::memcpy(sector_.data() + fill_, p, part);
      fill_ += part, p += part, n -= part, pos_ += part;
      if (fill_ < 512) continue;
      fill_ = 0;
      const uint64_t lba = pos_ / 512 - 1;
      if (front_.size() < kFront && front_.size() == lba * 512) {
        front_.insert(front_.end(), sector_.begin(), sector_.end());
      } else if ((lba >= wantedFrom && lba < wantedEnd) || (sector_[510] == 0x55 && sector_[511] == 0xAA)) {
        if (kept_.size() >= kMostKept && !kept_.count(lba)) kept_.erase(kept_.begin());
        kept_[lba] = sector_;
      }
    }
  }

  std::unique_ptr<ArchiveSource> source_;
  Again again_;
  InputMemory& memory_;
  uint64_t sectors_;
  size_t counted_;
  uint64_t pos_ = 0;
  bool ended_ = false, failed_ = false;
  int restarts_ = 0;
  std::array<uint8_t, 512> sector_{};
  size_t fill_ = 0;
  std::vector<uint8_t> front_;
  std::map<uint64_t, std::array<uint8_t, 512>> kept_;
};

// One level of a walk: an archive, and how to read its bytes again from their start
// (for a hard link), or null when they cannot be (a pipe, and what is read from it).
struct Level {
  std::string name;
  ImageKind kind;
  int depth;
  std::function<std::unique_ptr<ArchiveSource>()> again;
};

struct Walk {
  std::optional<Geometry> geometry;
  const MemberVisitor& visit;
  InputMemory& memory;
};

std::string WalkLevel(const std::shared_ptr<Archive>& archive, const Level& level, const Walk& walk);

// Why a member could not be read, in the words a user acts on.
std::string MemberFailure(const Entry& entry, const MemberData& data) {
  if (data.tooLarge()) return InputMemory::TooLarge();
  const std::string& text = data.error();
  if (entry.encrypted || Mentions(text, "ncrypt") || Mentions(text, "assphrase")) return kEncrypted;
  if (Mentions(text, "nsupported")) return "unsupported method: " + text;
  return Damaged(text);
}

std::string ArchiveFailure(ImageKind kind, Archive& archive) {
  // What failed below libarchive says it best: the stream an archive is read from.
  const std::string& below = archive.source().error();
  if (below.rfind("damaged: ", 0) == 0) return std::string(KindName(kind)) + " archive is " + below;
  if (!below.empty()) return std::string(KindName(kind)) + " archive: " + below;
  if (!archive.refused().empty()) return archive.refused();
  const std::string& text = archive.error();
  if (Mentions(text, "ncrypt") || Mentions(text, "assphrase"))
    return std::string(KindName(kind)) + " archive is encrypted: extract it with its password first";
  return std::string(KindName(kind)) + " archive is damaged: " + text;
}

// The reason a member that is no file is skipped, or null for a file.
const char* NotAFile(mode_t type) {
  switch (type) {
    case AE_IFLNK: return "symbolic link";
    case AE_IFIFO: return "fifo";
    case AE_IFSOCK: return "socket";
    case AE_IFCHR:
    case AE_IFBLK: return "device";
    default: return nullptr;
  }
}

// The member at `index` of `level`, read again from the level's start, as a stream.
std::function<std::unique_ptr<ArchiveSource>()> MemberAgain(const Level& level, size_t index, InputMemory& memory) {
  if (!level.again) return nullptr;
  return [again = level.again, kind = level.kind, index, &memory]() -> std::unique_ptr<ArchiveSource> {
    auto archive = std::make_shared<Archive>(kind, again(), memory);
    while (archive->Next())
      if (archive->entry().index == index)
        return std::make_unique<StreamSource>(std::make_shared<MemberData>(archive, memory));
    return nullptr;
  };
}

// Whether the member's first bytes are a partition table that fits `bytes` of disk.
bool LooksPartitioned(const std::vector<uint8_t>& head, uint64_t bytes) {
  return head.size() >= 512 && bytes >= 1024 &&
         !WhyNoHardDisk(std::span<const uint8_t, 512>(head.data(), 512), bytes / 512);
}

// A raw member that holds a hard disk (of `bytes`, or of a size the stream will tell).
void HardDiskMember(MemberDiskette& m, const std::shared_ptr<MemberData>& data, uint64_t bytes, const Level& level,
                    const Walk& walk) {
  const std::vector<uint8_t> head(data->data().begin(), data->data().begin() + 512);
  auto disk = std::make_unique<MemberHardDisk>(data, bytes, MemberAgain(level, data->archive().entry().index, walk.memory),
                                               walk.memory);
  if (!disk->held()) {
    m.error = InputMemory::TooLarge();
  } else if (bytes == 0 && !LooksPartitioned(head, disk->sectorCount() * 512)) {
    m.notADiskette = true;
    m.error = "size " + std::to_string(disk->sectorCount() * 512) + " bytes is no known diskette format";
  } else {
    m.stored = [raw = disk.get()](const std::function<void(const uint8_t*, size_t)>& feed) { return raw->FeedAll(feed); };
    m.hardDisk = std::move(disk);
  }
}

void RawMember(MemberDiskette& m, std::shared_ptr<MemberData> data, const Level& level, const Walk& walk) {
  m.format = "raw";
  const std::vector<uint8_t>& head = data->data();
  if (head.empty()) {
    m.notADiskette = true, m.error = "is empty";
    return;
  }
  if (LooksLikeText(head.data(), std::min<size_t>(head.size(), 512))) {
    m.notADiskette = true, m.error = "not a diskette image (text)";
    return;
  }
  Archive& archive = data->archive();
  const Entry& entry = archive.entry();
  // A compressed stream does not say how long it is: it is read to its end to know.
  if (!entry.sizeKnown && !data->ReadAll(kLargestContainer)) {
    if (!data->failed() && LooksPartitioned(head, uint64_t{1} << 33))
      return HardDiskMember(m, data, 0, level, walk);
    m.error = data->failed() ? MemberFailure(entry, *data) : "too large for a diskette image";
    return;
  }
  // A partitioned disk is a hard disk whatever the options: never a diskette.
  if (const uint64_t size = entry.sizeKnown ? entry.size : data->data().size(); LooksPartitioned(head, size))
    return HardDiskMember(m, data, size, level, walk);
  if (archive.raw() && level.kind == ImageKind::Gzip) {
    const std::vector<uint8_t>& all = data->data();
    const auto last8 = archive.source().Last8();
    const auto load = [&](size_t at) {
      return uint32_t((*last8)[at] | (*last8)[at + 1] << 8 | (*last8)[at + 2] << 16 | uint32_t((*last8)[at + 3]) << 24);
    };
    const uint32_t crc = uint32_t(Lib().crc32(Lib().crc32(0, nullptr, 0), all.data(), uInt(all.size())));
    if (!last8 || crc != load(0) || uint32_t(all.size()) != load(4)) {
      m.error = "gzip stream is damaged: its CRC-32 or length does not match its data";
      return;
    }
  }
  const uint64_t size = entry.sizeKnown ? entry.size : data->data().size();
  std::optional<RawGeometry> g;
  // A member holds exactly the sectors of the geometry given, as a file must.
  if (walk.geometry && !(m.error = GeometryMisfit(size, *walk.geometry)).empty()) return;
  if (walk.geometry) g = RawGeometry{*walk.geometry, false};
  else g = GeometryOfRaw(data->data().data(), data->data().size(), size);
  if (!g) {
    m.notADiskette = true;
    m.error = "size " + std::to_string(size) + " bytes is no known diskette format";
    return;
  }
  m.sizeMismatch = g->sizeMismatch;
  m.medium = std::make_unique<RawMemberMedium>(data, g->geometry);
  // A hash reads the member to its end; the diskette's sectors stay held for a cure.
  m.stored = [data, keep = g->geometry.Bytes()](const std::function<void(const uint8_t*, size_t)>& feed) {
    return data->Feed(keep, feed);
  };
}

void ContainerMember(MemberDiskette& m, MemberData& data, ImageKind kind) {
  if (!data.ReadAll(kLargestContainer)) {
    m.error = m.format + " file: " + (data.failed() ? MemberFailure(data.archive().entry(), data) : "too large");
    return;
  }
  auto decoded = DecodeLibdskImage(data.data().data(), data.data().size(), kind);
  if (auto* error = std::get_if<std::string>(&decoded)) {
    m.error = *error;
    return;
  }
  m.medium = std::make_unique<SectorImageMedium>(std::move(std::get<LibdskImage>(decoded).image), true);
}

// An EWF member is one segment, read alone: the further segments of a split image are
// separate members, and nothing beside anything is looked for.
void EwfMember(MemberDiskette& m, MemberData& data, const Walk& walk) {
  if (!data.ReadAll(kLargestContainer)) {
    m.error = "EWF image: " + (data.failed() ? MemberFailure(data.archive().entry(), data) : std::string("too large"));
    return;
  }
  auto decoded = OpenEwfSegment(data.data().data(), data.data().size(), walk.geometry);
  if (auto* error = std::get_if<std::string>(&decoded)) {
    m.error = *error;
    return;
  }
  if (auto* disk = std::get_if<std::unique_ptr<HardDiskImage>>(&decoded)) {
    m.hardDisk = std::move(*disk);
    return;
  }
  m.sizeMismatch = std::get<EwfImage>(decoded).sizeMismatch;
  m.medium = std::make_unique<SectorImageMedium>(std::move(std::get<EwfImage>(decoded).image), true);
}

// An archive inside a member, walked in its place. A tar or a compressed stream is read
// straight from the member; a zip or 7z is read by seeking, so it is held in memory (a
// zip too large for that is read as a stream, which its local headers allow). Gives the
// inner archive's error, which is its member's, not the outer archive's.
std::string InnerArchive(std::shared_ptr<MemberData> data, const Sniffed& sniffed, const Level& outer,
                         const std::string& name, const Walk& walk) {
  if (outer.depth >= kDeepestNesting) return "archives nested too deep";
  const Entry& entry = data->archive().entry();
  Level level{name, sniffed.kind, outer.depth + 1, nullptr};
  const bool held = sniffed.kind == ImageKind::SevenZip ||
                    (sniffed.kind == ImageKind::Zip && entry.sizeKnown && entry.size < walk.memory.left());
  std::unique_ptr<ArchiveSource> source;
  if (held) {
    if (!data->ReadAll(walk.memory.left()))
      return std::string(sniffed.name) + " archive: " +
             (data->failed() && !data->tooLarge() ? MemberFailure(entry, *data) : InputMemory::TooLarge());
    std::shared_ptr<const HeldBytes> bytes = data->Release();
    source = std::make_unique<MemorySource>(bytes);
    level.again = [bytes] { return std::make_unique<MemorySource>(bytes); };
  } else {
    source = std::make_unique<StreamSource>(data);
    level.again = MemberAgain(outer, entry.index, walk.memory);
  }
  auto archive = std::make_shared<Archive>(sniffed.kind, std::move(source), walk.memory);
  if (!archive->opened()) return ArchiveFailure(sniffed.kind, *archive);
  return WalkLevel(archive, level, walk);
}

// The member's data, of whatever kind it is, visited as `m`.
void VisitData(const std::shared_ptr<Archive>& archive, const Level& level, const Walk& walk, MemberDiskette& m) {
  const Entry& entry = archive->entry();
  if (entry.encrypted) {
    m.error = kEncrypted;
    return walk.visit(m);
  }
  auto data = std::make_shared<MemberData>(archive, walk.memory);
  data->Reach(kSniffBytes);
  if (data->failed()) {
    m.error = MemberFailure(entry, *data);
    return walk.visit(m);
  }
  m.stored = [data](const std::function<void(const uint8_t*, size_t)>& feed) { return data->Feed(0, feed); };
  const Sniffed sniffed = SniffImage(data->data().data(), data->data().size());
  m.format = sniffed.name;
  m.kind = sniffed.kind;
  if (IsArchive(sniffed.kind)) {
    m.stored = nullptr;  // its data goes to the inner walk
    m.error = InnerArchive(data, sniffed, level, m.name, walk);
    if (m.error.empty()) return;
  } else if (sniffed.kind == ImageKind::ImageDisk || sniffed.kind == ImageKind::TeleDisk ||
             sniffed.kind == ImageKind::CopyQM) {
    ContainerMember(m, *data, sniffed.kind);
  } else if (sniffed.kind == ImageKind::Ewf) {
    EwfMember(m, *data, walk);
  } else if (sniffed.kind == ImageKind::Flux) {
    m.error = "is " + sniffed.name + ": decode it to a sector image first";
  } else if (IsVirtualDisk(sniffed.kind)) {
    // Its library reads it by seeking, a VMDK also the files beside it.
    m.error = "is a " + sniffed.name + " image of a hard disk: extract it from the archive to triage it";
  } else {
    RawMember(m, data, level, walk);
    if (!m.medium && !m.hardDisk) m.stored = nullptr;
  }
  walk.visit(m);
}

// A tar's hard link without data: the data of the member it names, read again from the
// archive's start (the one it links to comes before it), as `tar x` would give it.
void VisitHardLink(const Level& level, const Walk& walk, MemberDiskette& m, const Entry& link) {
  const std::string about = "hard link to " + link.hardLink;
  if (!level.again) {
    m.error = about + ": a pipe cannot be read again for its data";
    return walk.visit(m);
  }
  std::unique_ptr<ArchiveSource> source = level.again();
  auto archive = source ? std::make_shared<Archive>(level.kind, std::move(source), walk.memory) : nullptr;
  while (archive && archive->Next() && archive->entry().index < link.index) {
    const Entry& e = archive->entry();
    if (e.name != link.hardLink || e.type != AE_IFREG || !e.hardLink.empty()) continue;
    return VisitData(archive, level, walk, m);
  }
  m.error = about + ", which the archive does not hold before it";
  walk.visit(m);
}

void VisitEntry(const std::shared_ptr<Archive>& archive, const Level& level, const Walk& walk) {
  const Entry& entry = archive->entry();
  MemberDiskette m;
  m.name = archive->raw() ? level.name : level.name + "!" + entry.name;
  if (entry.sizeKnown) m.storedSize = entry.size;
  m.modified = entry.modified;
  if (const char* reason = NotAFile(entry.type)) {
    m.notADiskette = true;
    m.skipReason = reason;
    m.error = std::string("is a ") + reason;
    return walk.visit(m);
  }
  if (!entry.hardLink.empty()) return VisitHardLink(level, walk, m, Entry(entry));
  VisitData(archive, level, walk, m);
}

std::string WalkLevel(const std::shared_ptr<Archive>& archive, const Level& level, const Walk& walk) {
  size_t members = 0;
  while (archive->Next()) ++members, VisitEntry(archive, level, walk);
  if (!archive->error().empty()) return ArchiveFailure(level.kind, *archive);
  if (members == 0) {
    MemberDiskette m;
    m.name = level.name;
    m.format = KindName(level.kind);
    m.kind = level.kind;
    m.notADiskette = true;
    m.skipReason = "empty archive";
    m.error = "holds no files";
    walk.visit(m);
  }
  return "";
}

std::string Unloadable(ImageKind kind, const std::string& error) {
  return std::string(KindName(kind)) + " archive cannot be read: " + error;
}

// Walks the archive at `fd`: a file, read again from its start when needed.
std::string WalkFd(std::shared_ptr<const SharedFd> fd, const std::string& name, ImageKind kind,
                   std::optional<Geometry> geometry, const MemberVisitor& visit) {
  InputMemory memory;
  const Walk walk{geometry, visit, memory};
  auto source = std::make_unique<FileSource>(fd);
  Level level{name, kind, kind == ImageKind::Raw ? -1 : 0, nullptr};
  if (source->seekable()) level.again = [fd] { return std::make_unique<FileSource>(fd); };
  auto archive = std::make_shared<Archive>(kind, std::move(source), memory);
  if (!archive->opened()) {
    // An empty pipe gives libarchive nothing to tell its format by.
    if (kind == ImageKind::Raw && archive->source().given() == 0) {
      MemberDiskette m;
      m.name = name;
      m.format = "raw";
      m.notADiskette = true;
      m.error = "is empty";
      visit(m);
      return "";
    }
    return ArchiveFailure(kind, *archive);
  }
  return WalkLevel(archive, level, walk);
}

}  // namespace

std::string WalkArchive(const std::string& path, ImageKind kind, std::optional<Geometry> geometry,
                        const MemberVisitor& visit) {
  std::string error;
  if (!LoadArchiveLibrary(error)) return Unloadable(kind, error);
  auto fd = std::make_shared<SharedFd>();
  fd->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
  if (fd->fd < 0 && errno == EPERM) fd->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd->fd < 0) return Unloadable(kind, std::strerror(errno));
  return WalkFd(fd, path, kind, geometry, visit);
}

std::string WalkStream(int fd, const std::string& name, std::optional<Geometry> geometry,
                       const MemberVisitor& visit) {
  std::string error;
  if (!LoadArchiveLibrary(error)) return name + " cannot be read: " + error;
  auto shared = std::make_shared<SharedFd>();
  shared->fd = fd;
  shared->owned = false;
  return WalkFd(shared, name, ImageKind::Raw, geometry, visit);
}

std::string WalkArchiveBytes(std::shared_ptr<const std::vector<uint8_t>> bytes, const std::string& name,
                             ImageKind kind, std::optional<Geometry> geometry, const MemberVisitor& visit) {
  std::string error;
  if (!LoadArchiveLibrary(error)) return Unloadable(kind, error);
  InputMemory memory;
  const Walk walk{geometry, visit, memory};
  auto held = std::make_shared<HeldBytes>();
  held->bytes = *bytes;  // the caller's, counted as the input's own
  Level level{name, kind, 0, [held] { return std::make_unique<MemorySource>(held); }};
  auto archive = std::make_shared<Archive>(kind, std::make_unique<MemorySource>(held), memory);
  if (!archive->opened()) return ArchiveFailure(kind, *archive);
  return WalkLevel(archive, level, walk);
}

}  // namespace tsvr
