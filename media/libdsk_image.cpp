// SPDX-License-Identifier: MIT
// The libdsk side of the sector containers: a private copy in, sectors and their states
// out; and a fresh file written track by track for the way back.
#include "media/libdsk_image.h"

#include "media/child_decoder.h"
#include "media/private_copy.h"

#include <stddef.h>  // libdsk.h uses size_t without including it
#include <libdsk.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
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

void Silent(const char*) {}
void SilentEnd() {}

// libdsk reports progress through one process-wide function: set once, to nothing.
void Quiet() {
  static std::once_flag once;
  std::call_once(once, [] { dsk_reportfunc_set(Silent, SilentEnd); });
}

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

// A sector a PC's BIOS reads: 512 bytes, numbered from 1.
bool PcSector(const DSK_FORMAT& id) {
  return id.fmt_secsize == 512 && id.fmt_sector >= 1 && id.fmt_sector <= dsk_psect_t(kMostSectors);
}

// Cylinders, heads and sectors per track from the IDs on the tracks: as many cylinders
// as have a track, two heads when any track of head 1 exists, and the sectors per track
// that most tracks end with (a copy-protection track with an extra sector, or a track
// whose last sector was never read, does not change the diskette's format). IDs of
// other sizes or numbers are left out: no PC reads them.
Layout ReadLayout(DSK_PDRIVER d, const DSK_GEOMETRY& g) {
  Layout layout;
  std::vector<std::vector<DSK_FORMAT>> tracks(size_t(kMostCylinders) * 2);
  std::vector<int> endingWith(kMostSectors + 1, 0);
  int cylinders = 0, heads = 1, sectors = 0;
  for (int c = 0; c < kMostCylinders; ++c)
    for (int h = 0; h < 2; ++h) {
      auto& ids = tracks[size_t(c * 2 + h)] = TrackIds(d, g, c, h);
      if (ids.empty()) continue;
      cylinders = c + 1;
      if (h == 1) heads = 2;
      int last = 0;
      for (const DSK_FORMAT& id : ids)
        if (PcSector(id)) last = std::max(last, int(id.fmt_sector));
      if (last) ++endingWith[size_t(last)];
    }
  for (int n = 1; n <= kMostSectors; ++n)
    if (endingWith[size_t(n)] && endingWith[size_t(n)] >= endingWith[size_t(sectors)]) sectors = n;
  if (sectors == 0) {
    layout.error = "no track holds a sector of 512 bytes: no PC diskette";
    return layout;
  }
  layout.geometry = Geometry{cylinders, heads, sectors};
  layout.present.assign(size_t(cylinders * heads), std::vector<bool>(size_t(sectors), false));
  for (int c = 0; c < cylinders; ++c)
    for (int h = 0; h < heads; ++h)
      for (const DSK_FORMAT& id : tracks[size_t(c * 2 + h)])
        if (int(id.fmt_cylinder) == c && int(id.fmt_head) == h && PcSector(id) && int(id.fmt_sector) <= sectors)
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

TrackRecording RecordingFor(const Geometry& geometry) {
  TrackRecording r;
  // 500 kbit/s for the high-density formats, 1 Mbit/s for 36 sectors, else 250 kbit/s.
  r.dataRate = geometry.sectorsPerTrack >= 36 ? RATE_ED : geometry.sectorsPerTrack >= 15 ? RATE_HD : RATE_SD;
  r.recordingMode = RECMODE_MFM;
  return r;
}

bool CanEncodeLibdsk(ImageKind kind) {
  return kind == ImageKind::ImageDisk || kind == ImageKind::CopyQM;
}

namespace {

std::variant<LibdskImage, std::string> DecodeHere(const std::string& path, ImageKind kind) {
  const std::string name = NameOf(kind);
  Quiet();
  Driver driver;
  dsk_err_t e = dsk_open(&driver.d, path.c_str(), DriverOf(kind), nullptr);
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

// The decoder process's side: the private copy read, the sectors and the recording sent.
ChildResult DecodeJob(const ChildJob& job) {
  auto here = DecodeHere(job.path, ImageKind(job.numbers[0]));
  if (auto* error = std::get_if<std::string>(&here)) return *error;
  LibdskImage& r = std::get<LibdskImage>(here);
  return ChildDecoded{std::move(r.image), {r.recording.dataRate, r.recording.recordingMode, 0},
                      r.recording.comment};
}

}  // namespace

std::variant<LibdskImage, std::string> DecodeLibdskImage(const uint8_t* data, size_t size,
                                                         ImageKind kind) {
  const std::string name = NameOf(kind);
  if (!DriverOf(kind)) return std::string("not a libdsk container");
  // libdsk is given a copy of its own, made here so that it is removed whatever
  // becomes of the decoder: its drivers trust the file (a truncated CopyQM file crashes
  // the reader) and print to the terminal, so it decodes in a process of its own.
  PrivateCopy copy;
  if (!copy.Make(data, size)) return name + ": no room for a private copy in the temporary directory";
  // Set before the decoder process is forked from this one, which then has it too.
  Quiet();
  ChildJob job;
  job.path = copy.path();
  job.numbers[0] = int32_t(kind);
  auto decoded = DecodeInChild(name + " file is damaged: libdsk failed on it", DecodeJob, job);
  if (auto* error = std::get_if<std::string>(&decoded)) return *error;
  ChildDecoded& d = std::get<ChildDecoded>(decoded);
  LibdskImage result;
  result.image = std::move(d.image);
  result.recording.dataRate = d.numbers[0];
  result.recording.recordingMode = d.numbers[1];
  result.recording.comment = d.text;
  return result;
}

std::string EncodeLibdskImage(const SectorImage& image, const TrackRecording& recording,
                              ImageKind kind, const std::string& path) {
  if (!CanEncodeLibdsk(kind)) return std::string(NameOf(kind)) + " files cannot be written";
  Quiet();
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
