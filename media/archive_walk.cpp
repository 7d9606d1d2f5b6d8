// SPDX-License-Identifier: MIT
// libarchive over an archive: members sniffed by their first bytes, raw ones decoded on
// demand, containers and inner archives read whole (they are small) and opened in turn.
#include "media/archive_walk.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "media/ewf_image.h"
#include "media/libdsk_image.h"
#include "media/private_copy.h"
#include "media/raw_geometry.h"
#include "media/sector_image.h"

namespace tsvr {
namespace {

constexpr int kDeepestNesting = 6;
// A diskette container is a few megabytes at most; an inner archive of a collection may
// be large, but one that inflates beyond this is no collection of diskettes.
constexpr size_t kLargestContainer = 64u << 20;
constexpr size_t kLargestInnerArchive = 256u << 20;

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

// One open archive, read member after member. A member's data is read forward only;
// `generation` moves on with each member so that a medium of an earlier one knows.
class Archive {
 public:
  explicit Archive(ImageKind kind) : a_(archive_read_new()) {
    archive_read_support_filter_all(a_);
    archive_read_support_format_all(a_);
    // A compressed stream with no archive in it is one diskette: libarchive's raw
    // format, which bids lowest, takes it when no archive format claims the data.
    if (kind == ImageKind::Gzip || kind == ImageKind::Bzip2 || kind == ImageKind::Xz)
      archive_read_support_format_raw(a_);
  }
  ~Archive() { archive_read_free(a_); }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool OpenFile(const std::string& path) {
    return Opened(archive_read_open_filename(a_, path.c_str(), 64 * 1024));
  }
  bool OpenMemory(const std::vector<uint8_t>& bytes) {
    return Opened(archive_read_open_memory(a_, bytes.data(), bytes.size()));
  }
  // The next regular file; false at the end or on an error (then error() is set).
  bool Next() {
    ++generation_;
    for (int retries = 0;;) {
      archive_entry* entry = nullptr;
      int r = archive_read_next_header(a_, &entry);
      if (r == ARCHIVE_EOF) return false;
      if (r == ARCHIVE_RETRY && ++retries < 3) continue;
      if (r < ARCHIVE_WARN || r == ARCHIVE_RETRY || !entry) return error_ = ErrorText(), false;
      if (archive_entry_filetype(entry) != AE_IFREG) continue;
      const char* name = archive_entry_pathname(entry);
      member_ = name ? name : "";
      sizeKnown_ = archive_entry_size_is_set(entry) != 0;
      size_ = sizeKnown_ ? uint64_t(std::max<la_int64_t>(0, archive_entry_size(entry))) : 0;
      modified_ = archive_entry_mtime_is_set(entry) ? std::optional<int64_t>(archive_entry_mtime(entry))
                                                    : std::nullopt;
      return true;
    }
  }
  // Reads up to `n` bytes of the member: the count, 0 at its end, -1 on an error.
  ssize_t Read(uint8_t* buffer, size_t n) {
    la_ssize_t got = archive_read_data(a_, buffer, n);
    if (got < 0) error_ = ErrorText();
    return got < 0 ? -1 : ssize_t(got);
  }
  bool raw() const { return archive_format(a_) == ARCHIVE_FORMAT_RAW; }
  const std::string& member() const { return member_; }
  bool sizeKnown() const { return sizeKnown_; }
  uint64_t size() const { return size_; }
  std::optional<int64_t> modified() const { return modified_; }
  uint64_t generation() const { return generation_; }
  const std::string& error() const { return error_; }

 private:
  bool Opened(int r) {
    if (r != ARCHIVE_OK) error_ = ErrorText();
    return r == ARCHIVE_OK;
  }
  std::string ErrorText() const {
    const char* text = archive_error_string(a_);
    return text ? text : "unreadable";
  }
  archive* a_;
  std::string member_, error_;
  bool sizeKnown_ = false;
  uint64_t size_ = 0, generation_ = 0;
  std::optional<int64_t> modified_;
};

// The data of the current member, decoded as far as anyone has asked.
class MemberData {
 public:
  MemberData(std::shared_ptr<Archive> archive, std::shared_ptr<const std::vector<uint8_t>> keep)
      : keep_(std::move(keep)), archive_(std::move(archive)), generation_(archive_->generation()) {}
  // Decodes until `bytes` are out (or the member ends, or fails); true if they are.
  bool Reach(uint64_t bytes) {
    while (data_.size() < bytes && !ended_) {
      if (archive_->generation() != generation_) return failed_ = true, false;  // the walk moved on
      const size_t was = data_.size();
      const size_t chunk = std::max<size_t>(64 * 1024, size_t(std::min<uint64_t>(bytes - was, 1u << 20)));
      data_.resize(was + chunk);
      ssize_t n = archive_->Read(data_.data() + was, chunk);
      data_.resize(was + size_t(std::max<ssize_t>(n, 0)));
      if (n <= 0) ended_ = true, failed_ = n < 0;
    }
    // At the member's last byte one more read meets its end, and with it the check of
    // the member's CRC.
    if (!ended_ && archive_->sizeKnown() && data_.size() >= archive_->size() &&
        archive_->generation() == generation_) {
      uint8_t probe[512];
      ssize_t n = archive_->Read(probe, sizeof probe);
      ended_ = true, failed_ = n != 0;
    }
    return data_.size() >= bytes && !failed_;
  }
  bool ReadAll(size_t limit) { return Reach(limit + 1), ended_ && !failed_ && data_.size() <= limit; }
  const std::vector<uint8_t>& data() const { return data_; }
  std::vector<uint8_t>& data() { return data_; }
  bool failed() const { return failed_; }

 private:
  std::shared_ptr<const std::vector<uint8_t>> keep_;  // the bytes an inner archive reads from
  std::shared_ptr<Archive> archive_;
  uint64_t generation_;
  std::vector<uint8_t> data_;
  bool ended_ = false, failed_ = false;
};

// A raw member as a diskette: its sectors decoded on the first read that reaches them.
class RawMemberMedium : public DisketteMedium {
 public:
  RawMemberMedium(std::unique_ptr<MemberData> data, Geometry geometry)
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
  std::unique_ptr<MemberData> data_;
  Geometry geometry_;
};

// The CRC-32 and the length (mod 2^32) that end a gzip stream. libarchive does not
// check them, so a single compressed image is checked here once it has been read whole.
struct GzipTrailer {
  uint32_t crc = 0, size = 0;
};

std::optional<GzipTrailer> TrailerOf(const uint8_t* end8) {
  const auto load = [](const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); };
  return GzipTrailer{load(end8), load(end8 + 4)};
}

std::optional<GzipTrailer> TrailerOf(const std::vector<uint8_t>& bytes, ImageKind kind) {
  if (kind != ImageKind::Gzip || bytes.size() < 18) return std::nullopt;
  return TrailerOf(bytes.data() + bytes.size() - 8);
}

std::optional<GzipTrailer> TrailerOfFile(const std::string& path, ImageKind kind) {
  if (kind != ImageKind::Gzip) return std::nullopt;
  std::optional<GzipTrailer> trailer;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  uint8_t end8[8];
  if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size >= 18 &&
      pread(fd, end8, 8, st.st_size - 8) == 8)
    trailer = TrailerOf(end8);
  if (fd >= 0) close(fd);
  return trailer;
}

struct Walk {
  std::optional<Geometry> geometry;
  const MemberVisitor& visit;
  int depth;
  std::optional<GzipTrailer> gzip;  // of the stream walked, when it is a gzip file
};

std::string WalkOpen(std::shared_ptr<Archive> archive, std::shared_ptr<const std::vector<uint8_t>> keep,
                     const std::string& name, ImageKind kind, const Walk& walk);

void RawMember(MemberDiskette& m, std::unique_ptr<MemberData> data, const Archive& archive,
               const Walk& walk) {
  m.format = "raw";
  const std::vector<uint8_t>& head = data->data();
  if (head.empty()) {
    m.notADiskette = true, m.error = data->failed() ? "unreadable: " + archive.error() : "is empty";
    return;
  }
  if (LooksLikeText(head.data(), std::min<size_t>(head.size(), 512))) {
    m.notADiskette = true, m.error = "not a diskette image (text)";
    return;
  }
  // A compressed stream does not say how long it is: it is read to its end to know.
  if (!archive.sizeKnown() && !data->ReadAll(kLargestContainer)) {
    m.error = "unreadable: " + (data->failed() ? archive.error() : std::string("too large"));
    return;
  }
  if (archive.raw() && walk.gzip) {
    const std::vector<uint8_t>& all = data->data();
    const uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0), all.data(), uInt(all.size())));
    if (crc != walk.gzip->crc || uint32_t(all.size()) != walk.gzip->size) {
      m.error = "gzip stream is damaged: its CRC-32 or length does not match its data";
      return;
    }
  }
  const uint64_t size = archive.sizeKnown() ? archive.size() : data->data().size();
  std::optional<RawGeometry> g;
  if (walk.geometry) g = RawGeometry{*walk.geometry, walk.geometry->Bytes() != size};
  else g = GeometryOfRaw(data->data().data(), data->data().size(), size);
  if (!g) {
    m.notADiskette = true;
    m.error = "size " + std::to_string(size) + " bytes is no known diskette format";
    return;
  }
  m.sizeMismatch = g->sizeMismatch;
  m.medium = std::make_unique<RawMemberMedium>(std::move(data), g->geometry);
}

void ContainerMember(MemberDiskette& m, MemberData& data, const Archive& archive, ImageKind kind) {
  if (!data.ReadAll(kLargestContainer)) {
    m.error = m.format + " file: unreadable: " + (data.failed() ? archive.error() : "too large");
    return;
  }
  auto decoded = DecodeLibdskImage(data.data().data(), data.data().size(), kind);
  if (auto* error = std::get_if<std::string>(&decoded)) {
    m.error = *error;
    return;
  }
  m.medium = std::make_unique<SectorImageMedium>(std::move(std::get<LibdskImage>(decoded).image), true);
}

// libewf reads files by name: the member goes to a private copy first. Only a single
// segment can be read so; the further segments of a split image are separate members.
void EwfMember(MemberDiskette& m, MemberData& data, const Archive& archive, const Walk& walk) {
  PrivateCopy copy;
  if (!data.ReadAll(kLargestContainer)) {
    m.error = "EWF image: unreadable: " + (data.failed() ? archive.error() : std::string("too large"));
  } else if (!copy.Make(data.data().data(), data.data().size(), ".E01")) {
    m.error = "EWF image: no room for a private copy in the temporary directory";
  } else {
    auto decoded = DecodeEwfImage(copy.path(), walk.geometry);
    if (auto* error = std::get_if<std::string>(&decoded)) {
      m.error = *error;
      return;
    }
    m.sizeMismatch = std::get<EwfImage>(decoded).sizeMismatch;
    m.medium = std::make_unique<SectorImageMedium>(std::move(std::get<EwfImage>(decoded).image), true);
  }
}

// Visits one member (or, for an inner archive, its members). Gives the inner archive's
// error, which is its member's, not the outer archive's.
void VisitMember(std::shared_ptr<Archive> archive, std::shared_ptr<const std::vector<uint8_t>> keep,
                 const std::string& outer, const Walk& walk) {
  MemberDiskette m;
  m.name = archive->raw() ? outer : outer + "!" + archive->member();
  if (archive->sizeKnown()) m.storedSize = archive->size();
  m.modified = archive->modified();
  auto data = std::make_unique<MemberData>(archive, keep);
  data->Reach(kSniffBytes);
  // The data lives as long as the member's medium, or to the end of this visit.
  MemberData* kept = data.get();
  m.stored = [kept](const std::function<void(const uint8_t*, size_t)>& feed) {
    if (!kept->ReadAll(kLargestContainer)) return false;
    feed(kept->data().data(), kept->data().size());
    return true;
  };
  const Sniffed sniffed = SniffImage(data->data().data(), data->data().size());
  m.format = sniffed.name;
  m.kind = sniffed.kind;
  if (IsArchive(sniffed.kind)) {
    m.stored = nullptr;  // its data goes to the inner walk
    if (walk.depth >= kDeepestNesting) {
      m.error = "archives nested too deep";
    } else if (!data->ReadAll(kLargestInnerArchive)) {
      m.error = std::string(sniffed.name) + " archive: unreadable: " +
                (data->failed() ? archive->error() : "too large");
    } else {
      auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(data->data()));
      auto inner = std::make_shared<Archive>(sniffed.kind);
      std::string error = inner->OpenMemory(*bytes)
                              ? WalkOpen(inner, bytes, m.name, sniffed.kind,
                                         {walk.geometry, walk.visit, walk.depth + 1, TrailerOf(*bytes, sniffed.kind)})
                              : std::string(KindName(sniffed.kind)) + " archive is damaged: " + inner->error();
      if (error.empty()) return;
      m.error = error;
    }
  } else if (sniffed.kind == ImageKind::ImageDisk || sniffed.kind == ImageKind::TeleDisk ||
             sniffed.kind == ImageKind::CopyQM) {
    ContainerMember(m, *data, *archive, sniffed.kind);
  } else if (sniffed.kind == ImageKind::Ewf) {
    EwfMember(m, *data, *archive, walk);
  } else if (sniffed.kind == ImageKind::Flux) {
    m.error = "is " + sniffed.name + ": decode it to a sector image first";
  } else {
    RawMember(m, std::move(data), *archive, walk);
    if (!m.medium) m.stored = nullptr;  // its data went with it
  }
  walk.visit(m);
}

std::string WalkOpen(std::shared_ptr<Archive> archive, std::shared_ptr<const std::vector<uint8_t>> keep,
                     const std::string& name, ImageKind kind, const Walk& walk) {
  while (archive->Next()) VisitMember(archive, keep, name, walk);
  if (archive->error().empty()) return "";
  return std::string(KindName(kind)) + " archive is damaged: " + archive->error();
}

}  // namespace

std::string WalkArchive(const std::string& path, ImageKind kind, std::optional<Geometry> geometry,
                        const MemberVisitor& visit) {
  auto archive = std::make_shared<Archive>(kind);
  if (!archive->OpenFile(path))
    return std::string(KindName(kind)) + " archive is damaged: " + archive->error();
  return WalkOpen(archive, nullptr, path, kind, Walk{geometry, visit, 0, TrailerOfFile(path, kind)});
}

std::string WalkArchiveBytes(std::shared_ptr<const std::vector<uint8_t>> bytes, const std::string& name,
                             ImageKind kind, std::optional<Geometry> geometry, const MemberVisitor& visit) {
  auto archive = std::make_shared<Archive>(kind);
  if (!archive->OpenMemory(*bytes))
    return std::string(KindName(kind)) + " archive is damaged: " + archive->error();
  return WalkOpen(archive, bytes, name, kind, Walk{geometry, visit, 0, TrailerOf(*bytes, kind)});
}

}  // namespace tsvr
