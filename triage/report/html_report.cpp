// SPDX-License-Identifier: MIT
// Writing the HTML page: the escaping, the rows, the cards with their maps and hex
// views, the run record and its chart, and the atomic write of the whole page.
#include "triage/report/html_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>

#include "disk/bytes.h"
#include "triage/html_assets.h"
#include "triage/inputs/image_hash.h"
#include "triage/report/hard_disk_card.h"
#include "triage/report/image_detail.h"
#include "triage/report/report_file.h"
#include "triage/report/text_escape.h"

namespace tsvr {
namespace {

namespace fs = std::filesystem;

// Builds one HTML page from a stream of image records. HtmlReport::Create checks the target and
// opens the output with two temporary files; Add writes a record's row into one and, where it
// earns one, its card into the other, and keeps the counts; Finish writes the head from those
// counts and then joins the parts. The split is needed because the head comes first on the page
// but its totals are known last. The helpers above the class methods turn a record into text
// cells, an SVG sector map and an annotated hex dump.
std::string Hex(unsigned value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(size_t(digits), '0');
  // Digits are filled from the right, so the result has exactly the asked width and higher digits
  // are cut off: 1F6h in two digits gives "F6".
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[size_t(i)] = kDigits[value & 0xF];
  return out;
}

std::string Num(long long value) { return std::to_string(value); }

std::string ChsText(int cylinder, int head, int sector) {
  return "C" + Num(cylinder) + " H" + Num(head) + " S" + Num(sector);
}

// ---- The table of images.

// "rules: Planted, Note in the original": the rules that matched, beside the finding.
std::string RulesText(const ImageReport& r) {
  // Sector 0 gets no suffix, as it is the usual place. The result is empty when no rule matched,
  // and Finding relies on that to leave out the separator.
  std::string text;
  for (const RuleMatch& m : r.ruleMatches) {
    text += (text.empty() ? "rules: " : ", ") + m.rule;
    if (m.sector == "original") text += " in the original";
    if (m.sector == "infected-copy") text += " in the infected copy";
  }
  return text;
}

// The most telling name wins: a virus, then the rule that gave the finding, then the bare flags.
// rfind with position 0 is a test for the prefix "YARA.".
std::string FoundText(const ImageReport& r) {
  if (!r.virus.empty()) return r.virus;
  if (r.FindingName().rfind("YARA.", 0) == 0) return "rule " + r.ruleFinding;
  std::string flags;
  for (const std::string& f : r.flags) flags += (flags.empty() ? "" : " ") + f;
  return "flags " + flags;
}

// The cell has two sides. A found image returns at once with its finding and rules, so damage and
// boot guard notes appear just for images without a finding.
std::string Finding(const ImageReport& r) {
  if (r.found()) {
    const std::string rules = RulesText(r);
    return FoundText(r) + (rules.empty() ? "" : "; " + rules);
  }
  std::vector<std::string> notes;
  // Known code is as its tool writes it: a loader without a parameter block (memtest86+)
  // is no damage.
  if (LooksDamaged(r)) {
    if (r.diskClass == disk_class::kBadParameters) notes.push_back("parameter block not acceptable");
    if (r.diskClass == disk_class::kNoSignature) notes.push_back("boot sector signature missing");
    if (r.fatsMayBeDamaged) notes.push_back("FATs may be damaged");
    if (r.systemAreasCorrupted) notes.push_back("system areas corrupted");
  }
  if (r.guardLoader) notes.push_back(r.guardFile ? "boot guard installed" : "boot guard loader, no guard file");
  if (!r.ruleMatches.empty()) notes.push_back(RulesText(r));
  std::string out;
  for (const std::string& n : notes) out += (out.empty() ? "" : "; ") + n;
  return out;
}

// Unlisted words fall through to "system area", so a new area has to be added here to get its own
// name.
std::string AreaText(const std::string& area) {
  if (area == "bad-cluster") return "bad cluster";
  if (area == "track-zero") return "track 0";
  if (area == "backup-boot-sector") return "the backup boot sector";
  return "system area";
}

std::string OriginalText(const FoundOriginal& o) {
  std::string text = "sector " + Num(o.logicalSector) + " (" + ChsText(o.cylinder, o.head, o.sector) +
                     "), " + AreaText(o.area);
  // An xor-key scheme shows its key as two hex digits, as in ", key 35h"; the scheme "none" adds
  // nothing, and other schemes appear by their own word.
  if (o.scheme == "xor-key") text += ", key " + Hex(unsigned(o.key), 2) + "h";
  else if (o.scheme != "none") text += ", " + o.scheme;
  return text;
}

// The order matters: an original wins over the rest, an image never searched leaves the cell
// empty, and a search cut short by bad sectors says so before an infected copy is mentioned.
std::string WhereOriginal(const ImageReport& r) {
  if (r.original) return OriginalText(*r.original);
  if (!r.searched) return "";
  if (r.searchTerminated) return "not found: too many bad sectors";
  if (!r.relocatedInfectedReport.empty()) return "not found; an infected copy";
  return "not found";
}

// A sector number that sorts as text among the other cells of its column: zero-padded,
// before the words of the images without an original.
std::string SortKey(int sector) {
  // Sector 18 becomes "000018". The size test is needed because 6 - digits.size() is unsigned and
  // would wrap to a huge count for a number of seven digits.
  std::string digits = Num(sector);
  return std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits;
}

// The text is escaped but the attributes go in as they are, so callers pass markup made of fixed
// words and numbers, with its leading space.
std::string Td(const std::string& text, const std::string& attributes = "") {
  return "<td" + attributes + ">" + HtmlEscape(text) + "</td>";
}

// ---- The map of the diskette.

enum Kind : uint8_t { kBoot, kFat, kRoot, kData, kBad, kOriginal, kRelocated, kGuard, kOutside,
                      kUnknown, kKinds };
// Both tables are indexed by Kind and need an entry for each enumerator in the same order; kKinds,
// last in the enum, gives their size and that of the counts array.
constexpr const char* kKindClass[kKinds] = {"boot", "fat", "root", "data", "bad",
                                            "original", "relocated", "guard", "outside",
                                            "unknown"};
constexpr const char* kKindName[kKinds] = {
    "boot sector", "FAT copies", "root directory", "data area", "cluster marked bad",
    "original boot sector", "infected copy of the boot sector", "guard file",
    "beyond the file system", "layout unknown"};

// The grid pattern in MapSvg is written out for 7 pixels and Ring's offset of 3 is the middle of
// such a cell, so a change here has to be carried to both.
constexpr int kCell = 7;        // pixels a sector, the grid line included
constexpr int kLeft = 28, kTop = 14;  // multiples of kCell: the grid lines up

// Returns one kind for each logical sector. The kinds are painted in layers, later ones over
// earlier ones: layout, bad clusters, guard file, boot sector, infected copy, original. Reordering
// the layers would let a broad kind hide the single sectors that matter.
std::vector<uint8_t> SectorKinds(const ImageDetail& d) {
  const int n = d.cylinders * d.heads * d.sectorsPerTrack;
  std::vector<uint8_t> kinds(size_t(n), d.layoutKnown ? kData : kUnknown);
  if (d.layoutKnown) {
    for (int s = 0; s < n; ++s) {
      // With 9 sectors a FAT and data from sector 33, sectors up to 18 are FAT and 19 to 32 are
      // root. Sector 0 is called FAT for the moment and becomes the boot sector below. In the data
      // area, a cluster number above clusterCount + 1 lies outside, since clusters are numbered
      // from 2.
      if (s <= 2 * d.sectorsPerFat) kinds[size_t(s)] = kFat;
      else if (s < d.dataStart) kinds[size_t(s)] = kRoot;
      else if (s >= d.fsSectors ||
               (s - d.dataStart) / d.sectorsPerCluster + 2 > d.clusterCount + 1)
        kinds[size_t(s)] = kOutside;
    }
    // Cluster 2 starts at dataStart. With 2 sectors a cluster and data from sector 12, cluster 5
    // covers 12 + 3 * 2 = 18 and 19. Sectors past the end of the image are dropped.
    for (uint32_t c : d.badClusters)
      for (int i = 0; i < d.sectorsPerCluster; ++i) {
        const int s = d.dataStart + int(c - 2) * d.sectorsPerCluster + i;
        if (s < n) kinds[size_t(s)] = kBad;
      }
  }
  for (int s : d.guardSectors)
    if (s >= 0 && s < n) kinds[size_t(s)] = kGuard;
  if (n > 0) kinds[0] = kBoot;
  // Both positions are range-checked, so a negative one, or one past the image, paints nothing.
  // The original comes last and wins if the two should be the same sector.
  if (d.relocatedSector >= 0 && d.relocatedSector < n) kinds[size_t(d.relocatedSector)] = kRelocated;
  if (d.originalSector >= 0 && d.originalSector < n) kinds[size_t(d.originalSector)] = kOriginal;
  return kinds;
}

// The binary search needs d.badClusters in ascending order. Leaving early on an unknown layout
// also keeps sectorsPerCluster out of the division when it has no meaning.
bool InBadCluster(const ImageDetail& d, int sector) {
  if (!d.layoutKnown || sector < d.dataStart) return false;
  const uint32_t cluster = uint32_t((sector - d.dataStart) / d.sectorsPerCluster + 2);
  return std::binary_search(d.badClusters.begin(), d.badClusters.end(), cluster);
}

// Names a run of count sectors that has to stay on one track, because the end of the range is
// written as s + count - 1 under the same cylinder and head. With 2 heads and 18 sectors a track,
// sector 33 is C0 H1 S16: 33 / 36 = 0, 33 / 18 = 1, 33 % 18 + 1 = 16.
std::string CellTitle(const ImageDetail& d, int first, int count, Kind kind) {
  const int perCylinder = d.heads * d.sectorsPerTrack;
  const int c = first / perCylinder, h = first / d.sectorsPerTrack % d.heads;
  const int s = first % d.sectorsPerTrack + 1;
  std::string title = count == 1 ? "sector " + Num(first) + ", " + ChsText(c, h, s)
                                 : "sectors " + Num(first) + "\xE2\x80\x93" + Num(first + count - 1) +
                                       ", " + ChsText(c, h, s) + "\xE2\x80\x93" + Num(s + count - 1);
  // Cluster numbers make sense from dataStart on and inside the file system only, so system area
  // cells and those outside go without.
  if (d.layoutKnown && first >= d.dataStart && d.sectorsPerCluster > 0 && kind != kOutside) {
    const int cluster = (first - d.dataStart) / d.sectorsPerCluster + 2;
    const int last = (first + count - 1 - d.dataStart) / d.sectorsPerCluster + 2;
    title += cluster == last ? ", cluster " + Num(cluster)
                             : ", clusters " + Num(cluster) + "\xE2\x80\x93" + Num(last);
  }
  title += std::string(": ") + kKindName[kind];
  // An original or infected copy is painted over its cluster's bad mark, so the title has to bring
  // that fact back.
  if ((kind == kOriginal || kind == kRelocated) && InBadCluster(d, first))
    title += ", in a cluster marked bad";
  return title;
}

// UniformTracks gives 0 for a track that starts with such a sector, and MapSvg keeps its run at
// one, so the sector has a title and a ring of its own.
bool Alone(Kind kind) { return kind == kBoot || kind == kOriginal || kind == kRelocated; }

// How many tracks from cylinder c on, under head h, hold sectors of one kind only (and
// the same kind for all of them); 0 when track c itself does not.
int UniformTracks(const ImageDetail& d, const std::vector<uint8_t>& kinds, int c, int h) {
  const int spt = d.sectorsPerTrack;
  const auto uniform = [&](int cylinder, uint8_t kind) {
    const int track = (cylinder * d.heads + h) * spt;
    for (int s = 0; s < spt; ++s)
      if (kinds[size_t(track + s)] != kind) return false;
    return true;
  };
  // The first sector of track c sets the kind to look for. The loop tests track c itself too, so a
  // mixed track ends with n at 0 and MapSvg falls back to drawing it in runs.
  const uint8_t kind = kinds[size_t((c * d.heads + h) * spt)];
  if (Alone(Kind(kind))) return 0;
  int n = 0;
  while (c + n < d.cylinders && uniform(c + n, kind)) ++n;
  return n;
}

// Sector numbers run through the heads, so a range over several cylinders also spans tracks of the
// other head. Head 0 of cylinders 2 to 79, with 2 heads and 18 sectors a track, reads "sectors
// 72–2861 (18 a track)", and the note in parentheses tells how many belong to each track.
std::string TracksTitle(const ImageDetail& d, int c, int tracks, int h, Kind kind) {
  const int spt = d.sectorsPerTrack;
  const int first = (c * d.heads + h) * spt, last = ((c + tracks - 1) * d.heads + h) * spt + spt - 1;
  std::string title = tracks == 1 ? "sectors " + Num(first) + "\xE2\x80\x93" + Num(last) + ", C" +
                                        Num(c) + " H" + Num(h) + " S1\xE2\x80\x93" + Num(spt)
                                  : "cylinders " + Num(c) + "\xE2\x80\x93" + Num(c + tracks - 1) +
                                        " head " + Num(h) + ", sectors " + Num(first) +
                                        "\xE2\x80\x93" + Num(last) + " (" + Num(spt) + " a track)";
  return title + ": " + kKindName[kind];
}

// c, columns and rows count cells, while y is already in pixels. first and cells go into data-ls
// and data-n as the shape's first logical sector and its number of sectors.
std::string Shape(Kind kind, bool inBad, int c, int y, int columns, int rows, int first, int cells,
                  const std::string& title) {
  return "<rect class=\"k-" + std::string(kKindClass[kind]) + (inBad ? " in-bad" : "") +
         "\" x=\"" + Num(kLeft + c * kCell) + "\" y=\"" + Num(y) + "\" width=\"" +
         Num(columns * kCell) + "\" height=\"" + Num(rows * kCell) + "\" data-ls=\"" + Num(first) +
         "\" data-n=\"" + Num(cells) + "\"><title>" + HtmlEscape(title) + "</title></rect>";
}

// What the page's script needs to name the sector under the pointer.
std::string MapGeometry(const ImageDetail& d) {
  std::string a = " data-heads=\"" + Num(d.heads) + "\" data-spt=\"" + Num(d.sectorsPerTrack) +
                  "\" data-cylinders=\"" + Num(d.cylinders) + "\" data-left=\"" + Num(kLeft) +
                  "\" data-top=\"" + Num(kTop) + "\" data-cell=\"" + Num(kCell) + "\"";
  // The two cluster attributes are left out when the layout is unknown, so that no cluster number
  // can be worked out from made-up values.
  if (d.layoutKnown)
    a += " data-data-start=\"" + Num(d.dataStart) + "\" data-spc=\"" + Num(d.sectorsPerCluster) + "\"";
  return a;
}

// A ring around a cell that matters, so that one sector among thousands is seen.
std::string Ring(int cylinder, int y, Kind kind, bool inBad) {
  // The centre is 3 pixels into the 7-pixel cell, and the radius of 8 puts the circle outside it,
  // leaving the cell's colour visible.
  return "<circle class=\"ring k-" + std::string(kKindClass[kind]) + (inBad ? " in-bad" : "") +
         "\" cx=\"" + Num(kLeft + cylinder * kCell + 3) + "\" cy=\"" + Num(y + 3) +
         "\" r=\"8\" pointer-events=\"none\"/>";
}

// The sectors in cylinder, head, sector order: a column a cylinder, the heads one under
// the other. Like sectors that follow each other on a track are one shape (the grid
// drawn over it still shows every sector), and so are whole tracks of one kind side by
// side; the boot sector, the original and the infected copy are always shapes of their own.
std::string MapSvg(const ImageDetail& d, size_t index, size_t counts[kKinds]) {
  const std::vector<uint8_t> kinds = SectorKinds(d);
  // Each head's band is one cell taller than its track, which leaves a blank row between heads.
  // For 80 cylinders, 2 heads and 18 sectors the band is 19 * 7 = 133, and the drawing is 28 + 560
  // + 4 = 592 wide and 14 + 266 = 280 high.
  const int spt = d.sectorsPerTrack, band = (spt + 1) * kCell;
  const int width = kLeft + d.cylinders * kCell + 4, height = kTop + d.heads * band;
  // Ids are shared by the whole HTML document, so the pattern's id carries the card's number;
  // otherwise several maps would claim the same one.
  const std::string grid = "grid" + Num(long(index));
  std::string svg = "<svg class=\"diskmap\" width=\"" + Num(width) + "\" height=\"" + Num(height) +
                    "\" viewBox=\"0 0 " + Num(width) + " " + Num(height) +
                    "\" role=\"img\" aria-label=\"map of the diskette's sectors\"" + MapGeometry(d) + ">"
                    "<defs><pattern id=\"" + grid + "\" width=\"7\" height=\"7\" "
                    "patternUnits=\"userSpaceOnUse\"><path d=\"M6.5 0V7M0 6.5H7\" stroke=\"#fff\" "
                    "stroke-width=\"1\"/></pattern></defs>";
  // Kept apart until the end, since shapes and grids drawn later would paint over a ring that
  // reaches beyond its cell.
  std::string rings;
  for (int c = 0; c < d.cylinders; c += 10)
    svg += "<text x=\"" + Num(kLeft + c * kCell) + "\" y=\"10\">" + Num(c) + "</text>";
  for (int h = 0; h < d.heads; ++h) {
    const int y0 = kTop + h * band;
    svg += "<text x=\"0\" y=\"" + Num(y0 + 9) + "\">H" + Num(h) + "</text>";
    // The loop has no step of its own: a block of uniform tracks moves c on by its width, and a
    // mixed track by one.
    for (int c = 0; c < d.cylinders;) {
      const int track = (c * d.heads + h) * spt;
      // Whole tracks of one kind, side by side, are one shape.
      if (const int tracks = UniformTracks(d, kinds, c, h); tracks > 0) {
        const Kind kind = Kind(kinds[size_t(track)]);
        counts[kind] += size_t(tracks * spt);
        svg += Shape(kind, false, c, y0, tracks, spt, track, tracks * spt,
                     TracksTitle(d, c, tracks, h, kind));
        c += tracks;
        continue;
      }
      // A run stops at the end of the track, as CellTitle requires, and s moves on by its length.
      for (int s = 0; s < spt;) {
        const Kind kind = Kind(kinds[size_t(track + s)]);
        int run = 1;
        const bool alone = Alone(kind);
        while (!alone && s + run < spt && kinds[size_t(track + s + run)] == kind) ++run;
        counts[kind] += size_t(run);
        const bool inBad = alone && kind != kBoot && InBadCluster(d, track + s);
        // A ringed sector in a bad cluster is counted under its own kind and under bad as well, so
        // the legend agrees with the clusters marked. The legend's numbers can therefore add up to
        // more than the sectors of the diskette.
        counts[kBad] += inBad;
        if (alone && kind != kBoot) rings += Ring(c, y0 + s * kCell, kind, inBad);
        svg += Shape(kind, inBad, c, y0 + s * kCell, 1, run, track + s, run,
                     CellTitle(d, track + s, run, kind));
        s += run;
      }
      ++c;
    }
    // The grid lies over the shapes of this head, drawing the lines that merged shapes lack. It
    // ignores the pointer so that the shapes' titles still show. Its pattern is tiled from the
    // drawing's origin, and y0 is a multiple of 7, so lines and cells meet.
    svg += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(y0) + "\" width=\"" + Num(d.cylinders * kCell) +
           "\" height=\"" + Num(spt * kCell) + "\" fill=\"url(#" + grid +
           ")\" pointer-events=\"none\"/>";
  }
  return svg + rings + "</svg>";
}

// Kinds that MapSvg did not count are left out, so the legend lists what is on this map.
std::string Legend(const size_t counts[kKinds]) {
  std::string out = "<ul class=\"legend\">";
  for (int k = 0; k < kKinds; ++k)
    if (counts[k])
      out += "<li><span class=\"sw k-" + std::string(kKindClass[k]) + "\"></span>" + kKindName[k] +
             " (" + Num(long(counts[k])) + ")</li>";
  return out + "</ul>";
}

std::string MapFigure(const ImageDetail& d, size_t index) {
  // A missing geometry gives no figure. The test also guards the code below, which divides by
  // heads and sectors a track.
  if (d.cylinders <= 0 || d.heads <= 0 || d.sectorsPerTrack <= 0) return "";
  size_t counts[kKinds] = {};
  // The map has to be built in a statement of its own before Legend, because it fills counts;
  // within one long + expression the order of the two calls would not be fixed.
  std::string svg = MapSvg(d, index, counts);
  return "<figure class=\"map\">" + svg + "<figcaption>" + Num(d.cylinders) + " cylinders, " +
         Num(d.heads) + " heads, " + Num(d.sectorsPerTrack) + " sectors a track; a column a cylinder. <output class=\"at\"></output>" +
         Legend(counts) + "</figcaption></figure>";
}

// ---- The hex view of the boot sector.

struct Field {
  // Both in bytes, the offset from the start of the sector.
  int offset, size;
  const char* name;
};
// ByteNote keeps an index into this table, and its parity picks the shade, so neighbouring entries
// get different ones. FieldValue picks the format by offset and size, not by name.
constexpr Field kFields[] = {
    {0, 3, "jumpCode"},          {3, 8, "oemName"},           {11, 2, "bytesPerSector"},
    {13, 1, "sectorsPerCluster"}, {14, 2, "reservedSectors"}, {16, 1, "fatCount"},
    {17, 2, "rootEntries"},      {19, 2, "totalSectors"},     {21, 1, "mediaDescriptor"},
    {22, 2, "sectorsPerFat"},    {24, 2, "sectorsPerTrack"},  {26, 2, "headCount"},
    {28, 4, "hiddenSectors"},    {32, 4, "totalSectors32"},   {36, 1, "driveNumber"},
    {37, 1, "reservedByte"},     {38, 1, "extendedSignature"}, {39, 4, "serialNumber"},
    {43, 11, "volumeLabel"},     {54, 8, "fileSystemType"},   {510, 2, "bootSignature"}};

// Three fields are shown as quoted text with a dot for unprintable bytes, the jump as three hex
// bytes, and the rest as a number with its hex form.
std::string FieldValue(const Sector& b, const Field& f) {
  const uint8_t* p = &b[size_t(f.offset)];
  const bool text = f.offset == 3 || f.offset == 43 || f.offset == 54;
  if (text) {
    std::string s;
    for (int i = 0; i < f.size; ++i) s += p[i] >= 0x20 && p[i] < 0x7F ? char(p[i]) : '.';
    return "\"" + s + "\"";
  }
  if (f.offset == 0) return Hex(p[0], 2) + " " + Hex(p[1], 2) + " " + Hex(p[2], 2);
  if (f.size == 1) return Num(p[0]) + " (" + Hex(p[0], 2) + "h)";
  if (f.size == 2) {
    const uint16_t v = Read16(p);
    // Words are shown signed, so FFFFh reads -1, except the boot signature, where AA55h reads
    // 43605.
    return Num(f.offset == 510 ? long(v) : long(int16_t(v))) + " (" + Hex(v, 4) + "h)";
  }
  // The low word comes first. The high one is widened to uint32_t before the shift, because a
  // 16-bit value would be promoted to int and could shift into its sign bit.
  const uint32_t v = uint32_t(Read16(p)) | uint32_t(Read16(p + 2)) << 16;
  return Num(v) + " (" + Hex(v, 8) + "h)";
}

// What is known of one byte of the sector. HexView puts neighbouring bytes with equal notes under
// one tag, so a member added here also takes part in where the tags split.
struct ByteNote {
  // Index into kFields, or -1 for a byte outside the shown fields.
  int field = -1;
  bool signature = false;
  std::string flags;
  std::string rules;  // the rules whose strings matched the byte, "Planted $a"
  bool operator==(const ByteNote&) const = default;
};

// Where the parameter block ends: at the target of the entry jump that skips it (EB xx,
// or E9 xx xx), when the bytes per sector it gives are a sector size; 3 when the sector
// has none (a loader that starts with other code, memtest86+'s far jump), so that code
// bytes are never shown as fields.
int ParameterBlockEnd(const Sector& b) {
  int target = 0;
  // EB 3C jumps to 2 + 60 = 62. A displacement of 80h or more goes backwards and leaves target at
  // 0, which ends in the answer 3.
  if (b[0] == 0xEB && b[1] < 0x80) target = 2 + b[1];
  if (b[0] == 0xE9) target = 3 + int16_t(Read16(&b[1]));
  const unsigned bytesPerSector = Read16(&b[11]);
  // v & (v - 1) is 0 for a power of two, so 512 passes and 513 does not.
  const bool sectorSize = bytesPerSector >= 128 && bytesPerSector <= 4096 && (bytesPerSector & (bytesPerSector - 1)) == 0;
  // A target of 24 is the least that leaves room for the fields through sectorsPerFat, which ends
  // there. The cap of 62 is the end of fileSystemType, 54 + 8, the last field before the boot
  // signature.
  return target >= 24 && sectorSize ? std::min(target, 62) : 3;
}

// The fields shown: the jump, those of the parameter block that lie before the jump's
// target, and the boot signature.
bool FieldShown(const Field& f, int blockEnd) {
  // A field cut by the end of the block is not shown at all: with the end at 30, headCount (26 to
  // 27) appears and hiddenSectors (28 to 31) does not.
  return f.offset == 0 || f.offset == 510 || f.offset + f.size <= blockEnd;
}

// The bytes of `sector` ("sector0", "original", ...) that rules' strings matched.
void NoteRuleHits(const ImageReport& r, const std::string& sector, std::vector<ByteNote>& notes) {
  for (const RuleMatch& m : r.ruleMatches) {
    if (m.sector != sector) continue;
    // The range is clipped to the 512 bytes, and a match of length 0 still marks one byte, so that
    // it can be seen.
    for (const RuleStringHit& h : m.hits)
      for (int i = std::max(0, h.offset); i < h.offset + std::max(1, h.length) && i < 512; ++i) {
        std::string& names = notes[size_t(i)].rules;
        const std::string name = m.rule + " " + h.identifier;
        // The separators around both sides make this a search for a whole name: "Planted $a" is
        // not taken as present because "Planted $a1" is. Overlapping hits of one string thus name
        // it once a byte.
        if (("; " + names + "; ").find("; " + name + "; ") == std::string::npos)
          names += (names.empty() ? "" : "; ") + name;
      }
  }
}

// Returns 512 notes, one a byte, filled from three sources: the fields, the rule hits in the named
// sector and, for sector 0, the scan's signature and flags.
std::vector<ByteNote> NoteBytes(const ImageReport& r, const Sector& b, const std::string& sector) {
  std::vector<ByteNote> notes(512);
  const int blockEnd = ParameterBlockEnd(b);
  for (size_t f = 0; f < std::size(kFields); ++f)
    if (FieldShown(kFields[f], blockEnd))
      for (int i = 0; i < kFields[f].size; ++i) notes[size_t(kFields[f].offset + i)].field = int(f);
  NoteRuleHits(r, sector, notes);
  // The signature and the flags' patterns are those the scan of sector 0 found.
  if (sector != "sector0") return notes;
  // A negative offset means that no signature was located; otherwise eight bytes are marked, cut
  // at the sector's end.
  if (r.signatureOffset >= 0)
    for (int i = r.signatureOffset; i < r.signatureOffset + 8 && i < 512; ++i)
      notes[size_t(i)].signature = true;
  for (const FlagMatch& m : r.flagMatches)
    for (int i = std::max(0, m.offset); i < m.offset + std::max(1, m.length) && i < 512; ++i) {
      std::string& f = notes[size_t(i)].flags;
      // The spaces around the code make it match as a whole word, so a code inside a longer one
      // does not count as already noted.
      if ((" " + f + " ").find(" " + m.code + " ") == std::string::npos)
        f += (f.empty() ? "" : " ") + m.code;
    }
  return notes;
}

// Wraps one run of equal bytes. Evidence makes it a mark, whose title names the field as well; a
// plain field makes it a span; other bytes go out bare. bytes is inserted unescaped because
// HexView builds it from hex digits and spaces.
std::string HexRun(const ImageReport& r, const ByteNote& note, int at, const std::string& bytes) {
  const std::string field = note.field >= 0 ? kFields[note.field].name : "";
  if (note.signature || !note.flags.empty() || !note.rules.empty()) {
    std::string cls = note.signature ? "sig" : "";
    if (!note.flags.empty()) cls += cls.empty() ? "flag" : " flag";
    if (!note.rules.empty()) cls += cls.empty() ? "rule" : " rule";
    std::string title = note.signature ? "signature of " + r.virus : "";
    if (!note.flags.empty()) title += (title.empty() ? "" : "; ") + ("flag " + note.flags);
    if (!note.rules.empty()) title += (title.empty() ? "" : "; ") + ("rule " + note.rules);
    // The title already holds some evidence in this branch, so the separator needs no test.
    if (!field.empty()) title += "; " + field;
    return "<mark class=\"" + cls + "\" data-at=\"" + Num(at) + "\"" +
           (note.flags.empty() ? "" : " data-flags=\"" + HtmlEscape(note.flags) + "\"") +
           (note.rules.empty() ? "" : " data-rules=\"" + HtmlEscape(note.rules) + "\"") +
           " title=\"" + HtmlEscape(title) + "\">" + bytes + "</mark>";
  }
  if (!field.empty())
    return "<span class=\"pb" + std::string(note.field % 2 ? " odd" : "") + "\" title=\"" + field +
           "\">" + bytes + "</span>";
  return bytes;
}

// The default name "sector0" also serves sectors of a hard disk shown through SectorHexView:
// NoteBytes adds signature and flag marks under that name alone.
std::string HexView(const ImageReport& r, const Sector& b, const std::string& sector = "sector0") {
  const std::vector<ByteNote> notes = NoteBytes(r, b, sector);
  const int blockEnd = ParameterBlockEnd(b);
  std::string out = "<table class=\"hex\">";
  for (int row = 0; row < 512; row += 16) {
    out += "<tr><th>" + Hex(unsigned(row), 4) + "</th><td class=\"hb\">";
    // A run ends where the notes change or at the end of the row, since an element cannot reach
    // across table rows.
    for (int i = row; i < row + 16;) {
      int end = i + 1;
      while (end < row + 16 && notes[size_t(end)] == notes[size_t(i)]) ++end;
      std::string bytes;
      for (int j = i; j < end; ++j) bytes += (j > i ? " " : "") + Hex(b[size_t(j)], 2);
      // The space between two runs is put outside the tags, so a highlight does not run on past
      // its last byte.
      out += (i > row ? " " : "") + HexRun(r, notes[size_t(i)], i, bytes);
      i = end;
    }
    out += "</td><td class=\"ha\">";
    std::string ascii;
    for (int i = row; i < row + 16; ++i)
      ascii += b[size_t(i)] >= 0x20 && b[size_t(i)] < 0x7F ? char(b[size_t(i)]) : '.';
    // Printable bytes include < and &, so the text column has to be escaped after it is put
    // together.
    out += HtmlEscape(ascii) + "</td></tr>";
  }
  out += "</table><table class=\"fields\"><tr><th>offset</th><th>field</th><th>value</th></tr>";
  for (const Field& f : kFields)
    if (FieldShown(f, blockEnd))
      out += "<tr><td>" + Num(f.offset) + "</td><td>" + f.name + "</td><td>" +
             HtmlEscape(FieldValue(b, f)) + "</td></tr>";
  if (blockEnd <= 3) out += "<tr><td></td><td colspan=\"2\">no parameter block</td></tr>";
  return out + "</table>";
}

std::string EffectText(RuleEffect effect) {
  switch (effect) {
    case RuleEffect::Infected: return "infected";
    case RuleEffect::Suspicious: return "suspicious";
    case RuleEffect::Note: return "note";
  }
  return "";
}

std::string MetaText(const RuleMeta& m) {
  if (m.type == RuleMeta::Type::Integer) return m.name + " = " + Num(m.integer);
  if (m.type == RuleMeta::Type::Boolean) return m.name + " = " + (m.boolean ? "true" : "false");
  return m.name + " = \"" + m.text + "\"";
}

std::string SectorTitle(const std::string& sector) {
  if (sector == "original") return "the original boot sector";
  if (sector == "infected-copy") return "the infected copy";
  // A hard disk's sectors past sector 0 are named by their number: "sector7".
  if (sector.rfind("sector", 0) == 0 && sector.size() > 6) return "sector " + sector.substr(6);
  return "sector 0";
}

// The rules that matched, each with its sector, effect, tags, metadata and strings.
std::string RulesList(const ImageReport& r) {
  std::string out = "<ul class=\"rules\">";
  for (const RuleMatch& m : r.ruleMatches) {
    // The namespace is written in front of the rule unless it is empty or the standard "default".
    std::string text = (m.ns.empty() || m.ns == "default" ? "" : m.ns + ":") + m.rule + " in " +
                       SectorTitle(m.sector) + " (" + EffectText(m.effect) + ")";
    for (const std::string& t : m.tags) text += " #" + t;
    std::string detail;
    for (const RuleMeta& v : m.meta) detail += (detail.empty() ? "" : "; ") + MetaText(v);
    std::string strings;
    for (const RuleStringHit& h : m.hits)
      strings += (strings.empty() ? "" : ", ") + h.identifier + " at " + Num(h.offset) + "+" + Num(h.length);
    // The report may count more hits than it keeps. With 40 counted and 16 kept, the list ends in
    // ", 24 more".
    if (m.hitCount > m.hits.size()) strings += ", " + Num(long(m.hitCount - m.hits.size())) + " more";
    out += "<li><b>" + HtmlEscape(text) + "</b>";
    if (!detail.empty()) out += "<br><span class=\"meta\">" + HtmlEscape(detail) + "</span>";
    if (!strings.empty()) out += "<br><span class=\"hits\">" + HtmlEscape(strings) + "</span>";
    out += "</li>";
  }
  // A failed rule scan is listed here too, so the list can appear without a single match.
  if (!r.rulesError.empty()) out += "<li>" + HtmlEscape("rules: " + r.rulesError) + "</li>";
  return out + "</ul>";
}

// The sectors that rules' strings matched in, in hex with the bytes marked; a diskette's
// card shows its sector 0 already.
std::string RuleSectorViews(const ImageReport& r, bool sectorZero) {
  // Works from r.judged, which Judge fills when options.keepSectors is set; without kept sectors
  // there is nothing to show.
  std::string out;
  for (const JudgedBytes& j : r.judged) {
    if (j.name == "sector0" && !sectorZero) continue;
    bool hit = false;
    // A rule that matched by its condition alone has no string hits and so no bytes to mark; it
    // does not bring up a view.
    for (const RuleMatch& m : r.ruleMatches) hit = hit || (m.sector == j.name && !m.hits.empty());
    if (hit)
      out += "<div class=\"hexview\"><h4>" + std::string(SectorTitle(j.name)) + "</h4>" + HexView(r, j.bytes, j.name) +
             "</div>";
  }
  return out;
}

// Each run keeps its colour as a class number, and line ends go in as plain newlines, which the
// pre element keeps.
std::string ConsoleText(const std::vector<ConsoleRun>& runs) {
  std::string out = "<pre class=\"console\">";
  for (const ConsoleRun& run : runs) {
    if (!run.text.empty())
      out += "<span class=\"c" + Num(run.color) + "\">" + HtmlEscape(run.text) + "</span>";
    if (run.endsLine) out += "\n";
  }
  return out + "</pre>";
}

// ---- The run record.

// The start as a reader takes it in, "2026-12-24 00:10:00 UTC" for the record's
// "2026-12-24T00:10:00Z"; any other text as it is.
std::string ReadableStart(const std::string& startedAt) {
  if (startedAt.size() != 20 || startedAt[10] != 'T' || startedAt[19] != 'Z') return startedAt;
  return startedAt.substr(0, 10) + " " + startedAt.substr(11, 8) + " UTC";
}

// The command line as given: the program and its arguments, a space between each.
std::string CommandLine(const RunInfo& run) {
  std::string command = run.tool;
  for (const std::string& a : run.arguments) command += " " + a;
  return command;
}

// classes runs parallel to bars and needs an entry for each of them. Labels end 6 pixels left of
// the bars, and the count stands 5 pixels right of its bar.
std::string BarChart(const std::vector<std::pair<std::string, size_t>>& bars,
                     const std::vector<std::string>& classes) {
  // Starting at 1 keeps the division below defined when there are no bars or all counts are 0.
  size_t most = 1;
  for (const auto& [name, n] : bars) most = std::max(most, n);
  const int row = 18, labelWidth = 170, barWidth = 260;
  const int height = int(bars.size()) * row + 4;
  std::string svg = "<svg class=\"chart\" width=\"" + Num(labelWidth + barWidth + 60) +
                    "\" height=\"" + Num(height) + "\" role=\"img\" aria-label=\"counts\">";
  for (size_t i = 0; i < bars.size(); ++i) {
    const int y = int(i) * row + 2;
    // The longest bar is 260 pixels. With a largest count of 40, a count of 1 gets 6.5, cut to 6;
    // against 1000 it would be cut to 0, and is raised to 1 so that it stays visible.
    const int w = std::max(1, int(double(bars[i].second) / double(most) * barWidth));
    svg += "<text x=\"" + Num(labelWidth - 6) + "\" y=\"" + Num(y + 12) +
           "\" text-anchor=\"end\">" + HtmlEscape(bars[i].first) + "</text><rect class=\"bar " +
           classes[i] + "\" x=\"" + Num(labelWidth) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) +
           "\" height=\"" + Num(row - 5) + "\"><title>" + HtmlEscape(bars[i].first) + ": " +
           Num(long(bars[i].second)) + "</title></rect><text x=\"" + Num(labelWidth + w + 5) +
           "\" y=\"" + Num(y + 12) + "\">" + Num(long(bars[i].second)) + "</text>";
  }
  return svg + "</svg>";
}

// "damaged guarded": what the page tells of an image beside its status, for its filter.
std::string Tags(const ImageReport& r) {
  // Callers look for a tag with a plain substring search, so no tag may contain another one.
  std::string tags;
  if (LooksDamaged(r)) tags = "damaged";
  if (r.guardLoader || r.guardFile) tags += tags.empty() ? "guarded" : " guarded";
  return tags;
}

// A name that may break after each / and !, never inside a word.
std::string PathHtml(const std::string& path) {
  // Escaping comes first, so that the <wbr> tags stay markup. The entities HtmlEscape writes
  // contain neither / nor !, so none of them is split.
  std::string out;
  for (const char c : HtmlEscape(path)) {
    out += c;
    if (c == '/' || c == '!') out += "<wbr>";
  }
  return out;
}

// The page's failures and notes beside its finding, from the record's fields.
std::string ErrorsText(const ImageReport& r) {
  // When the image failed as a whole, its reason stands alone for the disk and hash errors; a
  // failed cure is added in either case.
  std::vector<std::string> items;
  if (r.error) items.push_back(r.errorReason);
  if (!r.diskErrors.empty() && !r.error) items.push_back(DiskErrorsText(r.diskErrors));
  if (!r.hashError.empty() && !r.error) items.push_back("hash: " + r.hashError);
  if (!r.cureError.empty()) items.push_back("not cured: " + r.cureError);
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : "; ") + i;
  return out;
}

// 'sha256-...' of an element's text, for the content security policy.
std::string CspHash(std::string_view text) {
  // The policy wants the base64 of the digest's 32 raw bytes, not of its 64 hex digits, so the
  // pairs are turned back into bytes first. The text has to equal the element's content byte for
  // byte: a newline put inside the style or script tag would make the browser refuse it.
  const std::string hex = Sha256Hex({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return "'sha256-" + Base64(bytes) + "'";
}

// These two lists fix the order of the counts table in Head, which walks them and not the maps. A
// tag or status missing here would be left out of the table.
const char* const kTagOrder[] = {"damaged", "guarded"};
const char* const kStatusOrder[] = {"infected", "suspicious", "error", "clean", "skipped"};

}  // namespace

// Opens the hex view to the hard disk card, whose marks arrive in a report filled for the one
// sector.
std::string SectorHexView(const ImageReport& marks, const Sector& bytes) { return HexView(marks, bytes); }

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // Unsigned, so that bytes from 80h up are not negative and do not pass the test for control
    // characters.
    const unsigned char c = uint8_t(text[i]);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // The control pictures: U+2400 + c, and U+2421 for DEL.
          const unsigned picture = c == 0x7F ? 0x2421 : 0x2400 + c;
          // The picture is written out as three bytes of UTF-8. A newline, 0Ah, becomes U+240A,
          // the bytes E2 90 8A, so control characters in a file name show up and cannot break a
          // row.
          out += char(0xE0 | (picture >> 12));
          out += char(0x80 | ((picture >> 6) & 0x3F));
          out += char(0x80 | (picture & 0x3F));
        } else if (const size_t n = Utf8Length(text.substr(i)); n > 0) {
          // A valid sequence is copied whole and i moves past it; continue skips the single step
          // at the loop's end.
          out.append(text.substr(i, n));
          i += n;
          continue;
        } else {
          // A byte that starts no valid sequence becomes U+FFFD, and reading goes on at the very
          // next byte, so the page stays valid UTF-8.
          out += "\xEF\xBF\xBD";
        }
    }
    ++i;
  }
  return out;
}

// An error outranks a finding. The words returned are also CSS class endings, values of
// data-status and keys of byStatus_, so they have to agree with kStatusOrder.
std::string HtmlStatus(const ImageReport& r) {
  if (r.error) return "error";
  if (r.found()) return r.suspicious ? "suspicious" : "infected";
  return "clean";
}

// card is the number of the card to link to, 0 for none given. Add passes the disk's card for a
// partition; other rows link to their own card if they earn one.
std::string HtmlRow(const ImageReport& r, size_t index, size_t card) {
  const std::string id = Num(long(index));
  const std::string status = HtmlStatus(r);
  std::string path = PathHtml(r.path);
  if (!card && WantsCard(r)) card = index;
  if (card) path = "<a href=\"#card-" + Num(long(card)) + "\">" + path + "</a>";
  return "<tr id=\"row-" + id + "\" data-status=\"" + status + "\" data-tags=\"" + Tags(r) + "\"><td>" + id +
         "</td><td class=\"path\">" + path + "</td>" + Td(r.format) +
         Td(status, " class=\"st st-" + status + "\"") + Td(Finding(r)) + Td(r.knownBootCode) +
         Td(WhereOriginal(r), r.original ? " data-sort=\"" + SortKey(r.original->logicalSector) + "\"" : "") +
         Td(ErrorsText(r)) + Td(r.curedTo) + "</tr>\n";
}

std::string HtmlCard(const ImageReport& r, size_t index) {
  const std::string id = Num(long(index));
  const std::string status = HtmlStatus(r);
  std::string facts = status;
  // The tags are held in the loop's first part, so they are built once and matched in the order of
  // kTagOrder.
  for (const std::string tags = Tags(r); const char* tag : kTagOrder)
    if (tags.find(tag) != std::string::npos) facts += std::string(" \xC2\xB7 ") + tag;
  if (const std::string f = Finding(r); !f.empty()) facts += " \xC2\xB7 " + f;
  if (!r.format.empty()) facts += " \xC2\xB7 " + r.format;
  if (r.diskClass) facts += " \xC2\xB7 class " + Num(r.diskClass);
  if (r.original) facts += " \xC2\xB7 original at " + OriginalText(*r.original);
  if (!r.knownBootCode.empty()) facts += " \xC2\xB7 " + r.knownBootCode;
  std::string out = "<section class=\"card\" id=\"card-" + id + "\" data-status=\"" + status +
                    "\" data-tags=\"" + Tags(r) + "\"><h3><a href=\"#row-" + id + "\">#" + id +
                    "</a> <span class=\"path\">" + PathHtml(r.path) + "</span></h3><p class=\"facts\">" +
                    HtmlEscape(facts) + "</p>";
  if (r.error) out += "<p>" + HtmlEscape(r.errorReason) + "</p>";
  if (r.hardDisk) {
    out += HardDiskCardBody(r, index);
    // Sector 0 is included here, because the dump in the disk's body carries the scan's evidence
    // but no rule marks.
    if (const std::string views = RuleSectorViews(r, true); !views.empty()) out += "<div class=\"parts\">" + views + "</div>";
  }
  // detail is optional: without it the card has neither map, console text nor dump of sector 0.
  if (const ImageDetail* d = r.detail.get()) {
    out += "<div class=\"parts\"><div>" + MapFigure(*d, index);
    if (!d->transcript.empty()) out += ConsoleText(d->transcript);
    out += "</div>";
    if (d->bootRead) out += "<div class=\"hexview\">" + HexView(r, d->bootSector) + "</div>";
    out += RuleSectorViews(r, false) + "</div>";
  }
  if (!r.ruleMatches.empty() || !r.rulesError.empty()) out += RulesList(r);
  if (!r.diskErrors.empty() || !r.cureError.empty() || !r.hashError.empty()) {
    out += "<ul class=\"errors\">";
    char code[8];
    for (const DiskErrorAt& e : r.diskErrors) {
      std::snprintf(code, sizeof code, "%02Xh", unsigned(e.status));
      out += "<li>" + std::string(code) + " " + HtmlEscape(DiskStatusName(e.status)) + " at " +
             ChsText(e.cylinder, e.head, e.sector) + "</li>";
    }
    if (!r.hashError.empty()) out += "<li>hash: " + HtmlEscape(r.hashError) + "</li>";
    if (!r.cureError.empty()) out += "<li>not cured: " + HtmlEscape(r.cureError) + "</li>";
    out += "</ul>";
  }
  return out + "</section>\n";
}

std::unique_ptr<HtmlReport> HtmlReport::Create(const std::string& file,
                                               const std::vector<std::string>& inputs,
                                               RunInfo run, bool overwrite, std::string& error) {
  // A target that does not exist skips these checks. They run before anything is opened, so a
  // refusal leaves the existing file as it was.
  if (struct stat target {}; stat(file.c_str(), &target) == 0) {
    // The rename would replace a device or a link's target with the page.
    if (!S_ISREG(target.st_mode)) return error = file + " is not a regular file", nullptr;
    for (const std::string& input : inputs) {
      struct stat in {};
      // Device and inode are compared, not names, so an input reached by another path or a link is
      // recognised. This stands before the overwrite test, so --overwrite does not lift it. An
      // input that stat cannot find is passed over.
      if (stat(input.c_str(), &in) == 0 && in.st_dev == target.st_dev && in.st_ino == target.st_ino)
        return error = file + " is one of the inputs; it is never written", nullptr;
    }
    if (!overwrite && !IsEarlierReport(file))
      return error = file + " exists and is no page of tsvr-scan (give --overwrite to replace it)", nullptr;
  }
  std::unique_ptr<HtmlReport> page(new HtmlReport);
  page->file_ = file;
  page->run_ = std::move(run);
  page->out_ = OpenReportBeside(file, page->temp_, page->pending_, error);
  // From here on an early return destroys the page, and its destructor closes what was opened and
  // drops the unfinished report.
  if (!page->out_) return nullptr;
  // Rows and cards arrive interleaved, but the page shows the whole table before the first card,
  // so each goes to its own file. Files from tmpfile vanish when closed.
  page->rows_ = std::tmpfile();
  page->cards_ = std::tmpfile();
  if (!page->rows_ || !page->cards_) return error = "cannot make temporary files", nullptr;
  return page;
}

HtmlReport::~HtmlReport() {
  // Create can fail before these are opened, and fclose must not be given a null pointer.
  if (rows_) std::fclose(rows_);
  if (cards_) std::fclose(cards_);
  DropReport(out_, temp_, pending_);
}

// Records have to come in page order, and a hard disk's own record before its partitions, since
// diskCard_ carries the disk's card number from one call to the next.
void HtmlReport::Add(const ImageReport& r) {
  if (r.skipped) {
    // A skipped image is counted but gets no number and no row, so the Images total in the head
    // leaves it out.
    ++byStatus_["skipped"];
    return;
  }
  const size_t index = ++index_;
  ++byStatus_[HtmlStatus(r)];
  for (const std::string tags = Tags(r); const char* tag : kTagOrder)
    if (tags.find(tag) != std::string::npos) ++byTag_[tag];
  if (r.found()) ++byFinding_[r.FindingName()];
  // A hard disk's partitions follow its own record, and their rows lead to its card.
  if (r.hardDisk && r.partition == 0) diskCard_ = WantsCard(r) ? index : 0;
  if (!r.hardDisk) diskCard_ = 0;
  const std::string row = HtmlRow(r, index, r.hardDisk && r.partition ? diskCard_ : 0);
  // failed_ stays set once a write falls short; later calls go on, and Finish then refuses to put
  // the page in place.
  failed_ |= std::fwrite(row.data(), 1, row.size(), rows_) != row.size();
  if (!WantsCard(r)) return;
  const std::string card = HtmlCard(r, index);
  failed_ |= std::fwrite(card.data(), 1, card.size(), cards_) != card.size();
}

// To be called after the last Add, as it prints the totals gathered so far.
std::string HtmlReport::Head(double seconds) const {
  std::string head =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"generator\" content=\"" + HtmlEscape(run_.tool) + " " + HtmlEscape(run_.version) + "\">"
      // Nothing leaves the page: no request to the network nor to any other file, and no
      // script or style runs but the page's own, known by their digests.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src " +
      CspHash(html_assets::kPageCss) + "; script-src " + CspHash(html_assets::kPageJs) + "\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" + HtmlEscape(run_.tool) + " report, " + HtmlEscape(ReadableStart(run_.startedAt)) +
      "</title><style>" + std::string(html_assets::kPageCss) + "</style></head><body>\n"
      "<h1>Diskette and hard disk images: triage report</h1><div class=\"run\"><dl class=\"record\">";
  // The value is escaped and the name is not, so names have to be fixed words.
  const auto item = [&](const std::string& name, const std::string& value) {
    head += "<dt>" + name + "</dt><dd>" + HtmlEscape(value) + "</dd>";
  };
  item("Tool", run_.tool);
  item("Version", run_.version);
  item("Date", ReadableStart(run_.startedAt));
  item("Command", CommandLine(run_));
  char time[32];
  std::snprintf(time, sizeof time, "%.3f s", seconds);
  item("Time", time);
  item("Images", Num(long(index_)));
  head += "</dl><table class=\"counts\"><tr><th>status</th><th>images</th></tr>";
  std::vector<std::pair<std::string, size_t>> bars;
  std::vector<std::string> classes;
  // Adds the table row, the bar and the bar's class in one step, which keeps the two lists
  // BarChart reads in parallel. indent marks a tag's row as a part of the images already counted
  // by status.
  const auto count = [&](const std::string& name, size_t n, const std::string& cls, bool indent) {
    head += "<tr><td class=\"st st-" + cls + (indent ? " of" : "") + "\">" + HtmlEscape(name) +
            "</td><td class=\"n\">" + Num(long(n)) + "</td></tr>";
    bars.emplace_back(name, n);
    classes.push_back("s-" + cls);
  };
  for (const char* s : kStatusOrder)
    if (auto it = byStatus_.find(s); it != byStatus_.end()) count(s, it->second, s, false);
  for (const char* t : kTagOrder)
    if (auto it = byTag_.find(t); it != byTag_.end()) count(t, it->second, t, true);
  if (!byFinding_.empty()) head += "<tr><th>found</th><th>images</th></tr>";
  std::vector<std::pair<std::string, size_t>> findings(byFinding_.begin(), byFinding_.end());
  // The most frequent findings come first; the stable sort leaves those with equal counts in the
  // order byFinding_ gave them.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [name, n] : findings) {
    head += "<tr><td>" + HtmlEscape(name) + "</td><td class=\"n\">" + Num(long(n)) + "</td></tr>";
    bars.emplace_back(name, n);
    classes.push_back("s-finding");
  }
  return head + "</table>" + BarChart(bars, classes) +
         "</div>\n<h2>Images</h2><div id=\"filter\"></div><table class=\"images\" id=\"images\">"
         "<thead><tr><th data-numeric>#</th><th>path</th><th>format</th><th>status</th>"
         "<th>virus or flags</th><th>known boot code</th><th>original</th><th>errors</th>"
         "<th>cured copy</th></tr></thead><tbody>\n";
}

// Called once after the last Add. The result is that of CommitReport, or the "cannot write" text
// when an earlier write had already failed.
std::string HtmlReport::Finish(double seconds) {
  const std::string cannot = "cannot write " + file_;
  if (!out_ || failed_) return cannot;
  const std::string head = Head(seconds);
  const std::string middle =
      "</tbody></table>\n<h2>Infected, suspicious, damaged and guarded diskettes and hard disks</h2>\n";
  // The script follows its tag with nothing between, as the digest in the head was taken over
  // kPageJs alone.
  const std::string tail = "<footer>Written by " + HtmlEscape(run_.tool) +
                           "; the images were read, never written.</footer><script>" +
                           std::string(html_assets::kPageJs) + "</script></body></html>\n";
  // The order of the terms is the order of the page, and the first failed write stops the rest; ok
  // then tells CommitReport whether the whole page was written.
  bool ok = std::fwrite(head.data(), 1, head.size(), out_) == head.size() && CopyInto(rows_, out_) &&
            std::fwrite(middle.data(), 1, middle.size(), out_) == middle.size() &&
            CopyInto(cards_, out_) && std::fwrite(tail.data(), 1, tail.size(), out_) == tail.size();
  return CommitReport(out_, temp_, pending_, file_, ok, cannot);
}

}  // namespace tsvr
