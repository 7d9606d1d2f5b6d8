// The libdsk side of the sector containers: a private copy in, sectors and their states
// out; and a fresh file written track by track for the way back.
#include "media/libdsk_image.h"

#include <stddef.h>  // libdsk.h uses size_t without including it
#include <fcntl.h>
#include <libdsk.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tsvr {
namespace {

constexpr int kMostCylinders = 86;  // beyond the 83 or so a drive's head can reach
constexpr int kMostSectors = 63;    // what INT 13h can address on a track
constexpr int kDecodeSeconds = 20;  // a diskette decodes in milliseconds

void Silent(const char*) {}
void SilentEnd() {}

const char* DriverOf(ImageKind kind) {
  switch (kind) {
    case ImageKind::ImageDisk: return "imd";
    case ImageKind::TeleDisk: return "tele";
    case ImageKind::CopyQM: return "copyqm";
    default: return nullptr;
  }
}

const char* NameOf(ImageKind kind) {
  switch (kind) {
    case ImageKind::ImageDisk: return "ImageDisk";
    case ImageKind::TeleDisk: return "TeleDisk";
    default: return "CopyQM";
  }
}

// A file of our own in the temporary directory, removed when done.
class PrivateCopy {
 public:
  bool Make(const uint8_t* data, size_t size) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/tsvr-image-XXXXXX";
    int fd = mkstemp(path_.data());
    if (fd < 0) return path_.clear(), false;
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
      ssize_t n = write(fd, data + done, size - done);
      ok = n > 0;
      if (ok) done += size_t(n);
    }
    close(fd);
    return ok;
  }
  ~PrivateCopy() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Driver {
  DSK_PDRIVER d = nullptr;
  ~Driver() {
    if (d) dsk_close(&d);
  }
};

DSK_GEOMETRY Probe(int rate, int mode) {
  DSK_GEOMETRY g{};
  g.dg_sidedness = SIDES_ALT;
  g.dg_cylinders = kMostCylinders;
  g.dg_heads = 2;
  g.dg_sectors = kMostSectors;
  g.dg_secbase = 1;
  g.dg_secsize = 512;
  g.dg_datarate = dsk_rate_t(rate);
  g.dg_fm = mode;
  g.dg_rwgap = 0x2A;
  g.dg_fmtgap = 0x52;
  return g;
}

// The sector IDs of one track, empty when the container has no such track.
std::vector<DSK_FORMAT> TrackIds(DSK_PDRIVER d, const DSK_GEOMETRY& g, int cyl, int head) {
  dsk_psect_t count = 0;
  DSK_FORMAT* ids = nullptr;
  std::vector<DSK_FORMAT> result;
  if (dsk_ptrackids(d, &g, dsk_pcyl_t(cyl), dsk_phead_t(head), &count, &ids) == DSK_ERR_OK && ids)
    result.assign(ids, ids + count);
  std::free(ids);
  return result;
}

// The recording that gives the first track's IDs: the one the header says (libdsk's
// guess from the boot sector can be wrong in everything else, and is not used), else
// each rate in turn.
std::optional<DSK_GEOMETRY> FindRecording(DSK_PDRIVER d) {
  DSK_GEOMETRY guess{};
  std::vector<DSK_GEOMETRY> tries;
  if (dsk_getgeom(d, &guess) == DSK_ERR_OK) tries.push_back(Probe(guess.dg_datarate, guess.dg_fm));
  for (int rate : {RATE_HD, RATE_SD, RATE_DD, RATE_ED})
    for (int mode : {int(RECMODE_MFM), int(RECMODE_FM)}) tries.push_back(Probe(rate, mode));
  for (const DSK_GEOMETRY& g : tries)
    if (!TrackIds(d, g, 0, 0).empty()) return g;
  return std::nullopt;
}

struct Layout {
  Geometry geometry;
  std::vector<std::vector<bool>> present;  // per track (cyl * heads + head), per sector
  std::string error;
};

// Cylinders, heads and sectors per track from the IDs on the tracks: as many cylinders
// as have a track, two heads when any track of head 1 exists, and the highest sector
// number seen. Every ID must be a 512-byte sector numbered from 1, as on a PC diskette.
Layout ReadLayout(DSK_PDRIVER d, const DSK_GEOMETRY& g) {
  Layout layout;
  std::vector<std::vector<DSK_FORMAT>> tracks(size_t(kMostCylinders) * 2);
  int cylinders = 0, heads = 1, sectors = 0;
  for (int c = 0; c < kMostCylinders; ++c)
    for (int h = 0; h < 2; ++h) {
      auto& ids = tracks[size_t(c * 2 + h)] = TrackIds(d, g, c, h);
      if (ids.empty()) continue;
      cylinders = c + 1;
      if (h == 1) heads = 2;
      for (const DSK_FORMAT& id : ids) {
        if (id.fmt_secsize != 512 || id.fmt_sector < 1 || id.fmt_sector > kMostSectors) {
          layout.error = "track " + std::to_string(c) + "/" + std::to_string(h) +
                         " holds a sector that no PC diskette has (ID " +
                         std::to_string(id.fmt_sector) + ", " + std::to_string(id.fmt_secsize) +
                         " bytes)";
          return layout;
        }
        sectors = std::max(sectors, int(id.fmt_sector));
      }
    }
  layout.geometry = Geometry{cylinders, heads, sectors};
  layout.present.assign(size_t(cylinders * heads), std::vector<bool>(size_t(sectors), false));
  for (int c = 0; c < cylinders; ++c)
    for (int h = 0; h < heads; ++h)
      for (const DSK_FORMAT& id : tracks[size_t(c * 2 + h)])
        if (int(id.fmt_cylinder) == c && int(id.fmt_head) == h)
          layout.present[size_t(c * heads + h)][id.fmt_sector - 1] = true;
  return layout;
}

SectorRead StateOf(dsk_err_t e) {
  if (e == DSK_ERR_OK) return SectorRead::Good;
  if (e == DSK_ERR_NOADDR || e == DSK_ERR_NODATA || e == DSK_ERR_SEEKFAIL) return SectorRead::NotFound;
  return SectorRead::DataError;
}

void ReadSectors(DSK_PDRIVER d, DSK_GEOMETRY g, const Layout& layout, SectorImage& image) {
  g.dg_cylinders = dsk_pcyl_t(layout.geometry.cylinders);
  g.dg_heads = dsk_phead_t(layout.geometry.heads);
  g.dg_sectors = dsk_psect_t(layout.geometry.sectorsPerTrack);
  size_t index = 0;
  for (int c = 0; c < layout.geometry.cylinders; ++c)
    for (int h = 0; h < layout.geometry.heads; ++h)
      for (int s = 1; s <= layout.geometry.sectorsPerTrack; ++s, ++index) {
        if (!layout.present[size_t(c * layout.geometry.heads + h)][size_t(s - 1)]) {
          image.states[index] = SectorRead::NotFound;
          continue;
        }
        uint8_t* at = image.bytes.data() + index * 512;
        image.states[index] = StateOf(dsk_pread(d, &g, at, dsk_pcyl_t(c), dsk_phead_t(h), dsk_psect_t(s)));
      }
}

}  // namespace

bool CanEncodeLibdsk(ImageKind kind) {
  return kind == ImageKind::ImageDisk || kind == ImageKind::CopyQM;
}

namespace {

std::variant<LibdskImage, std::string> DecodeHere(const uint8_t* data, size_t size, ImageKind kind) {
  const std::string name = NameOf(kind);
  dsk_reportfunc_set(Silent, SilentEnd);
  PrivateCopy copy;
  if (!copy.Make(data, size)) return name + ": no room for a private copy in the temporary directory";
  Driver driver;
  dsk_err_t e = dsk_open(&driver.d, copy.path().c_str(), DriverOf(kind), nullptr);
  if (e != DSK_ERR_OK) {
    driver.d = nullptr;
    return name + " file is damaged: " + dsk_strerror(e);
  }
  auto recording = FindRecording(driver.d);
  if (!recording) return name + " file is damaged: its first track has no readable sector IDs";
  Layout layout = ReadLayout(driver.d, *recording);
  if (!layout.error.empty()) return name + " file: " + layout.error;
  LibdskImage result;
  result.image = SectorImage::Blank(layout.geometry);
  ReadSectors(driver.d, *recording, layout, result.image);
  result.recording.dataRate = int(recording->dg_datarate);
  result.recording.recordingMode = recording->dg_fm;
  char* comment = nullptr;
  if (dsk_get_comment(driver.d, &comment) == DSK_ERR_OK && comment) result.recording.comment = comment;
  return result;
}

// The decoded image as bytes down a pipe, and back.
class Wire {
 public:
  void Put32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
  }
  void PutBytes(const void* p, size_t n) {
    Put32(uint32_t(n));
    bytes_.insert(bytes_.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

  bool Get32(uint32_t& v) {
    if (at_ + 4 > bytes_.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(bytes_[at_++]) << (8 * i);
    return true;
  }
  bool GetBytes(std::vector<uint8_t>& out) {
    uint32_t n = 0;
    if (!Get32(n) || at_ + n > bytes_.size()) return false;
    out.assign(bytes_.begin() + long(at_), bytes_.begin() + long(at_ + n));
    at_ += n;
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

void Send(const std::variant<LibdskImage, std::string>& result, int fd) {
  Wire w;
  if (auto* error = std::get_if<std::string>(&result)) {
    w.Put32(0);
    w.PutBytes(error->data(), error->size());
  } else {
    const LibdskImage& r = std::get<LibdskImage>(result);
    w.Put32(1);
    for (int v : {r.image.geometry.cylinders, r.image.geometry.heads, r.image.geometry.sectorsPerTrack,
                  r.recording.dataRate, r.recording.recordingMode})
      w.Put32(uint32_t(v));
    w.PutBytes(r.recording.comment.data(), r.recording.comment.size());
    w.PutBytes(r.image.states.data(), r.image.states.size());
    w.PutBytes(r.image.bytes.data(), r.image.bytes.size());
  }
  for (size_t done = 0; done < w.bytes().size();) {
    ssize_t n = write(fd, w.bytes().data() + done, w.bytes().size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
}

std::optional<std::variant<LibdskImage, std::string>> Receive(Wire& w) {
  uint32_t ok = 0;
  std::vector<uint8_t> text, states;
  if (!w.Get32(ok)) return std::nullopt;
  if (!ok) {
    if (!w.GetBytes(text)) return std::nullopt;
    return std::string(text.begin(), text.end());
  }
  uint32_t v[5];
  for (uint32_t& x : v)
    if (!w.Get32(x)) return std::nullopt;
  LibdskImage r;
  r.image.geometry = Geometry{int(v[0]), int(v[1]), int(v[2])};
  r.recording.dataRate = int(v[3]);
  r.recording.recordingMode = int(v[4]);
  if (!w.GetBytes(text) || !w.GetBytes(states) || !w.GetBytes(r.image.bytes)) return std::nullopt;
  r.recording.comment.assign(text.begin(), text.end());
  if (r.image.bytes.size() != r.image.geometry.Bytes() || states.size() != r.image.bytes.size() / 512)
    return std::nullopt;
  for (uint8_t s : states) r.image.states.push_back(SectorRead(s > 2 ? 1 : s));
  return r;
}

}  // namespace

std::variant<LibdskImage, std::string> DecodeLibdskImage(const uint8_t* data, size_t size,
                                                         ImageKind kind) {
  const std::string name = NameOf(kind);
  if (!DriverOf(kind)) return std::string("not a libdsk container");
  // libdsk's drivers trust the file: a truncated CopyQM file crashes its reader, and its
  // messages go to the terminal. It runs in a child process of its own, which sends the
  // decoded diskette back; a child that dies or hangs means a damaged file.
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return name + ": no pipe for the decoder";
  const pid_t child = fork();
  if (child < 0) {
    close(pipeFds[0]), close(pipeFds[1]);
    return name + ": no process for the decoder";
  }
  if (child == 0) {
    close(pipeFds[0]);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1), dup2(null, 2);
    Send(DecodeHere(data, size, kind), pipeFds[1]);
    _exit(0);
  }
  close(pipeFds[1]);
  Wire wire;
  uint8_t chunk[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDecodeSeconds);
  bool late = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{pipeFds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, int(left.count())) == 0) {
      late = true;
      break;
    }
    ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    wire.bytes().insert(wire.bytes().end(), chunk, chunk + n);
  }
  close(pipeFds[0]);
  if (late) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (late) return name + " file is damaged: its decoding did not end";
  auto result = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Receive(wire) : std::nullopt;
  if (!result) return name + " file is damaged: libdsk failed on it";
  return std::move(*result);
}

std::string EncodeLibdskImage(const SectorImage& image, const TrackRecording& recording,
                              ImageKind kind, const std::string& path) {
  if (!CanEncodeLibdsk(kind)) return std::string(NameOf(kind)) + " files cannot be written";
  dsk_reportfunc_set(Silent, SilentEnd);
  Driver driver;
  dsk_err_t e = dsk_creat(&driver.d, path.c_str(), DriverOf(kind), nullptr);
  if (e != DSK_ERR_OK) return driver.d = nullptr, std::string("cannot create: ") + dsk_strerror(e);
  if (!recording.comment.empty()) dsk_set_comment(driver.d, recording.comment.c_str());
  const Geometry& geo = image.geometry;
  DSK_GEOMETRY g = Probe(recording.dataRate, recording.recordingMode);
  g.dg_cylinders = dsk_pcyl_t(geo.cylinders);
  g.dg_heads = dsk_phead_t(geo.heads);
  g.dg_sectors = dsk_psect_t(geo.sectorsPerTrack);
  size_t index = 0;
  for (int c = 0; c < geo.cylinders; ++c)
    for (int h = 0; h < geo.heads; ++h, index += size_t(geo.sectorsPerTrack)) {
      std::vector<DSK_FORMAT> ids;
      for (int s = 1; s <= geo.sectorsPerTrack; ++s)
        if (image.states[index + size_t(s - 1)] != SectorRead::NotFound)
          ids.push_back(DSK_FORMAT{dsk_pcyl_t(c), dsk_phead_t(h), dsk_psect_t(s), 512});
      if (ids.empty()) continue;
      e = dsk_pformat(driver.d, &g, dsk_pcyl_t(c), dsk_phead_t(h), ids.data(), 0xF6);
      for (size_t i = 0; e == DSK_ERR_OK && i < ids.size(); ++i) {
        const size_t at = (index + ids[i].fmt_sector - 1) * 512;
        e = dsk_pwrite(driver.d, &g, image.bytes.data() + at, dsk_pcyl_t(c), dsk_phead_t(h),
                       ids[i].fmt_sector);
      }
      if (e != DSK_ERR_OK)
        return "cannot write track " + std::to_string(c) + "/" + std::to_string(h) + ": " + dsk_strerror(e);
    }
  e = dsk_close(&driver.d);
  driver.d = nullptr;
  return e == DSK_ERR_OK ? "" : std::string("cannot finish the file: ") + dsk_strerror(e);
}

}  // namespace tsvr
