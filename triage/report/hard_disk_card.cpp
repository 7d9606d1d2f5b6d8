// SPDX-License-Identifier: MIT
// A hard disk's card on the page: track 0 sector by sector, the partitions in their
// order on the disk with their records, and the sectors found, in hex.
#include "triage/report/hard_disk_card.h"

#include <algorithm>
#include <cstdio>

#include "scan/flag_matches.h"
#include "scan/verdict.h"
#include "triage/harddisk/hard_disk_records.h"
#include "triage/report/html_report.h"

namespace tsvr {
namespace {

// Turns one hard disk's report into the body of its card: two inline SVG maps, a list of findings
// and a run of hex dumps. TrackZeroMap colours the sectors of track 0 by what the report holds on
// them, and PartitionMap lays out the boot record, the extended records and the partitions as
// boxes sorted by first sector. Judgement words the map titles and the hex headings alike, so a
// sector reads the same in both. Nothing is read from a disk here: the functions take the finished
// report and return strings. HardDiskCardBody needs r.hardDisk to be set.
std::string Num(unsigned long long v) { return std::to_string(v); }

// The function hides the type of the same name inside this namespace, so the parameter's type has
// to be written ::tsvr::Chs.
std::string Chs(const ::tsvr::Chs& c) {
  return "C" + std::to_string(c.cylinder) + " H" + std::to_string(c.head) + " S" + std::to_string(c.sector);
}

// Clean gives an empty class, so TrackZeroCell picks k-boot or k-data itself before it would ask
// for a clean sector's class.
const char* VerdictClass(HardDiskVerdict v) {
  switch (v) {
    case HardDiskVerdict::Infected: return "k-infected";
    case HardDiskVerdict::Suspicious: return "k-suspicious";
    case HardDiskVerdict::Clean: break;
  }
  return "";
}

// A failed read is answered first, since the judgement of a sector that was not read says nothing
// about it. A virus name wins over the flags; the flags are spelled out for a suspicious sector
// without a name, and known code follows in parentheses in either case.
std::string Judgement(const JudgedSector& s) {
  if (s.read != SectorRead::Good) return std::string("unreadable (") + SectorReadText(s.read) + ")";
  const SectorJudgement& j = s.judged;
  std::string text = VerdictWord(j.verdict);
  if (!j.virus.empty()) text += ": " + j.virus;
  else if (j.verdict == HardDiskVerdict::Suspicious) text += ": flags " + std::string(TrimmedFlagsText(j.scan.flagsText));
  if (!j.knownCode.empty()) text += " (" + j.knownCode + ")";
  return text;
}

// The pointer returned points into d.trackZero and lives as long as the report. nullptr means the
// report has no entry for that sector, which TrackZeroCell shows as empty.
const JudgedSector* TrackZeroSector(const HardDiskReport& d, uint64_t lba) {
  for (const JudgedSector& s : d.trackZero)
    if (s.lba == lba) return &s;
  return nullptr;
}

// ---- Track 0, a cell a sector.

constexpr int kCell = 10, kLeft = 8, kTop = 16, kHeight = 16;

// kind is a CSS class held as a bare pointer, so it has to be a string literal or another string
// that outlives the cell. ring asks for a circle around the cell.
struct Cell {
  const char* kind;
  std::string title;
  bool ring = false;
};

// The cases are tried in order of weight: sector 0, then the original the virus kept, then the
// sector's own entry. The found original is tested before the entry because its sector may have
// one too, and would then show as plain data.
Cell TrackZeroCell(const HardDiskReport& d, uint64_t lba) {
  const std::string where = "sector " + Num(lba) + ", " + Chs(d.geometry.ChsOf(lba)) + ": ";
  if (lba == 0) {
    const char* kind = d.mbr.judged.verdict == HardDiskVerdict::Clean ? "k-boot" : VerdictClass(d.mbr.judged.verdict);
    return {kind, where + "master boot record, " + Judgement(d.mbr), d.mbr.judged.verdict != HardDiskVerdict::Clean};
  }
  if (d.mbrOriginal.found && d.mbrOriginal.lba == lba)
    return {"k-original", where + "the original master boot record the virus kept here", true};
  const JudgedSector* s = TrackZeroSector(d, lba);
  if (!s) return {"k-outside", where + "empty (one byte repeated)"};
  if (s->read != SectorRead::Good) return {"k-bad", where + Judgement(*s)};
  if (s->judged.verdict != HardDiskVerdict::Clean) return {VerdictClass(s->judged.verdict), where + Judgement(*s), true};
  return {"k-data", where + "holds data"};
}

std::string TrackZeroMap(const HardDiskReport& d) {
  // At least one cell is drawn, which also keeps the unsigned n - 1 in the caption from wrapping
  // when trackZeroEnd is 0. For 63 sectors the width is 2 * 8 + 63 * 10 = 646.
  const uint64_t n = std::max<uint64_t>(1, d.trackZeroEnd);
  const int width = kLeft * 2 + int(n) * kCell, height = kTop + kHeight + 6;
  std::string svg = "<svg class=\"diskmap track0\" width=\"" + Num(width) + "\" height=\"" + Num(height) +
                    "\" viewBox=\"0 0 " + Num(width) + " " + Num(height) +
                    "\" role=\"img\" aria-label=\"track 0 of the hard disk\"><text x=\"" + Num(kLeft) +
                    "\" y=\"11\">track 0: sectors 0\xE2\x80\x93" + Num(n - 1) + "</text>";
  // Rings are gathered apart and appended after the last cell. SVG paints in document order, and a
  // ring of radius 8 reaches over the neighbouring cells, so a cell drawn later would cover part
  // of it.
  std::string rings;
  for (uint64_t lba = 0; lba < n; ++lba) {
    const Cell c = TrackZeroCell(d, lba);
    const int x = kLeft + int(lba) * kCell;
    svg += "<rect class=\"" + std::string(c.kind) + "\" x=\"" + Num(x) + "\" y=\"" + Num(kTop) + "\" width=\"" +
           Num(kCell - 1) + "\" height=\"" + Num(kHeight) + "\"><title>" + HtmlEscape(c.title) + "</title></rect>";
    // pointer-events is off on the ring so that the pointer still reaches the cell beneath and its
    // title.
    if (c.ring)
      rings += "<circle class=\"ring " + std::string(c.kind) + "\" cx=\"" + Num(x + 4) + "\" cy=\"" +
               Num(kTop + kHeight / 2) + "\" r=\"8\" pointer-events=\"none\"/>";
  }
  return svg + rings + "</svg>";
}

// ---- The partitions, in their order on the disk.

struct Box {
  // The first sector, used by Boxes as the sort key; the drawn position depends on the order
  // alone, not on the distance between sectors.
  uint64_t lba;
  // In pixels, fixed by the kind of box and not scaled by the partition's size.
  int width;
  // cls holds CSS classes, label and sub the two lines of text inside the box, title the tooltip.
  // An empty sub leaves out the second line.
  std::string cls, label, sub, title;
  bool original = false;
};

constexpr int kBoxHeight = 36, kRowWidth = 760, kGap = 4;

// Sector 0 stands for the master boot record's own table; an extended record is asked for by its
// own sector.
bool HasFinding(const HardDiskReport& d, uint64_t tableLba) {
  for (const TableFinding& f : d.tableFindings)
    if (f.tableLba == tableLba) return true;
  return false;
}

// A partition without a boot sector entry and one whose boot sector failed to read share the class
// v-unread; the title tells them apart. The last sector in the title is inclusive: 1000 sectors
// from 63 end at 63 + 1000 - 1 = 1062.
Box PartitionBox(const HardDiskReport& d, const PartitionReport& p) {
  Box b{p.firstLba, 120, "part", "p" + std::to_string(p.number), DiskSizeText(p.sectors * 512), ""};
  char type[8];
  std::snprintf(type, sizeof type, "%02Xh", unsigned(p.type));
  // A recognised FAT is named by its kind; otherwise the label falls back on the type byte in hex,
  // as in "type 83h".
  b.label += std::string(" ") + (p.fat != FatKind::None ? FatWord(p.fat) : "type " + std::string(type));
  if (p.logical) b.cls += " logical";
  const JudgedSector* s = p.bootSector ? &*p.bootSector : nullptr;
  if (!s || s->read != SectorRead::Good) b.cls += " v-unread";
  else b.cls += std::string(" v-") + VerdictWord(s->judged.verdict);
  b.title = "partition " + std::to_string(p.number) + (p.active ? " (active)" : "") + ", sectors " + Num(p.firstLba) +
            "\xE2\x80\x93" + Num(p.firstLba + p.sectors - 1) + ", type " + type + ": " +
            (s ? Judgement(*s) : std::string("it starts past the disk's end"));
  if (p.original.found) {
    b.original = true;
    b.title += "; its original boot sector at sector " + Num(p.original.lba);
  }
  return b;
}

std::vector<Box> Boxes(const HardDiskReport& d) {
  std::vector<Box> boxes;
  Box mbr{0, 46, "part mbr", "MBR", "", "sector 0: " + Judgement(d.mbr)};
  mbr.cls += d.mbr.read != SectorRead::Good ? " v-unread" : std::string(" v-") + VerdictWord(d.mbr.judged.verdict);
  if (HasFinding(d, 0)) mbr.cls += " finding";
  boxes.push_back(mbr);
  for (const JudgedSector& e : d.extendedRecords) {
    Box b{e.lba, 34, "part ebr", "EBR", "", "extended record in sector " + Num(e.lba) + ": " + Judgement(e)};
    b.cls += e.read != SectorRead::Good ? " v-unread" : std::string(" v-") + VerdictWord(e.judged.verdict);
    if (HasFinding(d, e.lba)) b.cls += " finding";
    boxes.push_back(b);
  }
  for (const PartitionReport& p : d.partitions) boxes.push_back(PartitionBox(d, p));
  // Sorting by first sector mixes the three groups into disk order. The sort is stable, so boxes
  // that start at the same sector keep the order they were added in: boot record, extended
  // records, partitions.
  std::stable_sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.lba < b.lba; });
  return boxes;
}

std::string PartitionMap(const HardDiskReport& d) {
  const std::vector<Box> boxes = Boxes(d);
  std::string shapes;
  int x = 0, y = 0, width = 0;
  for (const Box& b : boxes) {
    // A box that would pass 760 pixels starts a new row 40 pixels lower. After the 46-pixel MBR
    // box, partitions start at 50, 174, 298, 422 and 546; a sixth would end at 670 + 120 = 790 and
    // wraps. The test x > 0 keeps a first box in its row whatever its width.
    if (x > 0 && x + b.width > kRowWidth) x = 0, y += kBoxHeight + kGap;
    shapes += "<g><title>" + HtmlEscape(b.title) + "</title><rect class=\"" + b.cls + "\" x=\"" + Num(x) + "\" y=\"" +
              Num(y) + "\" width=\"" + Num(b.width) + "\" height=\"" + Num(kBoxHeight) + "\"/><text x=\"" + Num(x + 4) +
              "\" y=\"" + Num(y + 14) + "\">" + HtmlEscape(b.label) + "</text>";
    if (!b.sub.empty())
      shapes += "<text x=\"" + Num(x + 4) + "\" y=\"" + Num(y + 28) + "\">" + HtmlEscape(b.sub) + "</text>";
    if (b.original)
      shapes += "<circle class=\"ring k-original\" cx=\"" + Num(x + b.width - 8) + "\" cy=\"" + Num(y + 8) +
                "\" r=\"5\" pointer-events=\"none\"/>";
    shapes += "</g>";
    x += b.width + kGap;
    // x already includes the gap after the box, so the drawing ends 4 pixels right of its widest
    // row.
    width = std::max(width, x);
  }
  const int height = y + kBoxHeight + 2;
  return "<svg class=\"partmap\" width=\"" + Num(width) + "\" height=\"" + Num(height) + "\" viewBox=\"0 0 " +
         Num(width) + " " + Num(height) + "\" role=\"img\" aria-label=\"the partitions in their order on the disk\">" +
         shapes + "</svg>";
}

std::string Legend() {
  static const std::pair<const char*, const char*> kinds[] = {
      {"k-boot", "master boot record"}, {"k-data", "holds data"}, {"k-outside", "empty"},
      {"k-original", "original found"}, {"k-infected", "infected"}, {"k-suspicious", "suspicious"},
      {"k-bad", "unreadable"}, {"k-clean", "clean"}};
  std::string out = "<ul class=\"legend\">";
  for (const auto& [cls, name] : kinds)
    out += "<li><span class=\"sw " + std::string(cls) + "\"></span>" + name + "</li>";
  return out + "<li>dashed: a logical partition; orange outline: a record whose table is wrong</li></ul>";
}

// ---- What was found, in words and in hex.

std::string Findings(const HardDiskReport& d) {
  // The list holds the table findings and, when a cure was tried, the sectors it left with the
  // reason. With neither, an empty string keeps an empty list off the page.
  std::string out;
  for (const TableFinding& f : d.tableFindings)
    out += "<li>" + HtmlEscape(f.text + (f.guardSeesIt ? " (the boot guard's check at boot finds it)" : "")) + "</li>";
  if (d.cure)
    for (const LeftSector& l : d.cure->left) out += "<li>" + HtmlEscape("not cured: " + l.why) + "</li>";
  return out.empty() ? "" : "<ul class=\"findings\">" + out + "</ul>";
}

// The evidence a sector's hex view marks: its own signature and flags.
ImageReport Marks(const JudgedSector& s, const Sector& bytes) {
  // An ImageReport is filled here only as a carrier, because the hex view takes its marks from
  // one. Its rule matches stay empty, so rule hits are not marked in these dumps.
  ImageReport m;
  m.virus = s.judged.virus;
  const ScanResult& scan = s.judged.scan;
  if (scan.flags)
    for (const FlagEvidence& e : FindFlagEvidence(bytes, scan.flags, scan.virusIndex)) {
      m.flagMatches.push_back({std::string(FlagLetters[size_t(e.flag - 1)]), e.offset, e.length});
      // Flag numbers start at 1, hence the e.flag - 1 above for the letter. The place of flag 15
      // is also stored as the signature's offset, from which NoteBytes marks eight bytes.
      if (e.flag == 15) m.signatureOffset = e.offset;
    }
  return m;
}

std::string View(const std::string& title, const JudgedSector& s, const Sector& bytes) {
  return "<div class=\"hexview\"><h4>" + HtmlEscape(title + ": " + Judgement(s)) + "</h4>" +
         SectorHexView(Marks(s, bytes), bytes) + "</div>";
}

std::string HexViews(const HardDiskReport& d) {
  std::string out;
  // The boot record is dumped whenever it was read, even when clean, while a partition's boot
  // sector further down needs a verdict other than clean.
  if (d.mbr.read == SectorRead::Good) out += View("master boot record, sector 0", d.mbr, d.mbrBytes);
  for (const KeptSector& k : d.evidence) {
    // The kept bytes carry just a sector number, so the judgement is looked up by it. An extended
    // record with that number replaces a track 0 entry; bytes with neither are passed over.
    const JudgedSector* s = TrackZeroSector(d, k.lba);
    for (const JudgedSector& e : d.extendedRecords)
      if (e.lba == k.lba) s = &e;
    if (s) out += View(std::string(RoleWord(s->role)) + ", sector " + Num(k.lba), *s, k.bytes);
  }
  for (const PartitionReport& p : d.partitions)
    if (p.bootSector && p.bootSector->read == SectorRead::Good && p.bootSector->judged.verdict != HardDiskVerdict::Clean)
      out += View("partition " + std::to_string(p.number) + ", sector " + Num(p.firstLba), *p.bootSector, p.bootBytes);
  return out;
}

}  // namespace

// Cheap tests on the record come first. The disk's verdict is asked besides r.found(), so a
// finding in the disk's report earns a card even where the record itself has none.
bool HardDiskWantsCard(const ImageReport& r) {
  if (!r.hardDisk || r.partition != 0) return false;
  const HardDiskReport& d = *r.hardDisk;
  // A rule's finding is the record's, not the judgement of the disk's sectors.
  return r.error || r.found() || d.verdict != HardDiskVerdict::Clean || !d.readErrors.empty() ||
         !d.tableFindings.empty();
}

std::string HardDiskCardBody(const ImageReport& r, size_t) {
  const HardDiskReport& d = *r.hardDisk;
  return "<div class=\"parts\"><figure class=\"map\">" + TrackZeroMap(d) + PartitionMap(d) + "<figcaption>" +
         HtmlEscape(d.kind + ", " + Num(d.sectors) + " sectors, " + std::to_string(d.geometry.heads) + " heads of " +
                    std::to_string(d.geometry.sectorsPerTrack) + " sectors" +
                    (d.geometry.fromTable ? " (from its table)" : " (the usual; its table says none)")) +
         Legend() + "</figcaption></figure>" + Findings(d) + "</div><div class=\"parts\">" + HexViews(d) + "</div>";
}

}  // namespace tsvr
