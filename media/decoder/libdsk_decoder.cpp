// SPDX-License-Identifier: MIT
// The libdsk side of the sector containers: an input read track by track into sectors
// and their states, and a diskette formatted and written track by track into a new file.
#include "media/decoder/libdsk_decoder.h"

#include <stddef.h>  // libdsk.h uses size_t without including it
#include <libdsk.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "media/decoder_kinds.h"
#include "media/libdsk_image.h"
#include "media/sniff.h"

namespace tsvr::decoder {
namespace {

static_assert(kRate500k == RATE_HD && kRate300k == RATE_DD && kRate250k == RATE_SD && kRate1M == RATE_ED);
static_assert(kMfm == RECMODE_MFM && kFm == RECMODE_FM);

constexpr int kMostCylinders = 86;  // beyond the 83 or so a drive's head can reach
constexpr int kMostSectors = 63;    // what INT 13h can address on a track

void Silent(const char*) {}
void SilentEnd() {}

const char* DriverOf(int kind) {
  switch (ImageKind(kind)) {
    case ImageKind::ImageDisk: return "imd";
    case ImageKind::TeleDisk: return "tele";
    case ImageKind::CopyQM: return "copyqm";
    default: return nullptr;
  }
}

// What went wrong, in words that fit a file: libdsk's own text for a system error
// quotes whatever errno last held, which belongs to no call of this program.
std::string ErrorText(dsk_err_t e) {
  switch (e) {
    case DSK_ERR_SYSERR: return "it is truncated or its track data is damaged";
    case DSK_ERR_NOTME: return "its header is not valid";
    case DSK_ERR_COMPRESS: return "its compressed data is damaged";
    case DSK_ERR_CORRUPT: return "its track data is damaged";
    case DSK_ERR_NOMEM: return "it asks for more memory than any diskette needs";
    default: return dsk_strerror(e);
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
    result.assign(ids, ids + std::min<dsk_psect_t>(count, 256));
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

// A sector a PC's BIOS reads: 512 bytes, numbered from 1.
bool PcSector(const DSK_FORMAT& id) {
  return id.fmt_secsize == 512 && id.fmt_sector >= 1 && id.fmt_sector <= dsk_psect_t(kMostSectors);
}

struct Layout {
  int cylinders = 0, heads = 1, sectors = 0;
  std::vector<std::vector<bool>> present;  // per track (cyl * heads + head), per sector
};

// Cylinders, heads and sectors per track from the IDs on the tracks: as many cylinders
// as have a track, two heads when any track of head 1 exists, and the sectors per track
// that most tracks end with (a copy-protection track with an extra sector, or a track
// whose last sector was never read, does not change the diskette's format). IDs of
// other sizes or numbers are left out: no PC reads them.
std::optional<Layout> ReadLayout(DSK_PDRIVER d, const DSK_GEOMETRY& g) {
  Layout layout;
  std::vector<std::vector<DSK_FORMAT>> tracks(size_t(kMostCylinders) * 2);
  std::vector<int> endingWith(kMostSectors + 1, 0);
  for (int c = 0; c < kMostCylinders; ++c)
    for (int h = 0; h < 2; ++h) {
      auto& ids = tracks[size_t(c * 2 + h)] = TrackIds(d, g, c, h);
      if (ids.empty()) continue;
      layout.cylinders = c + 1;
      if (h == 1) layout.heads = 2;
      int last = 0;
      for (const DSK_FORMAT& id : ids)
        if (PcSector(id)) last = std::max(last, int(id.fmt_sector));
      if (last) ++endingWith[size_t(last)];
    }
  for (int n = 1; n <= kMostSectors; ++n)
    if (endingWith[size_t(n)] && endingWith[size_t(n)] >= endingWith[size_t(layout.sectors)]) layout.sectors = n;
  if (layout.sectors == 0) return std::nullopt;
  layout.present.assign(size_t(layout.cylinders * layout.heads), std::vector<bool>(size_t(layout.sectors), false));
  for (int c = 0; c < layout.cylinders; ++c)
    for (int h = 0; h < layout.heads; ++h)
      for (const DSK_FORMAT& id : tracks[size_t(c * 2 + h)])
        if (int(id.fmt_cylinder) == c && int(id.fmt_head) == h && PcSector(id) && int(id.fmt_sector) <= layout.sectors)
          layout.present[size_t(c * layout.heads + h)][id.fmt_sector - 1] = true;
  return layout;
}

uint8_t StateOf(dsk_err_t e) {
  if (e == DSK_ERR_OK) return kStateGood;
  if (e == DSK_ERR_NOADDR || e == DSK_ERR_NODATA || e == DSK_ERR_SEEKFAIL) return kStateNotFound;
  return kStateDataError;
}

class LibdskReader : public SessionDecoder {
 public:
  std::string Open(const OpenJob& job, OpenedInfo& opened) override {
    const char* driver = job.numbers.size() == 1 ? DriverOf(int(job.numbers[0])) : nullptr;
    if (!driver || job.files.size() != 1) return "not a job for libdsk";
    Driver dsk;
    if (dsk_err_t e = dsk_open(&dsk.d, job.files[0].c_str(), driver, nullptr); e != DSK_ERR_OK)
      return dsk.d = nullptr, ErrorText(e);
    auto g = FindRecording(dsk.d);
    if (!g) return "its first track has no readable sector IDs";
    auto layout = ReadLayout(dsk.d, *g);
    if (!layout) return "no track holds a sector of 512 bytes: no PC diskette";
    ReadAll(dsk.d, *g, *layout);
    char* comment = nullptr;
    if (dsk_get_comment(dsk.d, &comment) == DSK_ERR_OK && comment) opened.text = comment;
    opened.numbers = {layout->cylinders, layout->heads, layout->sectors, int64_t(g->dg_datarate), g->dg_fm & RECMODE_MASK};
    return "";
  }

  std::string Read(uint64_t first, uint32_t count, std::vector<uint8_t>& states,
                   std::vector<uint8_t>& bytes) override {
    if (first > states_.size() || count > states_.size() - first) return "beyond the diskette";
    states.assign(states_.begin() + long(first), states_.begin() + long(first + count));
    bytes.assign(bytes_.begin() + long(first * 512), bytes_.begin() + long((first + count) * 512));
    return "";
  }

 private:
  void ReadAll(DSK_PDRIVER d, DSK_GEOMETRY g, const Layout& layout) {
    g.dg_cylinders = dsk_pcyl_t(layout.cylinders);
    g.dg_heads = dsk_phead_t(layout.heads);
    g.dg_sectors = dsk_psect_t(layout.sectors);
    const size_t total = size_t(layout.cylinders) * size_t(layout.heads) * size_t(layout.sectors);
    states_.assign(total, kStateNotFound);
    bytes_.assign(total * 512, 0);
    size_t index = 0;
    for (int c = 0; c < layout.cylinders; ++c)
      for (int h = 0; h < layout.heads; ++h)
        for (int s = 1; s <= layout.sectors; ++s, ++index)
          if (layout.present[size_t(c * layout.heads + h)][size_t(s - 1)])
            states_[index] = StateOf(dsk_pread(d, &g, bytes_.data() + index * 512, dsk_pcyl_t(c), dsk_phead_t(h),
                                               dsk_psect_t(s)));
  }

  std::vector<uint8_t> states_, bytes_;
};

struct Diskette {
  int kind = 0, cylinders = 0, heads = 0, sectors = 0, rate = 0, mode = 0;
  const uint8_t* states = nullptr;
  const uint8_t* bytes = nullptr;
  std::string comment;
};

// The job's diskette, checked against its own sizes.
std::optional<Diskette> DisketteOf(const OpenJob& job) {
  if (job.numbers.size() != 6) return std::nullopt;
  Diskette d;
  int* fields[] = {&d.kind, &d.cylinders, &d.heads, &d.sectors, &d.rate, &d.mode};
  for (size_t i = 0; i < 6; ++i) {
    if (job.numbers[i] < 0 || job.numbers[i] > 255) return std::nullopt;
    *fields[i] = int(job.numbers[i]);
  }
  if (d.cylinders < 1 || d.cylinders > kMostCylinders || d.heads < 1 || d.heads > 2 || d.sectors < 1 ||
      d.sectors > kMostSectors || d.rate > RATE_ED || d.mode > RECMODE_FM)
    return std::nullopt;
  const size_t count = size_t(d.cylinders) * size_t(d.heads) * size_t(d.sectors);
  if (job.payload.size() < count * 513) return std::nullopt;
  d.states = job.payload.data();
  d.bytes = job.payload.data() + count;
  d.comment.assign(job.payload.begin() + long(count * 513), job.payload.end());
  return d;
}

// Formats and writes each track that keeps a sector. A track gets the IDs of the
// sectors the diskette has, and no others: a sector the container left out stays out.
std::string WriteTracks(DSK_PDRIVER d, const Diskette& disk) {
  DSK_GEOMETRY g = Probe(disk.rate, disk.mode);
  g.dg_cylinders = dsk_pcyl_t(disk.cylinders);
  g.dg_heads = dsk_phead_t(disk.heads);
  g.dg_sectors = dsk_psect_t(disk.sectors);
  size_t index = 0;
  for (int c = 0; c < disk.cylinders; ++c)
    for (int h = 0; h < disk.heads; ++h, index += size_t(disk.sectors)) {
      std::vector<DSK_FORMAT> ids;
      for (int s = 1; s <= disk.sectors; ++s)
        if (disk.states[index + size_t(s - 1)] != kStateNotFound)
          ids.push_back(DSK_FORMAT{dsk_pcyl_t(c), dsk_phead_t(h), dsk_psect_t(s), 512});
      if (ids.empty()) continue;
      // libdsk formats as many sectors as the geometry says: exactly the IDs given.
      DSK_GEOMETRY track = g;
      track.dg_sectors = dsk_psect_t(ids.size());
      dsk_err_t e = dsk_pformat(d, &track, dsk_pcyl_t(c), dsk_phead_t(h), ids.data(), 0xF6);
      for (size_t i = 0; e == DSK_ERR_OK && i < ids.size(); ++i)
        e = dsk_pwrite(d, &g, disk.bytes + (index + ids[i].fmt_sector - 1) * 512, dsk_pcyl_t(c), dsk_phead_t(h),
                       ids[i].fmt_sector);
      if (e != DSK_ERR_OK)
        return "cannot write track " + std::to_string(c) + "/" + std::to_string(h) + ": " + ErrorText(e);
    }
  return "";
}

class LibdskWriter : public SessionDecoder {
 public:
  std::string Open(const OpenJob& job, OpenedInfo&) override {
    auto disk = DisketteOf(job);
    const char* driver = disk ? DriverOf(disk->kind) : nullptr;
    if (!driver || job.files.size() != 1 || ImageKind(disk->kind) == ImageKind::TeleDisk)
      return "not a diskette libdsk can write";
    const size_t count = size_t(disk->cylinders) * size_t(disk->heads) * size_t(disk->sectors);
    // A CopyQM file holds every sector of every track: it has no way to leave one out.
    if (ImageKind(disk->kind) == ImageKind::CopyQM && std::find(disk->states, disk->states + count, kStateNotFound) !=
                                                          disk->states + count)
      return "a CopyQM file cannot leave out a sector the diskette lacks";
    Driver dsk;
    if (dsk_err_t e = dsk_creat(&dsk.d, job.files[0].c_str(), driver, nullptr); e != DSK_ERR_OK)
      return dsk.d = nullptr, "cannot create: " + ErrorText(e);
    if (!disk->comment.empty()) dsk_set_comment(dsk.d, disk->comment.c_str());
    if (std::string error = WriteTracks(dsk.d, *disk); !error.empty()) return error;
    const dsk_err_t e = dsk_close(&dsk.d);
    dsk.d = nullptr;
    return e == DSK_ERR_OK ? "" : "cannot finish the file: " + ErrorText(e);
  }
};

}  // namespace

std::unique_ptr<SessionDecoder> MakeLibdskReader() { return std::make_unique<LibdskReader>(); }
std::unique_ptr<SessionDecoder> MakeLibdskWriter() { return std::make_unique<LibdskWriter>(); }

void PrepareLibdsk() {
  dsk_reportfunc_set(Silent, SilentEnd);
  // Its first open reads libdsk's settings files (its share directory, the home
  // directory); a name that is no file gets that done and fails.
  DSK_PDRIVER d = nullptr;
  if (dsk_open(&d, "/proc/self/fd/-1", "imd", nullptr) == DSK_ERR_OK) dsk_close(&d);
}

}  // namespace tsvr::decoder
