// SPDX-License-Identifier: MIT
// Opening a diskette of any kind: sniff the first bytes, then the reader of that kind.
#include "platform/open_diskette.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "media/ewf_image.h"
#include "media/hard_disk_image.h"
#include "media/imagedisk_file.h"
#include "media/libdsk_image.h"
#include "media/new_file.h"
#include "media/raw_geometry.h"
#include "media/sector_image.h"
#include "media/sniff.h"
#include "media/virtual_disk.h"

namespace tsvr {
namespace {

constexpr size_t kLargestContainerFile = 64u << 20;
constexpr size_t kFirstBlock = 4096;

HostError Error(int code, const std::string& path, const std::string& reason) {
  return HostError{code, path + ": " + reason};
}

// An open file of the user's, read through pread, closed at the end.
struct File {
  int fd = -1;
  struct stat st {};
  ~File() {
    if (fd >= 0) close(fd);
  }
  bool Open(const std::string& path, int flags) {
    fd = open(path.c_str(), flags | O_NOATIME | O_CLOEXEC);
    if (fd < 0 && errno == EPERM) fd = open(path.c_str(), flags | O_CLOEXEC);
    return fd >= 0 && fstat(fd, &st) == 0;
  }
  bool regular() const { return S_ISREG(st.st_mode); }
  // The descriptor handed on: this no longer closes it.
  int Release() { return std::exchange(fd, -1); }
  std::vector<uint8_t> Read(size_t most) const {
    std::vector<uint8_t> bytes(std::min<size_t>(most, size_t(st.st_size)));
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    bytes.resize(done);
    return bytes;
  }
};

// "an HFE", "an 86F", "a KryoFlux": an abbreviation is read letter by letter.
std::string WithArticle(const std::string& name) {
  const size_t space = name.find(' ');
  const std::string first = name.substr(0, space);
  const bool spelled = std::all_of(first.begin(), first.end(), [](char c) { return !std::islower(uint8_t(c)); });
  const bool vowelSound = spelled ? std::string("AEFHILMNORSX8").find(first[0]) != std::string::npos
                                  : std::string("AEIOU").find(first[0]) != std::string::npos;
  return (vowelSound ? "an " : "a ") + name;
}

std::string FluxMessage(const Sniffed& s) {
  return "is " + WithArticle(s.name) + ", not sectors: decode it to a sector image first";
}

// What tsvr says of a hard disk, whatever the options: it never reads one as a diskette.
std::string HardDiskRefusal(const std::string& what) {
  return "is " + what + ": tsvr works on diskettes only; triage it with tsvr-scan, which reads hard disks";
}

// The raw file or device open at `fd` (of `bytes` bytes, whose first bytes are `head`)
// as a hard disk, when its sector 0 holds a partition table that fits it; the last
// sector is read only when the first says so, for a fixed VHD's footer.
std::optional<RawDiskLayout> RawHardDiskAt(int fd, const std::vector<uint8_t>& head, uint64_t bytes) {
  if (head.size() < 512 || bytes < 1024) return std::nullopt;
  const std::span<const uint8_t, 512> first(head.data(), 512);
  if (WhyNoHardDisk(first, bytes / 512)) return std::nullopt;
  std::array<uint8_t, 512> last{};
  if (pread(fd, last.data(), last.size(), off_t(bytes - 512)) != ssize_t(last.size())) return std::nullopt;
  auto layout = RawHardDiskLayout(first, last, bytes);
  if (auto* l = std::get_if<RawDiskLayout>(&layout)) return *l;
  return std::nullopt;
}

// A block device's size, when it is one.
std::optional<uint64_t> DeviceBytes(int fd) {
  uint64_t bytes = 0;
  if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) return std::nullopt;
  return bytes;
}

// The container file decoded, or the error naming its format and what failed.
std::variant<SectorImage, std::string> DecodeContainer(const File& file, const std::string& path,
                                                       ImageKind kind, std::optional<Geometry> geometry,
                                                       bool& sizeMismatch, TrackRecording* recording) {
  if (kind == ImageKind::Ewf) {
    auto ewf = OpenEwfImage(path, geometry);
    if (auto* error = std::get_if<std::string>(&ewf)) return *error;
    if (!std::holds_alternative<EwfImage>(ewf)) return HardDiskRefusal("an EWF image of a hard disk");
    sizeMismatch = std::get<EwfImage>(ewf).sizeMismatch;
    return std::move(std::get<EwfImage>(ewf).image);
  }
  if (uint64_t(file.st.st_size) > kLargestContainerFile) return std::string("is too large for a diskette container");
  auto decoded = DecodeLibdskFile(file.fd, kind);
  if (auto* error = std::get_if<std::string>(&decoded)) return *error;
  if (recording) *recording = std::get<LibdskImage>(decoded).recording;
  return std::move(std::get<LibdskImage>(decoded).image);
}

// An ImageDisk file for the triage: its headers parsed, its sectors read when asked.
std::variant<std::unique_ptr<DisketteMedium>, std::string> OpenImageDiskToRead(const File& file) {
  if (uint64_t(file.st.st_size) > kLargestContainerFile)
    return std::string("ImageDisk file is too large for a diskette container");
  auto bytes = std::make_shared<std::vector<uint8_t>>(file.Read(kLargestContainerFile));
  if (bytes->size() != uint64_t(file.st.st_size)) return std::string("ImageDisk file cannot be read whole");
  auto parsed = ImageDiskFile::Parse(std::move(bytes));
  if (auto* error = std::get_if<std::string>(&parsed)) return *error;
  return std::unique_ptr<DisketteMedium>(
      std::make_unique<ImageDiskMedium>(std::move(std::get<std::shared_ptr<const ImageDiskFile>>(parsed))));
}

// The triage's reading of a raw file: its size's geometry, else its parameter block's.
// `file`, when given, is the regular file already open: it is used rather than opened
// again.
MemberDiskette OpenRawToRead(const std::string& path, const std::vector<uint8_t>& head,
                             std::optional<Geometry> geometry, MemberDiskette m,
                             File* file = nullptr) {
  m.format = "raw";
  if (LooksLikeText(head.data(), head.size())) {
    m.notADiskette = true, m.error = "not a diskette image (text)";
    return m;
  }
  auto opened = file ? ImageToReadFromOpenFile(file->Release(), file->st, path, geometry)
                     : OpenImageToRead(path, geometry);
  if (auto* error = std::get_if<HostError>(&opened); error && !geometry &&
                                                     error->message.find(kNoKnownFormat) != std::string::npos) {
    if (auto block = GeometryFromParameterBlock(head.data(), head.size())) {
      opened = OpenImageToRead(path, block);
      m.sizeMismatch = true;
    }
  }
  if (auto* error = std::get_if<HostError>(&opened)) {
    m.notADiskette = error->message.find(kNoKnownFormat) != std::string::npos;
    m.error = error->message.substr(std::min(error->message.size(), path.size() + 2));
    m.sizeMismatch = false;
    return m;
  }
  m.medium = std::move(std::get<std::unique_ptr<DisketteMedium>>(opened));
  if (file) m.head = head;
  return m;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Writes `image` back over `path` in its own format.
std::string WriteBack(const std::string& path, ImageKind kind, const TrackRecording& recording,
                      const SectorImage& image, const struct stat& old) {
  auto encoded = EncodeLibdskImage(image, recording, kind);
  if (auto* error = std::get_if<std::string>(&encoded)) return *error;
  return PlaceNewFile(path, std::get<std::vector<uint8_t>>(encoded), &old, true);
}

// A diskette container for tsvr: read whole; written back where the format allows.
std::variant<std::unique_ptr<DisketteMedium>, HostError> OpenContainer(
    const std::string& path, bool readOnly, std::optional<Geometry> geometry, ImageKind kind) {
  auto file = std::make_shared<File>();
  if (!file->Open(path, O_RDONLY)) return Error(kExitNoInput, path, std::strerror(errno));
  // The lock keeps a second tsvr off the file for as long as this one has it.
  if (flock(file->fd, LOCK_EX | LOCK_NB) != 0) return Error(kExitBusy, path, "is in use by another tsvr");
  bool sizeMismatch = false;
  TrackRecording recording;
  auto decoded = DecodeContainer(*file, path, kind, geometry, sizeMismatch, &recording);
  if (auto* error = std::get_if<std::string>(&decoded)) return Error(kExitNoInput, path, *error);
  // The new file goes beside the file itself, not beside a link to it, and is renamed
  // there: the file and its directory must both be writable.
  char* resolved = realpath(path.c_str(), nullptr);
  const std::string target = resolved ? resolved : path;
  std::free(resolved);
  const std::string dir = DirectoryOf(target);
  const bool writable = !readOnly && CanEncodeLibdsk(kind) && access(target.c_str(), W_OK) == 0 &&
                        access(dir.c_str(), W_OK) == 0;
  SectorImageMedium::WriteBack back;
  if (writable)
    back = [file, path, target, kind, recording](const SectorImage& image) {
      std::string error = WriteBack(target, kind, recording, image, file->st);
      if (!error.empty()) std::fprintf(stderr, "tsvr: %s: not written back: %s\n", path.c_str(), error.c_str());
      return error.empty();
    };
  return std::unique_ptr<DisketteMedium>(
      std::make_unique<SectorImageMedium>(std::move(std::get<SectorImage>(decoded)), !writable, back));
}

// The one diskette of an archive, or the one named "ARCHIVE!MEMBER", read into memory.
std::variant<std::unique_ptr<DisketteMedium>, HostError> OpenArchiveDiskette(
    const std::string& archive, const std::string& wanted, std::optional<Geometry> geometry) {
  std::unique_ptr<DisketteMedium> found;
  std::string foundError, first, hardDisk;
  int diskettes = 0;
  auto error = ForEachMember(archive, geometry, [&](MemberDiskette& m) {
    const bool named = !wanted.empty() && m.name == wanted;
    if (!wanted.empty() && !named) return;
    if (m.hardDisk) {
      if (hardDisk.empty()) hardDisk = m.name;
      if (named) foundError = HardDiskRefusal("a hard disk image");
      return;
    }
    if (!m.medium) {
      if (named) foundError = m.error;
      return;
    }
    if (++diskettes == 1) first = m.name;
    if (named || diskettes == 1)
      found = std::make_unique<SectorImageMedium>(CopyToMemory(*m.medium), true);
  });
  const std::string& name = wanted.empty() ? archive : wanted;
  if (!foundError.empty()) return Error(kExitNoInput, name, foundError);
  if (error && !found) return *error;
  if (!found && wanted.empty() && !hardDisk.empty())
    return Error(kExitNoInput, hardDisk, HardDiskRefusal("a hard disk image, and the archive holds no diskette image"));
  if (!found)
    return Error(kExitNoInput, name, wanted.empty() ? "holds no diskette image" : "no such member in the archive");
  if (wanted.empty() && diskettes > 1)
    return Error(kExitNoInput, archive,
                 "holds " + std::to_string(diskettes) + " diskette images: name one, as in " + first);
  return found;
}

// The archive file that "ARCHIVE!MEMBER" names, when `path` is such a name.
std::optional<std::string> ArchiveOfMember(const std::string& path) {
  struct stat st {};
  for (size_t bang = path.find('!'); bang != std::string::npos; bang = path.find('!', bang + 1)) {
    const std::string prefix = path.substr(0, bang);
    if (stat(prefix.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return prefix;
  }
  return std::nullopt;
}

}  // namespace

std::variant<std::unique_ptr<DisketteMedium>, HostError> OpenDiskette(
    const std::string& path, bool readOnly, std::optional<Geometry> geometry) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (auto archive = ArchiveOfMember(path)) return OpenArchiveDiskette(*archive, path, geometry);
    return OpenImage(path, readOnly, geometry);  // its error names the fault
  }
  File file;
  if (S_ISBLK(st.st_mode) && file.Open(path, O_RDONLY | O_NONBLOCK)) {
    std::vector<uint8_t> head(512);
    const auto bytes = DeviceBytes(file.fd);
    const bool read = pread(file.fd, head.data(), head.size(), 0) == ssize_t(head.size());
    if (bytes && read && RawHardDiskAt(file.fd, head, *bytes))
      return Error(kExitNoInput, path, HardDiskRefusal("a hard disk (its sector 0 holds a partition table)"));
  }
  if (!S_ISREG(st.st_mode) || !file.Open(path, O_RDONLY | O_NONBLOCK))
    return OpenImage(path, readOnly, geometry);
  const std::vector<uint8_t> head = file.Read(kSniffBytes);
  const Sniffed sniffed = SniffImage(head.data(), head.size());
  if (sniffed.kind == ImageKind::Raw && RawHardDiskAt(file.fd, head, uint64_t(file.st.st_size)))
    return Error(kExitNoInput, path, HardDiskRefusal("a hard disk image (its sector 0 holds a partition table)"));
  if (IsVirtualDisk(sniffed.kind))
    return Error(kExitNoInput, path, HardDiskRefusal(WithArticle(sniffed.name) + " image of a hard disk"));
  if (sniffed.kind == ImageKind::Raw) return OpenImage(path, readOnly, geometry);
  if (sniffed.kind == ImageKind::Flux) return Error(kExitNoInput, path, FluxMessage(sniffed));
  if (IsArchive(sniffed.kind)) return OpenArchiveDiskette(path, "", geometry);
  return OpenContainer(path, readOnly, geometry, sniffed.kind);
}

MemberDiskette OpenDisketteToRead(const std::string& path, std::optional<Geometry> geometry) {
  MemberDiskette m;
  m.name = path;
  m.format = "raw";
  File file;
  if (file.Open(path, O_RDONLY | O_NONBLOCK) && S_ISBLK(file.st.st_mode)) {
    std::vector<uint8_t> head(512);
    const auto bytes = DeviceBytes(file.fd);
    if (bytes && pread(file.fd, head.data(), head.size(), 0) == ssize_t(head.size()))
      if (auto layout = RawHardDiskAt(file.fd, head, *bytes)) {
        m.hardDisk = std::make_unique<RawHardDisk>(file.Release(), *layout);
        return m;
      }
  }
  if (file.fd < 0 || !file.regular())
    return OpenRawToRead(path, {}, geometry, std::move(m));  // devices, and the errors
  // The file system's first block, read at once: a hard disk's track 0 begins in it.
  const std::vector<uint8_t> block = file.Read(kFirstBlock);
  const std::vector<uint8_t> head(block.begin(), block.begin() + long(std::min(block.size(), kSniffBytes)));
  const Sniffed sniffed = SniffImage(head.data(), head.size());
  m.format = sniffed.name;
  m.kind = sniffed.kind;
  if (sniffed.kind == ImageKind::Raw) {
    // A partitioned disk is a hard disk whatever the options: never a diskette.
    if (auto layout = RawHardDiskAt(file.fd, head, uint64_t(file.st.st_size))) {
      auto disk = std::make_unique<RawHardDisk>(file.Release(), *layout);
      disk->KnowFirstSectors(block);
      m.hardDisk = std::move(disk);
      return m;
    }
    return OpenRawToRead(path, head, geometry, std::move(m), &file);
  }
  if (IsVirtualDisk(sniffed.kind)) {
    bool extentAlone = false;
    auto opened = OpenVirtualDisk(file.fd, path, sniffed.kind, head, &extentAlone);
    if (auto* error = std::get_if<std::string>(&opened)) {
      m.error = *error;
      if (extentAlone) m.notADiskette = true, m.skipReason = "VMDK extent";
    } else {
      m.hardDisk = std::move(std::get<std::unique_ptr<HardDiskImage>>(opened));
    }
    return m;
  }
  if (sniffed.kind == ImageKind::Ewf) {
    auto ewf = OpenEwfImage(path, geometry);
    if (auto* error = std::get_if<std::string>(&ewf)) {
      m.error = *error;
    } else if (auto* disk = std::get_if<std::unique_ptr<HardDiskImage>>(&ewf)) {
      m.hardDisk = std::move(*disk);
    } else {
      m.sizeMismatch = std::get<EwfImage>(ewf).sizeMismatch;
      m.medium = std::make_unique<SectorImageMedium>(std::move(std::get<EwfImage>(ewf).image), true);
    }
    return m;
  }
  if (sniffed.kind == ImageKind::Flux) {
    m.error = FluxMessage(sniffed);
  } else if (IsArchive(sniffed.kind)) {
    m.error = "is " + WithArticle(sniffed.name) + " archive: its members are read one by one";
  } else if (sniffed.kind == ImageKind::ImageDisk) {
    auto opened = OpenImageDiskToRead(file);
    if (auto* error = std::get_if<std::string>(&opened)) m.error = *error;
    else m.medium = std::move(std::get<std::unique_ptr<DisketteMedium>>(opened));
  } else {
    auto decoded = DecodeContainer(file, path, sniffed.kind, geometry, m.sizeMismatch, nullptr);
    if (auto* error = std::get_if<std::string>(&decoded)) m.error = *error;
    else m.medium = std::make_unique<SectorImageMedium>(std::move(std::get<SectorImage>(decoded)), true);
  }
  return m;
}

std::optional<HostError> ForEachMember(const std::string& path, std::optional<Geometry> geometry,
                                       const MemberVisitor& visit) {
  File file;
  std::vector<uint8_t> head;
  if (file.Open(path, O_RDONLY | O_NONBLOCK) && file.regular()) head = file.Read(kSniffBytes);
  const Sniffed sniffed = SniffImage(head.data(), head.size());
  if (!IsArchive(sniffed.kind)) {
    MemberDiskette m = OpenDisketteToRead(path, geometry);
    visit(m);
    return std::nullopt;
  }
  std::string error = WalkArchive(path, sniffed.kind, geometry, visit);
  if (error.empty()) return std::nullopt;
  return Error(kExitNoInput, path, error);
}

}  // namespace tsvr

namespace tsvr {

std::string SaveDiskette(const SectorImage& image, ImageKind kind, const std::string& path, bool overwrite) {
  if (!CanEncodeLibdsk(kind)) return PlaceNewFile(path, image.bytes, nullptr, overwrite);
  auto encoded = EncodeLibdskImage(image, RecordingFor(image.geometry), kind);
  if (auto* error = std::get_if<std::string>(&encoded)) return *error;
  return PlaceNewFile(path, std::get<std::vector<uint8_t>>(encoded), nullptr, overwrite);
}

}  // namespace tsvr
