// SPDX-License-Identifier: MIT
// Rendering a report for pipelines.
#include "triage/report/report_format.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "run/transcript.h"
#include "scan/known_boot_code.h"
#include "scan/virus_table.h"
#include "triage/harddisk/hard_disk_records.h"
#include "triage/harddisk/judge_sector.h"
#include "triage/harddisk/hard_disk_report.h"
#include "triage/inputs/image_hash.h"
#include "triage/report/json_writer.h"
#include "triage/report/text_escape.h"

namespace tsvr {
namespace {

using Json = nlohmann::ordered_json;

// The order decides: a skipped file is "skipped" even when it also carries an error reason, which
// SkipText uses. AppendScannerLine tests in the same order, so the text line and the records agree
// on an image.
std::string Status(const ImageReport& r) {
  if (r.skipped) return "skipped";
  if (r.error) return "error";
  if (r.found()) return r.suspicious ? "suspicious" : "infected";
  return "clean";
}

std::string DiskClassWord(int diskClass) {
  switch (diskClass) {
    case 1: return "standard";
    case 2: return "nonstandard";  // the parameter block is not one the disinfector accepts
    case 3: return "damaged";      // no boot signature
    case 4: return "unreadable";
  }
  return "unscanned";  // the image could not be opened
}

// The triage's verdict: heuristic flags alone on code that is not known are suspicious.
std::string VerdictWord(const ImageReport& r) {
  // Tested first, so that an image which was never scanned is not called clean on the strength of
  // its default verdict.
  if (!r.scanned) return "unscanned";
  if (r.verdict != verdict::kInfected) return "clean";
  return r.suspicious ? "suspicious" : "infected";
}

// The disinfector's own, which knows no such difference.
std::string DisinfectorVerdictWord(const ImageReport& r) {
  if (!r.scanned) return "unscanned";
  return r.scanVerdict == verdict::kInfected ? "infected" : "clean";
}

// An empty string stands for "not given" in the options of RunJsonLine and becomes null there, not
// "".
Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// "(text)", "(empty)", "(unknown size: 1000 bytes)": why a file is no diskette image.
std::string SkipText(const ImageReport& r) {
  std::string text = "not a diskette image (" + r.skipReason;
  const size_t bytes = r.errorReason.find(" bytes");
  // For "size 1000 bytes", " bytes" is found at 9. The substring starts at 5, after "size ", and
  // takes 9 + 1 = 10 characters: "1000 bytes". The count comes out right for a number of any
  // length, since the 5 skipped and the 6 of " bytes" differ by one.
  if (r.skipReason == "unknown size" && r.errorReason.rfind("size ", 0) == 0 && bytes != std::string::npos)
    text += ": " + r.errorReason.substr(5, bytes + 1);
  return text + ")";
}

// Gives "" when the hash was not made, which leaves its CSV cell blank.
std::string HashOf(const std::vector<std::pair<std::string, std::string>>& hashes, const std::string& name) {
  for (const auto& [n, digest] : hashes)
    if (n == name) return digest;
  return "";
}

// Paths and arguments need not be UTF-8: a byte that is not valid UTF-8 becomes U+FFFD
// rather than failing the record (the exact bytes go beside it, see BytesOrNull).
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string Join(const std::vector<std::string>& items, const char* by) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? by : "") + items[i];
  return out;
}

// What a sector of the status could not be: "not found", "with a CRC error".
std::string SectorFault(int status) {
  // Only the three statuses with wording of their own are listed; another one is named by
  // DiskStatusName in brackets after "unreadable".
  switch (status) {
    case 0x02: return "without an address mark";
    case 0x04: return "not found";
    case 0x10: return "with a CRC error";
  }
  return "unreadable (" + DiskStatusName(status) + ")";
}

// "4 sectors not found, 1 sector with a CRC error", statuses in the order first met.
std::string DiskErrorCounts(const std::vector<DiskErrorAt>& errors) {
  std::vector<std::pair<int, size_t>> counts;
  for (const DiskErrorAt& e : errors) {
    // A linear search over pairs, not a map, which would sort by status and lose the order in
    // which the errors were met.
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == e.status; });
    if (it == counts.end()) counts.emplace_back(e.status, 1);
    else ++it->second;
  }
  std::string out;
  for (const auto& [status, n] : counts)
    out += (out.empty() ? "" : ", ") + std::to_string(n) + (n == 1 ? " sector " : " sectors ") + SectorFault(status);
  return out;
}

std::string ChsText(const DiskErrorAt& e) {
  return std::to_string(e.cylinder) + "/" + std::to_string(e.head) + "/" + std::to_string(e.sector);
}

// "Planted", "research:Planted in the original": a rule's match as a line names it.
std::string RuleMatchText(const RuleMatch& m) {
  // The namespace is left out when it is empty or "default", and a match in a sector other than
  // the original or the infected copy gets no suffix. RuleMatchesCell, for the CSV, writes both in
  // full.
  std::string text = m.ns.empty() || m.ns == "default" ? m.rule : m.ns + ":" + m.rule;
  if (m.sector == "original") text += " in the original";
  else if (m.sector == "infected-copy") text += " in the infected copy";
  return text;
}

// "rules: Planted, Note in the original", or "" without matches.
std::string RulesNote(const ImageReport& r) {
  std::string note;
  for (const RuleMatch& m : r.ruleMatches) note += (note.empty() ? "rules: " : ", ") + RuleMatchText(m);
  return note;
}

// The failures beside a finding, for its FOUND line, and the rules that matched.
std::vector<std::string> FindingNotes(const ImageReport& r) {
  // The order here is the order within the brackets of the line. Each failure has its own prefix,
  // such as "hash: " or "not cured: ", because the notes are joined by "; " into one text.
  std::vector<std::string> notes;
  if (std::string rules = RulesNote(r); !rules.empty()) notes.push_back(std::move(rules));
  // A search that was stopped says so even without disk errors. With two missing sectors it reads
  // "search stopped: 2 sectors not found"; a search that ran to its end gives the count alone.
  if (r.searchTerminated)
    notes.push_back(r.diskErrors.empty() ? "search stopped" : "search stopped: " + DiskErrorCounts(r.diskErrors));
  else if (!r.diskErrors.empty())
    notes.push_back(DiskErrorCounts(r.diskErrors));
  if (!r.hashError.empty()) notes.push_back("hash: " + r.hashError);
  if (!r.cureError.empty()) notes.push_back("not cured: " + r.cureError);
  if (!r.rulesError.empty()) notes.push_back("rules: " + r.rulesError);
  if (!r.extractError.empty()) notes.push_back("not extracted: " + r.extractError);
  return notes;
}

// What is wrong with a hard disk's partition tables, on its own record's line.
void AddTableFindings(const ImageReport& r, std::vector<std::string>& notes) {
  // Only the disk's own record, with partition 0, names them. The records of its partitions carry
  // the same hard disk report and would repeat each finding.
  if (!r.hardDisk || r.partition != 0) return;
  for (const TableFinding& f : r.hardDisk->tableFindings) notes.push_back(f.text);
}

const char* MediumWord(const ImageReport& r) {
  // A partition's record has hardDisk set too, so the partition number tells the two apart.
  if (!r.hardDisk) return "diskette";
  return r.partition ? "partition" : "hard disk";
}

void PartitionObject(JsonWriter& w, const std::string& disk, const PartitionReport& p) {
  w.BeginObject();
  w.Key("disk").String(disk).Key("number").Int(p.number).Key("type").Int(p.type);
  w.Key("active").Bool(p.active).Key("logical").Bool(p.logical);
  w.Key("firstLba").UInt(p.firstLba).Key("sectors").UInt(p.sectors);
  w.Key("fat").TextOrNull(FatWord(p.fat));
  // entryIndex counts from 0, the record from 1. HardDiskObject does the same for table findings,
  // so the two can be compared.
  w.Key("tableLba").UInt(p.tableLba).Key("entry").Int(p.entryIndex + 1);
  w.EndObject();
}

void SectorObject(JsonWriter& w, const JudgedSector& s) {
  w.BeginObject();
  w.Key("lba").UInt(s.lba).Key("cylinder").Int(s.chs.cylinder).Key("head").Int(s.chs.head);
  w.Key("sector").Int(s.chs.sector).Key("role").String(RoleWord(s.role));
  // Partition 0 means that the sector belongs to none, and is written as null.
  s.partition ? w.Key("partition").Int(s.partition) : w.Key("partition").Null();
  w.Key("verdict").String(VerdictWord(s.judged.verdict));
  w.Key("virus").TextOrNull(s.judged.virus).Key("knownBootCode").TextOrNull(s.judged.knownCode);
  w.Key("reportText").String(TrimmedFlagsText(s.judged.scan.flagsText));
  w.EndObject();
}

// Every sector of the disk judged worse than clean, in the order judged.
void FlaggedSectors(JsonWriter& w, const HardDiskReport& d) {
  // A sector that could not be read is left out whatever its verdict says, as there was no content
  // to judge.
  const auto put = [&](const JudgedSector& s) {
    if (s.read == SectorRead::Good && s.judged.verdict != HardDiskVerdict::Clean) SectorObject(w, s);
  };
  w.BeginArray();
  // The order is the master boot record, the extended records, the rest of track zero, then the
  // boot sectors of the partitions. A partition without a boot sector adds nothing.
  put(d.mbr);
  for (const JudgedSector& s : d.extendedRecords) put(s);
  for (const JudgedSector& s : d.trackZero) put(s);
  for (const PartitionReport& p : d.partitions)
    if (p.bootSector) put(*p.bootSector);
  w.EndArray();
}

// Writes the whole disk as one object. AppendJsonLine calls it for the disk's own record only; a
// partition's record gets the smaller PartitionObject. The writer is a stream: each key must be
// followed by exactly one value, and each Begin needs its End in the same nesting.
void HardDiskObject(JsonWriter& w, const ImageReport& r, const HardDiskReport& d) {
  w.BeginObject();
  w.Key("kind").String(d.kind).Key("sectors").UInt(d.sectors);
  w.Key("geometry").BeginObject().Key("heads").Int(d.geometry.heads);
  w.Key("sectorsPerTrack").Int(d.geometry.sectorsPerTrack).Key("fromTable").Bool(d.geometry.fromTable).EndObject();
  w.Key("trackZeroEnd").UInt(d.trackZeroEnd);
  w.Key("partitions").BeginArray();
  for (const PartitionReport& p : d.partitions) {
    w.BeginObject().Key("number").Int(p.number).Key("path").String(PartitionRecordName(r.path, p.number));
    w.Key("type").Int(p.type).Key("active").Bool(p.active).Key("logical").Bool(p.logical);
    w.Key("firstLba").UInt(p.firstLba).Key("sectors").UInt(p.sectors).Key("fat").TextOrNull(FatWord(p.fat));
    // The key is written alone because its value depends on the boot sector: null when there is
    // none or when it could not be read, so that a missing verdict is not mistaken for a clean
    // one.
    w.Key("verdict");
    p.bootSector && p.bootSector->read == SectorRead::Good ? w.String(VerdictWord(p.bootSector->judged.verdict))
                                                           : w.Null();
    w.EndObject();
  }
  w.EndArray();
  w.Key("extendedRecords").BeginArray();
  for (const JudgedSector& s : d.extendedRecords)
    w.BeginObject().Key("lba").UInt(s.lba).Key("read").String(SectorReadText(s.read))
        .Key("verdict").String(VerdictWord(s.judged.verdict)).EndObject();
  w.EndArray();
  w.Key("flaggedSectors");
  FlaggedSectors(w, d);
  w.Key("tableFindings").BeginArray();
  for (const TableFinding& f : d.tableFindings) {
    w.BeginObject().Key("problem").String(TableProblemWord(f.problem)).Key("tableLba").UInt(f.tableLba);
    // A negative index means that the finding concerns no single entry; otherwise entries count
    // from 1.
    f.entryIndex >= 0 ? w.Key("entry").Int(f.entryIndex + 1) : w.Key("entry").Null();
    w.Key("targetLba").UInt(f.targetLba).Key("lbaLoop").Bool(f.lbaLoop).Key("guardSeesIt").Bool(f.guardSeesIt);
    w.Key("text").String(f.text).EndObject();
  }
  w.EndArray();
  w.Key("readErrors").BeginArray();
  for (const ReadFault& f : d.readErrors)
    w.BeginObject().Key("lba").UInt(f.lba).Key("read").String(SectorReadText(f.read)).EndObject();
  w.EndArray();
  w.Key("cure");
  // The cure is null both when none was worked out and when it neither changes nor leaves a
  // sector. An object here therefore has something to tell.
  if (d.cure && (d.cure->changes() || !d.cure->left.empty())) {
    w.BeginObject().Key("writes").BeginArray();
    for (const CuredSector& c : d.cure->writes) w.BeginObject().Key("lba").UInt(c.lba).Key("why").String(c.why).EndObject();
    w.EndArray().Key("left").BeginArray();
    for (const LeftSector& l : d.cure->left) w.BeginObject().Key("lba").UInt(l.lba).Key("why").String(l.why).EndObject();
    w.EndArray().EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
}

// The disk a partition's record belongs to: its name without "#pN".
std::string DiskName(const ImageReport& r) {
  // For partition 2 of "c.img#p2" the suffix "#p2" has 3 characters, and the first 8 - 3 = 5 give
  // "c.img". The path must end in that suffix, so this is for partition records only;
  // AppendJsonLine calls it once PartitionOf has found one.
  const std::string suffix = "#p" + std::to_string(r.partition);
  return r.path.substr(0, r.path.size() - suffix.size());
}

// Null for a diskette, for the disk's own record and for a number that is not in the list. The
// pointer leads into the report's own hard disk data and must not outlive it.
const PartitionReport* PartitionOf(const ImageReport& r) {
  if (!r.hardDisk || !r.partition) return nullptr;
  for (const PartitionReport& p : r.hardDisk->partitions)
    if (p.number == r.partition) return &p;
  return nullptr;
}

// null, or the exact bytes of a name that JSON cannot carry as it is (not UTF-8).
void BytesOrNull(JsonWriter& w, const std::string& name) {
  // The readable name beside it may hold U+FFFD or the like in place of bytes that are not UTF-8;
  // from the Base64 the file can still be found.
  IsUtf8(name) ? w.Null() : w.String(Base64(name));
}

const char* EffectWord(RuleEffect effect) {
  // No default label, so that a compiler can warn when an effect is added and not named here. The
  // return below serves a value outside the enumeration.
  switch (effect) {
    case RuleEffect::Infected: return "infected";
    case RuleEffect::Suspicious: return "suspicious";
    case RuleEffect::Note: return "note";
  }
  return "infected";
}

void RuleMatchObject(JsonWriter& w, const RuleMatch& m) {
  w.BeginObject().Key("rule").String(m.rule).Key("namespace").String(m.ns).Key("sector").String(m.sector);
  w.Key("effect").String(EffectWord(m.effect)).Key("tags").Strings(m.tags).Key("meta").BeginObject();
  // As yara-python has it: a name given twice keeps its last value.
  for (size_t i = 0; i < m.meta.size(); ++i) {
    const RuleMeta& v = m.meta[i];
    // Looks ahead for the same name and skips the earlier one, which also keeps the object free of
    // duplicate keys. The metadata a=1, b=2, a=3 are written as b=2, a=3.
    bool later = false;
    for (size_t k = i + 1; k < m.meta.size(); ++k) later = later || m.meta[k].name == v.name;
    if (later) continue;
    w.Key(v.name);
    if (v.type == RuleMeta::Type::Integer) w.Int(v.integer);
    else if (v.type == RuleMeta::Type::Boolean) w.Bool(v.boolean);
    else w.String(v.text);
  }
  w.EndObject().Key("strings").BeginArray();
  for (const RuleStringHit& h : m.hits)
    w.BeginObject().Key("identifier").String(h.identifier).Key("offset").Int(h.offset).Key("length").Int(h.length).EndObject();
  // The total comes from hitCount, not from the length of the array just written, so the two need
  // not be equal.
  w.EndArray().Key("stringMatches").UInt(m.hitCount).EndObject();
}

// Without hashes this gives an empty object, not null, so a reader can look up a name without
// testing first.
void HashObject(JsonWriter& w, const std::vector<std::pair<std::string, std::string>>& hashes) {
  w.BeginObject();
  for (const auto& [name, digest] : hashes) w.Key(name).String(digest);
  w.EndObject();
}

}  // namespace

std::string ImageReport::FindingName() const {
  // A virus known by name wins over rules and flags. Without one, the rule finding "Planted" gives
  // "YARA.Planted", and the flags A and B alone give "Heuristic.Flags-A-B". Call this only when
  // found() holds: with nothing found it would still return the bare "Heuristic.Flags-". The
  // callers in this file test for that first.
  if (!virus.empty()) return virus;
  // A rule names the finding it made, unless it only made suspicious what the
  // heuristics already had.
  if (!ruleFinding.empty() && (!suspicious || flags.empty())) return "YARA." + ruleFinding;
  return "Heuristic.Flags-" + Join(flags, "-");
}

// These words go into the reports as the original's scheme, so changing one changes what readers
// of the JSON and CSV must look for.
std::string SchemeName(ScrambleScheme scheme) {
  switch (scheme) {
    case ScrambleScheme::SingleByteKey: return "xor-key";
    case ScrambleScheme::OffsetKey: return "offset-key";
    case ScrambleScheme::DescendingCounter: return "counter";
    case ScrambleScheme::None: break;
  }
  return "none";
}

std::string DiskStatusName(int status) { return std::string(DiskErrorMessage(status)); }

std::string DiskErrorsText(const std::vector<DiskErrorAt>& errors) {
  if (errors.empty()) return "";
  // Four missing sectors, the first at cylinder 0, head 1, sector 3, give "4 sectors not found
  // (first at CHS 0/1/3)". A single error says "at", as there is no other to be first of.
  return DiskErrorCounts(errors) + " (" + (errors.size() == 1 ? "at" : "first at") + " CHS " +
         ChsText(errors.front()) + ")";
}

// Appends one line without its newline. Paths, names and reasons come from outside and go through
// AppendVisible; only the fixed words are added as they are. Those words (": OK", " FOUND", ":
// ERROR ", ": SKIPPED ") are what IsEarlierReport later knows a text report by, so they must
// change in both places together.
void AppendScannerLine(const ImageReport& r, std::string& out) {
  AppendVisible(r.path, out, true);
  if (r.skipped) {
    out += ": SKIPPED ";
    AppendVisible(SkipText(r), out, true);
  } else if (r.error) {
    out += ": ERROR ";
    AppendVisible(r.errorReason, out, true);
  } else if (r.found()) {
    out += ": ";
    AppendVisible(r.FindingName(), out, true);
    out += " FOUND";
    // The table findings come last, after the image's own failures, and are added for a whole disk
    // only.
    std::vector<std::string> notes = FindingNotes(r);
    AddTableFindings(r, notes);
    if (!notes.empty()) {
      out += " (";
      AppendVisible(Join(notes, "; "), out, true);
      out += ')';
    }
  } else {
    out += ": OK";
    // What the diskette is, where it is more than clean: the code it carries, a boot
    // sector of DOS 1.x, or nothing ever written.
    std::vector<std::string> notes;
    if (!r.knownBootCode.empty()) notes.push_back(r.knownBootCode);
    if (r.noParameterBlock) notes.push_back("no parameter block: DOS 1.x");
    if (r.blankDiskette) notes.push_back("blank diskette: no boot sector, no FAT");
    if (std::string rules = RulesNote(r); !rules.empty()) notes.push_back(std::move(rules));
    AddTableFindings(r, notes);
    if (!notes.empty()) {
      out += " (";
      AppendVisible(Join(notes, "; "), out, true);
      out += ')';
    }
  }
}

// Gives the line without the path and the ": " after it. The path is rendered a second time to
// learn its length as written, which escaping may have made longer than r.path. "a.img: OK" has a
// name of 5 characters, and from 5 + 2 = 7 on it reads "OK". The min keeps substr from throwing
// should the line be shorter.
std::string ScannerVerdict(const ImageReport& r) {
  std::string name, line;
  AppendVisible(r.path, name, true);
  AppendScannerLine(r, line);
  return line.substr(std::min(line.size(), name.size() + 2));
}

std::string ScannerLine(const ImageReport& r) {
  std::string line;
  AppendScannerLine(r, line);
  return line;
}

// Writes the record straight into `out`, without building a JSON tree first, and adds no newline.
// The top-level keys are the same for each image, in the order of the calls; what does not apply
// is null or empty rather than left out, so a reader need not test whether a key exists.
void AppendJsonLine(const ImageReport& r, std::string& out) {
  JsonWriter w(out);
  w.BeginObject();
  w.Key("record").String("image");
  w.Key("path").String(r.path);
  w.Key("pathBytes");
  BytesOrNull(w, r.path);
  w.Key("status").String(Status(r));
  w.Key("error");
  // The reason is given only for an image in error. A skipped file may have one as well, but shows
  // its skipReason instead.
  r.error ? w.String(r.errorReason) : w.Null();
  w.Key("skipReason");
  r.skipped ? w.String(r.skipReason) : w.Null();
  w.Key("fileSize");
  r.fileSize ? w.UInt(*r.fileSize) : w.Null();
  w.Key("modified");
  r.modified ? w.String(UtcText(*r.modified)) : w.Null();
  w.Key("format").TextOrNull(r.format);
  w.Key("sizeMatches");
  // Without a known format there is no size to compare with, so the answer is null and not false.
  r.format.empty() ? w.Null() : w.Bool(!r.sizeMismatch);
  w.Key("standardFormat").TextOrNull(r.standardFormat);
  w.Key("diskClass").String(DiskClassWord(r.diskClass));
  w.Key("diskClassCode").Int(r.diskClass);
  w.Key("fatsMayBeDamaged").Bool(r.fatsMayBeDamaged);
  w.Key("systemAreasCorrupted").Bool(r.systemAreasCorrupted);
  w.Key("blankDiskette").Bool(r.blankDiskette);
  w.Key("noParameterBlock").Bool(r.noParameterBlock);
  w.Key("bootSectorSha256").TextOrNull(r.bootSectorSha256);
  w.Key("verdict").String(VerdictWord(r));
  w.Key("disinfectorVerdict").String(DisinfectorVerdictWord(r));
  w.Key("finding");
  r.found() ? w.String(r.FindingName()) : w.Null();
  w.Key("virus").TextOrNull(r.virus);
  w.Key("signatureOffset");
  // A negative offset means that no signature matched; 0 is a real offset and is written.
  r.signatureOffset >= 0 ? w.Int(r.signatureOffset) : w.Null();
  w.Key("knownBootCode").TextOrNull(r.knownBootCode);
  w.Key("reportText").String(r.reportText);
  w.Key("flags").Strings(r.flags);
  w.Key("flagMatches").BeginArray();
  for (const FlagMatch& f : r.flagMatches)
    w.BeginObject().Key("flag").String(f.code).Key("offset").Int(f.offset).Key("length").Int(f.length).EndObject();
  w.EndArray();
  w.Key("hashes");
  HashObject(w, r.hashes);
  w.Key("hashError").TextOrNull(r.hashError);
  w.Key("searched").Bool(r.searched);
  w.Key("original");
  // `o` refers to the optional itself, so the condition tests whether an original was found and
  // the arrows read its fields.
  if (const auto& o = r.original) {
    w.BeginObject();
    w.Key("logicalSector").Int(o->logicalSector).Key("cylinder").Int(o->cylinder);
    w.Key("head").Int(o->head).Key("sector").Int(o->sector).Key("byteOffset").UInt(o->byteOffset);
    w.Key("scheme").String(o->scheme).Key("key").Int(o->key).Key("area").String(o->area);
    w.Key("sha256").TextOrNull(o->sha256);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("relocatedInfected").TextOrNull(r.relocatedInfectedReport);
  w.Key("searchTerminated").Bool(r.searchTerminated);
  w.Key("guard").BeginObject().Key("loader").Bool(r.guardLoader).Key("file").Bool(r.guardFile).EndObject();
  w.Key("diskErrors").BeginArray();
  for (const DiskErrorAt& e : r.diskErrors)
    w.BeginObject().Key("status").Int(e.status).Key("statusName").String(DiskStatusName(e.status))
        .Key("cylinder").Int(e.cylinder).Key("head").Int(e.head).Key("sector").Int(e.sector).EndObject();
  w.EndArray();
  w.Key("curedTo").TextOrNull(r.curedTo);
  w.Key("curedToBytes");
  BytesOrNull(w, r.curedTo);
  w.Key("curedHashes");
  HashObject(w, r.curedHashes);
  w.Key("cureSkipped").TextOrNull(r.cureSkipped);
  w.Key("cureError").TextOrNull(r.cureError);
  w.Key("cureNote").TextOrNull(r.cureNote);
  w.Key("ruleMatches").BeginArray();
  for (const RuleMatch& m : r.ruleMatches) RuleMatchObject(w, m);
  w.EndArray();
  w.Key("rulesError").TextOrNull(r.rulesError);
  w.Key("extracted").BeginArray();
  for (const ExtractedSector& e : r.extracted) {
    w.BeginObject().Key("sector").String(e.sector).Key("path").String(e.path).Key("pathBytes");
    BytesOrNull(w, e.path);
    w.Key("sha256").String(e.sha256).EndObject();
  }
  w.EndArray();
  w.Key("extractError").TextOrNull(r.extractError);
  w.Key("medium").String(MediumWord(r));
  w.Key("hardDisk");
  // Both branches of the conditional must have one type: HardDiskObject returns nothing, so the
  // writer that Null returns is cast to void.
  r.hardDisk && !r.partition ? HardDiskObject(w, r, *r.hardDisk) : void(w.Null());
  w.Key("partition");
  // PartitionOf gives null for a diskette and for a whole disk. Only behind this test is it right
  // to call DiskName, which counts on the "#pN" ending.
  if (const PartitionReport* p = PartitionOf(r)) PartitionObject(w, DiskName(r), *p);
  else w.Null();
  w.EndObject();
}

std::string JsonLine(const ImageReport& r) {
  std::string line;
  AppendJsonLine(r, line);
  return line;
}

// Hashes each entry as its name, a zero byte and its signature, in table order. The zero marks
// where the name ends: "ab" with "c" and "a" with "bc" would otherwise give the same bytes.
// Renaming or reordering entries changes the digest just as a changed signature does.
std::string SignatureSetDigest() {
  std::vector<uint8_t> set;
  for (const VirusEntry& v : InitVirusTable()) {
    set.insert(set.end(), v.name.begin(), v.name.end());
    set.push_back(0);
    set.insert(set.end(), v.signature.begin(), v.signature.end());
  }
  return Sha256Hex(set);
}

std::string UtcText(int64_t seconds) {
  const std::time_t t = std::time_t(seconds);
  std::tm utc{};
  // gmtime_r fills the caller's own struct, where gmtime would share one among threads. It fails
  // when the year does not fit, and the text is then empty. 0 seconds give "1970-01-01T00:00:00Z".
  if (!gmtime_r(&t, &utc)) return "";
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string RunJsonLine(const RunInfo& run) {
  Json names = Json::array();
  for (const VirusEntry& v : InitVirusTable()) names.push_back(std::string(v.name));
  // One list from three sources: the boot sectors, the master boot records and the clean master
  // boot record, which has a name of its own outside both tables.
  Json known = Json::array();
  for (const KnownBootCodeEntry& e : KnownBootCodeEntries()) known.push_back(std::string(e.name));
  for (const KnownBootCodeEntry& e : KnownMasterBootCodeEntries()) known.push_back(std::string(e.name));
  known.push_back(kCleanMbrName);
  // Stays null when no rules digest is set, so a run without rules differs from one whose rules
  // matched nothing.
  Json rules = nullptr;
  if (!run.rulesSha256.empty()) {
    Json files = Json::array();
    for (const RuleFile& f : run.ruleFiles) files.push_back({{"path", f.path}, {"kind", f.kind}, {"sha256", f.sha256}});
    rules = {{"count", run.ruleCount}, {"sha256", run.rulesSha256}, {"files", files}};
  }
  // The ordered JSON type keeps the keys as listed. "record" and "tool" must stay first, because
  // IsEarlierReport knows a JSON report by these opening characters.
  Json j = {
      {"record", "run"},
      {"tool", run.tool},
      {"version", run.version},
      {"startedAt", run.startedAt},
      {"workers", run.jobs},
      {"signatures", {{"count", names.size()}, {"sha256", SignatureSetDigest()}, {"names", names}}},
      {"knownBootCode", known},
      {"rules", rules},
      {"arguments", run.arguments},
      {"options",
       {{"form", run.form},
        {"strict", run.strict},
        {"hash", run.hashes},
        {"cureTo", TextOrNull(run.cureTo)},
        {"cureSuspicious", run.cureSuspicious},
        {"overwrite", run.overwrite},
        {"jobs", run.jobs},
        {"geometry", TextOrNull(run.geometry)},
        {"rules", run.rulesGiven},
        {"extract", TextOrNull(run.extractTo)},
        {"premis", TextOrNull(run.premis)}}},
  };
  // Arguments and paths may hold bytes that are not UTF-8, on which a plain dump() would throw;
  // Dump replaces them.
  return Dump(j);
}

namespace {

// A number other than these two is written as the plain word "signal".
const char* SignalName(int signal) { return signal == 2 ? "SIGINT" : signal == 15 ? "SIGTERM" : "signal"; }

}  // namespace

std::string SummaryJsonLine(const RunSummary& s) {
  // Made an object from the start, so that a run which skipped nothing gives {} and not null.
  Json skippedBy = Json::object();
  for (const auto& [reason, n] : s.skippedBy) skippedBy[reason] = n;
  // The seconds are rounded to thousandths: 1.23456 becomes 1234.56, plus 0.5 is 1235.06, cut to
  // 1235 and divided to 1.235. The two cure counts are null unless cures were asked for, which
  // keeps "none wanted" apart from "none succeeded".
  const Json j = {
      {"record", "summary"},
      {"completed", s.stopSignal == 0},
      {"stoppedBy", s.stopSignal ? Json(SignalName(s.stopSignal)) : Json(nullptr)},
      {"seconds", double(int64_t(s.seconds * 1000 + 0.5)) / 1000},
      {"scanned", s.scanned},
      {"infected", s.infected},
      {"suspicious", s.suspicious},
      {"originalsFound", s.originals},
      {"errors", s.errors},
      {"skipped", s.skipped},
      {"skippedBy", skippedBy},
      {"cured", s.cures ? Json(s.cured) : Json(nullptr)},
      {"curesFailed", s.cures ? Json(s.cureFailures) : Json(nullptr)},
  };
  return Dump(j);
}

// The lines must keep the form "name: number", or "Time: " with its " s", since ScannerLine in
// report_file.cpp accepts no other summary line. The leading newline sets the block off from the
// image lines; blank lines are accepted there.
std::string SummaryText(const RunSummary& s) {
  const auto line = [](const char* name, size_t n) { return std::string(name) + ": " + std::to_string(n) + "\n"; };
  std::string out = "\n----------- SCAN SUMMARY -----------\n";
  out += line("Images scanned", s.scanned) + line("Infected", s.infected) + line("Suspicious", s.suspicious) +
         line("Originals found", s.originals) + line("Errors", s.errors);
  // Errors are counted on the ERROR lines and on the FOUND lines that name a failure.
  if (s.errorsOnFindings) {
    out += line("  ERROR lines", s.errors - s.errorsOnFindings);
    out += line("  FOUND lines with a failure", s.errorsOnFindings);
  }
  out += line("Skipped", s.skipped);
  // Indented by two spaces as parts of the "Skipped" total above.
  for (const auto& [reason, n] : s.skippedBy) out += line(("  " + reason).c_str(), n);
  char time[48];
  std::snprintf(time, sizeof time, "Time: %.3f s\n", s.seconds);
  out += time;
  if (s.cures) out += line("Cured", s.cured) + line("Cures failed", s.cureFailures);
  return out;
}

// The names stand in the same order as the cells of CsvRow, and nothing checks this when the
// program runs. A column added, moved or dropped in one must be changed at the same place in the
// other, or the values after it slip under the wrong names. The result has no newline.
std::string CsvHeader() {
  return "path,status,error,skip_reason,format,size_matches,standard_format,disk_class,disk_class_code,fats_may_be_damaged,"
         "system_areas_corrupted,verdict,disinfector_verdict,finding,virus,signature_offset,"
         "known_boot_code,report_text,flags,flag_matches,searched,original_found,"
         "original_logical_sector,original_cylinder,original_head,original_sector,"
         "original_byte_offset,original_scheme,original_key,original_area,relocated_infected,"
         "search_terminated,guard_loader,guard_file,disk_errors,cured_to,cure_skipped,sha256,md5,"
         "sha1,path_bytes,file_size,modified,boot_sector_sha256,original_sha256,hash_error,"
         "cure_error,cure_note,cured_to_bytes,cured_sha256,cured_md5,cured_sha1,blank_diskette,no_parameter_block,"
         "rule_matches,rules_error,extracted_sector0,extracted_original,extracted_infected_copy,"
         "extracted_infected_copy_sha256,extract_error,"
         "medium,disk_sectors,partition_number,partition_type,partition_first_lba,partition_sectors,partition_fat,"
         "table_findings,run_tool,run_version,run_started_at,run_signatures_sha256,run_arguments,run_rules_sha256";
}

namespace {

// Each CSV row repeats the digest, and hashing the whole signature table anew for every image
// would be wasted work. The reference stays valid until the program ends.
const std::string& SignatureDigestOnce() {
  static const std::string digest = SignatureSetDigest();  // made once, safely among threads
  return digest;
}

// The exact bytes of a name when its cell shows it otherwise (escaped, or led by a quote).
std::string BytesCell(const std::string& name) { return CsvText(name) == name ? "" : Base64(name); }

// "default:Planted@sector0 research:Note@original": each match, its namespace and sector.
std::string RuleMatchesCell(const std::vector<RuleMatch>& matches) {
  std::vector<std::string> items;
  for (const RuleMatch& m : matches) items.push_back(m.ns + ":" + m.rule + "@" + m.sector);
  return Join(items, " ");
}

const ExtractedSector* ExtractedOf(const ImageReport& r, std::string_view sector) {
  // The first entry for the sector is taken. The pointer leads into r.extracted, and null means
  // that this sector was not extracted.
  for (const ExtractedSector& e : r.extracted)
    if (e.sector == sector) return &e;
  return nullptr;
}

std::string ExtractedPath(const ImageReport& r, std::string_view sector) {
  const ExtractedSector* e = ExtractedOf(r, sector);
  return e ? e->path : "";
}

std::string DiskErrorsCell(const std::vector<DiskErrorAt>& errors) {
  std::vector<std::string> items;
  char status[8];
  for (const DiskErrorAt& e : errors) {
    // Two hexadecimal digits and an "h": status 0x04 becomes "04h". Unlike the counts on a scanner
    // line, this cell lists each error with its place.
    std::snprintf(status, sizeof status, "%02Xh", unsigned(e.status));
    items.push_back(std::string(status) + " " + DiskStatusName(e.status) + " at CHS " + ChsText(e));
  }
  return Join(items, "; ");
}

}  // namespace

std::string CsvRow(const ImageReport& r, const RunInfo& run) {
  const auto b = [](bool v) { return std::string(v ? "1" : "0"); };
  const FoundOriginal o = r.original.value_or(FoundOriginal{});
  const bool f = r.original.has_value();
  std::vector<std::string> matches;
  // A match of the flag A at offset 12, 3 bytes long, becomes "A@12:3".
  for (const FlagMatch& m : r.flagMatches)
    matches.push_back(m.code + "@" + std::to_string(m.offset) + ":" + std::to_string(m.length));
  const PartitionReport* p = PartitionOf(r);
  std::vector<std::string> tableFindings;
  AddTableFindings(r, tableFindings);
  // One cell for each name in CsvHeader, in the same order. Flags and unset values differ: a flag
  // is "1" or "0", while a value that does not apply is blank. The run's columns repeat on each
  // row, and the signature digest is given only when the run has a version.
  const std::vector<std::string> cells = {
      r.path, Status(r), r.error ? r.errorReason : "", r.skipped ? r.skipReason : "", r.format,
      r.format.empty() ? "" : b(!r.sizeMismatch), r.standardFormat, DiskClassWord(r.diskClass),
      std::to_string(r.diskClass), b(r.fatsMayBeDamaged), b(r.systemAreasCorrupted),
      VerdictWord(r), DisinfectorVerdictWord(r), r.found() ? r.FindingName() : "", r.virus,
      r.signatureOffset >= 0 ? std::to_string(r.signatureOffset) : "", r.knownBootCode,
      r.reportText, Join(r.flags, " "), Join(matches, " "),
      b(r.searched), b(f), f ? std::to_string(o.logicalSector) : "",
      f ? std::to_string(o.cylinder) : "", f ? std::to_string(o.head) : "",
      f ? std::to_string(o.sector) : "", f ? std::to_string(o.byteOffset) : "",
      f ? o.scheme : "", f ? std::to_string(o.key) : "", f ? o.area : "",
      r.relocatedInfectedReport, b(r.searchTerminated), b(r.guardLoader), b(r.guardFile),
      DiskErrorsCell(r.diskErrors), r.curedTo, r.cureSkipped, HashOf(r.hashes, "sha256"),
      HashOf(r.hashes, "md5"), HashOf(r.hashes, "sha1"), BytesCell(r.path),
      r.fileSize ? std::to_string(*r.fileSize) : "", r.modified ? UtcText(*r.modified) : "",
      r.bootSectorSha256, o.sha256, r.hashError, r.cureError, r.cureNote, BytesCell(r.curedTo),
      HashOf(r.curedHashes, "sha256"), HashOf(r.curedHashes, "md5"), HashOf(r.curedHashes, "sha1"),
      b(r.blankDiskette), b(r.noParameterBlock),
      RuleMatchesCell(r.ruleMatches), r.rulesError, ExtractedPath(r, "sector0"), ExtractedPath(r, "original"),
      ExtractedPath(r, "infected-copy"), ExtractedOf(r, "infected-copy") ? ExtractedOf(r, "infected-copy")->sha256 : "",
      r.extractError, MediumWord(r), r.hardDisk && !r.partition ? std::to_string(r.hardDisk->sectors) : "",
      p ? std::to_string(p->number) : "", p ? std::to_string(p->type) : "", p ? std::to_string(p->firstLba) : "",
      p ? std::to_string(p->sectors) : "", p ? FatWord(p->fat) : "", Join(tableFindings, "; "),
      run.tool, run.version, run.startedAt, run.version.empty() ? "" : SignatureDigestOnce(),
      Join(run.arguments, " "), run.rulesSha256};
  std::string row;
  // Each cell goes through CsvCell by itself, so a comma within a value is not confused with those
  // put between the cells here. The row ends without a newline.
  for (size_t i = 0; i < cells.size(); ++i) row += (i ? "," : "") + CsvCell(cells[i]);
  return row;
}

}  // namespace tsvr
