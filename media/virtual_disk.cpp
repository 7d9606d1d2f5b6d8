// SPDX-License-Identifier: MIT
// Virtual machines' hard disks from the program's side: the files opened here, the
// sectors read in a session of the decoder.
#include "media/virtual_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "media/decoder_wire.h"
#include "media/unique_fd.h"
#include "media/vmdk_descriptor.h"

namespace tsvr {
namespace {

// Ties an image kind to the decoder session that reads it and to the two names its messages use.
// The strings are literals, so the pointers stay valid for as long as the program runs.
struct Library {
  decoder::Kind kind;
  const char* format;  // in messages: "VHD image"
  const char* library;
};

// VHD and VHDX share one kind and one decoder, so the magic is compared again here just to name
// the right format in messages. Any kind other than Vhd and Vmdk falls to qcow2, so the caller
// must pass a virtual disk's kind.
Library LibraryOf(ImageKind kind, const std::vector<uint8_t>& head) {
  const bool vhdx = head.size() >= 8 && std::memcmp(head.data(), "vhdxfile", 8) == 0;
  switch (kind) {
    case ImageKind::Vhd: return {decoder::Kind::VhdiRead, vhdx ? "VHDX" : "VHD", "libvhdi"};
    case ImageKind::Vmdk: return {decoder::Kind::VmdkRead, "VMDK", "libvmdk"};
    default: return {decoder::Kind::QcowRead, "qcow2", "libqcow"};
  }
}

// Reads errno, so it must be called before anything else can overwrite the failed call's value.
std::string SystemText() { return std::strerror(errno); }

// Fills the whole buffer or returns false. pread may return fewer bytes than asked, so it is
// repeated from where it stopped; an interrupted call is retried, and the end of the file counts
// as failure. The descriptor's own position does not move.
bool ReadAllAt(int fd, uint8_t* buffer, size_t bytes, uint64_t offset) {
  for (size_t done = 0; done < bytes;) {
    const ssize_t n = pread(fd, buffer + done, bytes - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// What the decoder is handed for a VMDK: its extent files, open, and the payload
// naming them.
struct VmdkJob {
  // Input 0 is the file the caller opened, so the extent at index i here is input i + 1.
  std::vector<UniqueFd> extents;
  // One entry per distinct file: a byte with its input number, its name, then a zero byte. A
  // descriptor naming a.vmdk twice and then b.vmdk gives 1 "a.vmdk" 0 2 "b.vmdk" 0.
  std::vector<uint8_t> payload;
};

void AddExtent(VmdkJob& job, size_t input, const std::string& name) {
  job.payload.push_back(uint8_t(input));
  job.payload.insert(job.payload.end(), name.begin(), name.end());
  job.payload.push_back(0);
}

// "disks/a.vmdk" gives "disks", "a.vmdk" gives "." and "/a.vmdk" gives "/", where cutting at the
// slash would leave an empty path.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// An extent file beside the descriptor: a regular file, reached without a link.
std::variant<UniqueFd, std::string> OpenExtent(int dir, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO. The type is then
  // checked on the open descriptor, not on the name, so the file checked is the one that gets
  // read.
  UniqueFd fd(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd && errno == ELOOP) return "its extent file " + name + " is a symbolic link, which is not followed";
  if (!fd) return "its extent file " + name + " cannot be opened: " + SystemText();
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "its extent file " + name + " is no regular file";
  return fd;
}

// The descriptor text of the file, inside a sparse extent or the file itself, into
// `text`; or why there is none.
std::string DescriptorText(int fd, const std::vector<uint8_t>& head, bool& embedded, bool* extentAlone,
                           std::string& text) {
  // Set before anything can fail. An empty return value means success, and extentAlone, which may
  // be null, is only ever set to true, so the caller has to initialise it.
  embedded = head.size() >= 4 && std::memcmp(head.data(), "KDMV", 4) == 0;
  struct stat st {};
  if (fstat(fd, &st) != 0) return SystemText();
  uint64_t offset = 0, bytes = uint64_t(st.st_size);
  if (embedded) {
    auto where = EmbeddedDescriptorOf(head.data(), head.size());
    if (auto* why = std::get_if<std::string>(&where)) return *why;
    const EmbeddedDescriptor d = std::get<EmbeddedDescriptor>(where);
    if (d.bytes == 0) {
      if (extentAlone) *extentAlone = true;
      return "it is one extent of a split disk, without a descriptor: give its descriptor file";
    }
    offset = d.offset, bytes = d.bytes;
  } else if (bytes > kLongestVmdkDescriptor) {
    // Tested before the text is allocated, since here the size is that of the whole file.
    return "its descriptor is too long";
  }
  text.assign(size_t(bytes), '\0');
  if (!ReadAllAt(fd, reinterpret_cast<uint8_t*>(text.data()), text.size(), offset)) return "its descriptor cannot be read";
  return "";
}

// Reads the descriptor and opens the extents it names. A sparse file's own descriptor
// names the file itself, whatever it is called now: its one extent is input 0.
std::variant<VmdkJob, std::string> PrepareVmdk(int fd, const std::string& path, const std::vector<uint8_t>& head,
                                               bool* extentAlone) {
  bool embedded = false;
  std::string text;
  if (std::string why = DescriptorText(fd, head, embedded, extentAlone, text); !why.empty()) return why;
  // qemu-img leaves room for a descriptor in each extent of a split disk, and zeros there.
  if (embedded && text.find_first_not_of('\0') == std::string::npos) {
    if (extentAlone) *extentAlone = true;
    return "it is one extent of a split disk, without a descriptor: give its descriptor file";
  }
  auto parsed = ParseVmdkDescriptor(text);
  if (auto* why = std::get_if<std::string>(&parsed)) return *why;
  const VmdkDescriptor& d = std::get<VmdkDescriptor>(parsed);
  VmdkJob job;
  std::map<std::string, size_t> inputs;
  if (embedded) {
    // Counts extent entries, not distinct names, so a descriptor listing its own file twice is
    // refused too. Every name found in an embedded descriptor is mapped to input 0 below, which
    // holds for a single file only.
    const size_t files = size_t(std::count_if(d.extents.begin(), d.extents.end(),
                                              [](const VmdkExtent& e) { return !e.file.empty(); }));
    if (files != 1) return std::string("its own descriptor names other files than itself");
  }
  UniqueFd dir;
  // Opened once, so that all extents are looked up in the same directory even if the path changes
  // meanwhile.
  if (!embedded) dir = UniqueFd(open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!embedded && !dir) return "its directory cannot be opened: " + SystemText();
  for (const VmdkExtent& e : d.extents) {
    // An extent without a file needs no input, and a file that several extents share is opened and
    // named once.
    if (e.file.empty() || inputs.count(e.file)) continue;
    if (embedded) {
      inputs[e.file] = 0;
    } else {
      // Counts input 0, the extents already open and the one about to be opened: with 3 open, the
      // next would make 5 files.
      if (job.extents.size() + 2 >= decoder::kMostFiles) return std::string("it names too many extent files");
      auto opened = OpenExtent(dir.get(), e.file);
      if (auto* why = std::get_if<std::string>(&opened)) return *why;
      job.extents.push_back(std::move(std::get<UniqueFd>(opened)));
      // Taken after the push, so the first extent becomes input 1, matching the order in which
      // OpenVirtualDisk appends the descriptors.
      inputs[e.file] = job.extents.size();
    }
    AddExtent(job, inputs[e.file], e.file);
  }
  return job;
}

}  // namespace

// A partial last sector counts as a whole one: 1000 bytes make 2 sectors.
SessionHardDisk::SessionHardDisk(DecoderSession session, uint64_t bytes, std::string kind, std::string library)
    : session_(std::move(session)), sectors_((bytes + 511) / 512), kind_(std::move(kind)),
      library_(std::move(library)) {}

SectorRead SessionHardDisk::Read(uint64_t first, uint32_t count, uint8_t* buffer) {
  // first is compared before the subtraction, which therefore cannot wrap, and first + count is
  // never formed, so it cannot overflow.
  if (count > kMaxSectorsPerRead || first > sectors_ || count > sectors_ - first) return SectorRead::NotFound;
  // Once failure_ is set, the session is not asked again.
  if (!failure_.empty()) return SectorRead::DataError;
  auto read = session_.Read(first, count);
  if (auto* f = std::get_if<DecoderFailure>(&read)) {
    // A refusal concerns these sectors; a decoder that died or hung is gone for good.
    if (f->why != DecoderFailure::Refused) failure_ = SessionFailureText(kind_ + " image", library_, *f);
    return SectorRead::DataError;
  }
  const DecodedSectors& s = std::get<DecodedSectors>(read);
  // The bytes are copied before the states are looked at, so the buffer is filled even when some
  // sectors are bad. The first state that is not Good then stands for the whole read.
  std::memcpy(buffer, s.bytes.data(), s.bytes.size());
  for (SectorRead state : s.states)
    if (state != SectorRead::Good) return state;
  return SectorRead::Good;
}

// An empty string means that a copy may be made.
std::string SessionHardDisk::WhyNoCopy() const {
  if (sectors_ * 512 <= kLargestCopiedContainerDisk) return "";
  // The shift rounds down, so a disk of 1.5 GiB is reported as 1 GiB.
  return "the disk is " + std::to_string(sectors_ * 512 >> 30) + " GiB and " + library_ +
         " cannot tell which of its sectors hold data, so a copy would read every one: convert it to a raw "
         "image first (qemu-img convert -O raw keeps it sparse) and cure that";
}

// A refusal starting with "it " follows the format directly, as in "VHD image: it is encrypted";
// other refusals are worded as damage.
std::string SessionFailureText(const std::string& format, const std::string& library, const DecoderFailure& f) {
  switch (f.why) {
    case DecoderFailure::Refused:
      // What the file is rather than what is wrong with it: a child image, an encrypted one.
      if (f.text.rfind("it ", 0) == 0) return format + ": " + f.text;
      return format + " is damaged: " + f.text;
    case DecoderFailure::Died: return format + " is damaged: " + library + " failed on it";
    case DecoderFailure::Late: return format + " is damaged: " + library + " failed on it (it did not finish)";
    // The remaining reasons are not blamed on the image, so the text does not call it damaged.
    default: return format + " cannot be decoded: " + f.text;
  }
}

std::variant<std::unique_ptr<HardDiskImage>, std::string> OpenVirtualDisk(int fd, const std::string& path,
                                                                          ImageKind kind,
                                                                          const std::vector<uint8_t>& head,
                                                                          bool* extentAlone) {
  const Library lib = LibraryOf(kind, head);
  const std::string format = std::string(lib.format) + " image";
  // fd comes first and so is input 0. It stays the caller's: nothing here closes it.
  DecoderJob job{lib.kind, {}, {}, {fd}};
  // Declared outside the branch because job.files holds bare descriptor numbers: the extents must
  // stay open until the session has been opened.
  VmdkJob vmdk;
  if (kind == ImageKind::Vmdk) {
    auto prepared = PrepareVmdk(fd, path, head, extentAlone);
    if (auto* why = std::get_if<std::string>(&prepared)) return format + ": " + *why;
    vmdk = std::move(std::get<VmdkJob>(prepared));
    job.payload = vmdk.payload;
    for (const UniqueFd& e : vmdk.extents) job.files.push_back(e.get());
  }
  auto session = DecoderSession::Open(job);
  if (auto* f = std::get_if<DecoderFailure>(&session)) return SessionFailureText(format, lib.library, *f);
  DecoderSession& s = std::get<DecoderSession>(session);
  const std::vector<int64_t>& n = s.opened().numbers;
  // Checked while still signed, as a negative size would turn into a huge one when converted.
  if (n.empty() || n[0] <= 0) return format + " holds no sectors";
  const uint64_t bytes = uint64_t(n[0]);
  return std::unique_ptr<HardDiskImage>(std::make_unique<SessionHardDisk>(std::move(s), bytes, lib.format, lib.library));
}

}  // namespace tsvr
