// SPDX-License-Identifier: MIT
// EWF images from the program's side: the segment files found and opened here, the
// media read in a session of the decoder process, the geometry told from its size.
#include "media/ewf_image.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>

#include "media/decoder_client.h"
#include "media/decoder_wire.h"
#include "media/private_files.h"
#include "media/unique_fd.h"
#include "media/virtual_disk.h"

namespace tsvr {
namespace {

// Turns an EWF image, named by a path or held in memory, into a diskette, a hard disk or an error
// text. Both ways in end in DecodeSegments, which opens one decoder session on the descriptors,
// learns the media size and lets sector 0 decide first whether this is a hard disk. A hard disk
// takes the session over for its later reads; a diskette is read whole in one request. The Decode
// functions sit on top and turn a hard disk into an error.
constexpr uint64_t kLargestDiskette = 64u << 20;

std::string FailureText(const DecoderFailure& f) { return SessionFailureText("EWF image", "libewf", f); }

// The segment files of `path`, open, in their order; the first is `path` itself.
std::variant<std::vector<UniqueFd>, std::string> OpenSegments(const std::string& path) {
  std::vector<UniqueFd> files;
  const bool own = path.starts_with("/proc/self/fd/");
  std::vector<std::string> names{path};
  if (!own) {
    // The two places kept back from kMostFiles are for the session's socket and the first segment,
    // so at most 62 further names are tried.
    for (const std::string& name : FurtherSegmentNames(path, decoder::kMostFiles - 2)) {
      struct stat st {};
      // The set ends at the first gap: with .E02 and .E04 present but no .E03, the first two
      // segments are opened.
      if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) break;
      names.push_back(name);
    }
  }
  for (const std::string& name : names) {
    // The first name has not been through stat; should it be a FIFO, O_NONBLOCK keeps open from
    // waiting for a writer.
    UniqueFd fd(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return "EWF image: its segment " + name + " cannot be opened";
    files.push_back(std::move(fd));
  }
  return files;
}

// A hard disk whose sector 0 holds its partition table, whatever the options: never
// read as a diskette.
bool HoldsHardDisk(DecoderSession& s, uint64_t mediaSize) {
  if (mediaSize < 2 * 512) return false;
  auto read = s.Read(0, 1);
  auto* sector = std::get_if<DecodedSectors>(&read);
  if (!sector || sector->states[0] != SectorRead::Good) return false;
  return !WhyNoHardDisk(std::span<const uint8_t, 512>(sector->bytes.data(), 512), mediaSize / 512);
}

// The descriptors stay the caller's, who may close them on return even when a hard disk lives on:
// the session process got its own over the socket.
EwfContents DecodeSegments(const std::vector<int>& files, std::optional<Geometry> geometry) {
  auto session = DecoderSession::Open({decoder::Kind::EwfRead, {}, {}, files});
  if (auto* failure = std::get_if<DecoderFailure>(&session)) return FailureText(*failure);
  DecoderSession& s = std::get<DecoderSession>(session);
  const std::vector<int64_t>& n = s.opened().numbers;
  if (n.size() != 2 || n[0] < 0) return FailureText({DecoderFailure::Died, ""});
  const uint64_t mediaSize = uint64_t(n[0]);
  // Asked before the size limit, so that a small hard disk is not taken for a diskette. The
  // session moves into the disk object, and n, which refers into it, must not be used after that.
  if (HoldsHardDisk(s, mediaSize))
    return std::unique_ptr<HardDiskImage>(std::make_unique<SessionHardDisk>(std::move(s), mediaSize, "EWF", "libewf"));
  if (mediaSize > kLargestDiskette) return "EWF image holds " + std::to_string(mediaSize) + " bytes: no diskette";
  // A partial last sector is rounded up: 1000 bytes are asked for as 2 sectors. The limit above
  // keeps the count within kMostSectorsPerRead, as 64 MB gives 131072.
  auto read = s.Read(0, uint32_t((mediaSize + 511) / 512));
  if (auto* failure = std::get_if<DecoderFailure>(&read)) return FailureText(*failure);
  DecodedSectors& sectors = std::get<DecodedSectors>(read);
  std::optional<RawGeometry> raw;
  if (geometry) raw = RawGeometry{*geometry, geometry->Bytes() != mediaSize};
  else raw = GeometryOfRaw(sectors.bytes.data(), sectors.bytes.size(), mediaSize);
  if (!raw) return "EWF image of " + std::to_string(mediaSize) + " bytes is no known diskette format";
  EwfImage result;
  result.sizeMismatch = raw->sizeMismatch;
  // The bytes are moved away below, but the states are still needed: with a geometry of 1440
  // sectors over 720 held ones, the loop marks 720 to 1439 NotFound.
  const size_t held = sectors.states.size();
  result.image = SectorImage::FromBytes(raw->geometry, std::move(sectors.bytes));
  // Sectors past the end of a short image are not there.
  for (size_t i = 0; i < result.image.states.size(); ++i)
    result.image.states[i] = i < held ? sectors.states[i] : SectorRead::NotFound;
  return result;
}

// The extension after the first segment's: E01 -> E02 ... E99 -> EAA ... EZZ -> FAA.
std::string SegmentExtension(char letter, size_t number, bool upper) {
  if (number < 100) {
    char digits[3] = {char('0' + number / 10), char('0' + number % 10), 0};
    return std::string(1, letter) + digits;
  }
  // From 100 on the last two letters count in base 26: 100 gives EAA, 126 gives EBA, 775 gives
  // EZZ, and 776 carries into the first letter as FAA.
  const size_t n = number - 100;
  const char base = upper ? 'A' : 'a';
  return std::string(1, char(letter + n / (26 * 26))) + char(base + n / 26 % 26) + char(base + n % 26);
}

}  // namespace

std::vector<std::string> FurtherSegmentNames(const std::string& first, size_t count) {
  std::vector<std::string> names;
  const size_t dot = first.rfind('.');
  if (dot == std::string::npos || first.find('/', dot) != std::string::npos) return names;
  std::string ext = first.substr(dot + 1);
  // EWF2's .Ex01 and .Lx01 keep their x.
  std::string x;
  // Ex01 is handled as E01, and the x goes back in, in its own case, when each name is built.
  if (ext.size() == 4 && (ext[1] == 'x' || ext[1] == 'X')) x = ext.substr(1, 1), ext.erase(1, 1);
  if (ext.size() != 3 || ext.substr(1) != "01" || !std::isalpha(uint8_t(ext[0]))) return names;
  const char letter = ext[0];
  const bool upper = std::isupper(uint8_t(letter));
  for (size_t n = 2; names.size() < count; ++n) {
    std::string e = SegmentExtension(letter, n, upper);
    if (!std::isalpha(uint8_t(e[0]))) break;  // past Z: no more names
    if (!x.empty()) e.insert(1, x);
    names.push_back(first.substr(0, dot + 1) + e);
  }
  return names;
}

EwfContents OpenEwfImage(const std::string& path, std::optional<Geometry> geometry) {
  auto opened = OpenSegments(path);
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  std::vector<int> fds;
  for (const UniqueFd& f : std::get<std::vector<UniqueFd>>(opened)) fds.push_back(f.get());
  return DecodeSegments(fds, geometry);
}

EwfContents OpenEwfSegment(const uint8_t* data, size_t size, std::optional<Geometry> geometry) {
  // The decoder takes its input as descriptors, so bytes in memory first go into a file, closed
  // here once the session has been opened.
  UniqueFd copy = AnonymousFile("tsvr-ewf-segment");
  if (!copy || !WriteWhole(copy.get(), data, size)) return std::string("EWF image: no memory for a private copy");
  return DecodeSegments({copy.get()}, geometry);
}

namespace {

std::variant<EwfImage, std::string> DisketteOnly(EwfContents contents) {
  if (auto* image = std::get_if<EwfImage>(&contents)) return std::move(*image);
  if (auto* error = std::get_if<std::string>(&contents)) return *error;
  return std::string("EWF image holds a hard disk, not a diskette");
}

}  // namespace

std::variant<EwfImage, std::string> DecodeEwfImage(const std::string& path, std::optional<Geometry> geometry) {
  return DisketteOnly(OpenEwfImage(path, geometry));
}

std::variant<EwfImage, std::string> DecodeEwfSegment(const uint8_t* data, size_t size,
                                                     std::optional<Geometry> geometry) {
  return DisketteOnly(OpenEwfSegment(data, size, geometry));
}

}  // namespace tsvr
