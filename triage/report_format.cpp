// Rendering a report for pipelines.
#include "triage/report_format.h"

#include <nlohmann/json.hpp>

#include "scan/known_boot_code.h"
#include "scan/virus_table.h"
#include "triage/image_hash.h"

namespace tsvr {
namespace {

using Json = nlohmann::ordered_json;

// The error flag is tested first, so an image with both an error and verdict 1 reports "error". A
// verdict other than 1 counts as "clean".
std::string Status(const ImageReport& r) {
  return r.error ? "error" : r.verdict == 1 ? "infected" : "clean";
}

// A code outside 1 to 4 falls through to "unscanned". Both output forms write the raw number
// beside this word, so an unlisted code can still be told apart.
std::string DiskClassWord(int diskClass) {
  switch (diskClass) {
    case 1: return "standard";
    case 2: return "nonstandard";  // the parameter block is not one the disinfector accepts
    case 3: return "damaged";      // no boot signature
    case 4: return "unreadable";
  }
  return "unscanned";  // the image could not be opened
}

// The verdict is a parameter because callers pass both r.verdict and r.scanVerdict. Testing
// r.scanned first keeps an image that was not examined from being reported as clean.
std::string VerdictWord(const ImageReport& r, int verdict) {
  if (!r.scanned) return "unscanned";
  return verdict == 1 ? "infected" : "clean";
}

Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json FlagMatchesJson(const ImageReport& r) {
  // Started as an explicit array so that a report without matches gives [] and not null.
  Json matches = Json::array();
  for (const FlagMatch& f : r.flagMatches)
    matches.push_back({{"flag", f.code}, {"offset", f.offset}, {"length", f.length}});
  return matches;
}

Json HashesJson(const ImageReport& r) {
  Json hashes = Json::object();
  // The JSON type is the ordered one, so the keys come out in the order of r.hashes.
  for (const auto& [name, digest] : r.hashes) hashes[name] = digest;
  return hashes;
}

std::string HashOf(const ImageReport& r, const std::string& name) {
  for (const auto& [n, digest] : r.hashes)
    if (n == name) return digest;
  // A digest that was not computed becomes an empty CSV cell.
  return "";
}

// Paths and arguments need not be UTF-8: a byte that is not valid UTF-8 becomes U+FFFD
// rather than failing the record.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

nlohmann::ordered_json OriginalJson(const ImageReport& r) {
  // nullptr turns into JSON null, so a reader can tell "no original found" from an original at
  // sector 0.
  if (!r.original) return nullptr;
  const FoundOriginal& o = *r.original;
  return {{"logicalSector", o.logicalSector},
          {"cylinder", o.cylinder},
          {"head", o.head},
          {"sector", o.sector},
          {"byteOffset", o.byteOffset},
          {"scheme", o.scheme},
          {"key", o.key},
          {"area", o.area}};
}

// A field is quoted when it holds a comma, quote or line break, and inner quotes are doubled: a,"b
// becomes "a,""b". Line breaks stay as they are inside the quotes, so one row may span several
// text lines.
std::string Quote(const std::string& field) {
  if (field.find_first_of(",\"\n\r") == std::string::npos) return field;
  std::string out = "\"";
  for (char c : field) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string Join(const std::vector<std::string>& items, const char* by) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? by : "") + items[i];
  return out;
}

}  // namespace

// A virus name takes precedence over the flags. Without one, flags Rm and 13 give
// "Heuristic.Flags-Rm-13". The callers here ask for a name only when the verdict is 1.
std::string ImageReport::FindingName() const {
  if (!virus.empty()) return virus;
  return "Heuristic.Flags-" + Join(flags, "-");
}

// Tests the error before the verdict, the same order as Status, so the line and the status field
// agree.
std::string ScannerLine(const ImageReport& r) {
  if (r.error) return r.path + ": ERROR " + r.errorReason;
  if (r.verdict == 1) return r.path + ": " + r.FindingName() + " FOUND";
  return r.path + ": OK";
}

std::string JsonLine(const ImageReport& r) {
  // Keys are written in the order listed here. "finding" depends on the verdict alone, so a record
  // with status "error" can still name one. A signature offset of 0 is a real position, and a
  // negative one means none and becomes null.
  Json j = {
      {"record", "image"},
      {"path", r.path},
      {"status", Status(r)},
      {"error", r.error ? Json(r.errorReason) : nullptr},
      {"format", TextOrNull(r.format)},
      {"standardFormat", TextOrNull(r.standardFormat)},
      {"diskClass", DiskClassWord(r.diskClass)},
      {"diskClassCode", r.diskClass},
      {"fatsMayBeDamaged", r.fatsMayBeDamaged},
      {"systemAreasCorrupted", r.systemAreasCorrupted},
      {"verdict", VerdictWord(r, r.verdict)},
      {"disinfectorVerdict", VerdictWord(r, r.scanVerdict)},
      {"finding", r.verdict == 1 ? Json(r.FindingName()) : nullptr},
      {"virus", TextOrNull(r.virus)},
      {"signatureOffset", r.signatureOffset >= 0 ? Json(r.signatureOffset) : nullptr},
      {"knownBootCode", TextOrNull(r.knownBootCode)},
      {"reportText", r.reportText},
      {"flags", r.flags},
      {"flagMatches", FlagMatchesJson(r)},
      {"hashes", HashesJson(r)},
      {"searched", r.searched},
      {"original", OriginalJson(r)},
      {"relocatedInfected", TextOrNull(r.relocatedInfectedReport)},
      {"searchTerminated", r.searchTerminated},
      {"guard", {{"loader", r.guardLoader}, {"file", r.guardFile}}},
      {"diskErrors", r.diskErrors},
      {"curedTo", TextOrNull(r.curedTo)},
      {"cureSkipped", TextOrNull(r.cureSkipped)},
  };
  // The record has no newline at its end; the caller must add it.
  return Dump(j);
}

std::string SignatureSetDigest() {
  std::vector<uint8_t> set;
  for (const VirusEntry& v : InitVirusTable()) {
    set.insert(set.end(), v.name.begin(), v.name.end());
    // The zero marks where the name ends, so moving a byte between name and signature changes the
    // digest. Reordering the table changes it too.
    set.push_back(0);
    set.insert(set.end(), v.signature.begin(), v.signature.end());
  }
  return Sha256Hex(set);
}

std::string RunJsonLine(const RunInfo& run) {
  Json names = Json::array();
  for (const VirusEntry& v : InitVirusTable()) names.push_back(std::string(v.name));
  Json known = Json::array();
  for (const KnownBootCodeEntry& e : KnownBootCodeEntries()) known.push_back(std::string(e.name));
  // The signature count is taken from the list of names, so the two cannot disagree. Options left
  // empty, such as cureTo and geometry, are written as null.
  Json j = {
      {"record", "run"},
      {"tool", run.tool},
      {"version", run.version},
      {"startedAt", run.startedAt},
      {"signatures", {{"count", names.size()}, {"sha256", SignatureSetDigest()}, {"names", names}}},
      {"knownBootCode", known},
      {"arguments", run.arguments},
      {"options",
       {{"form", run.form},
        {"strict", run.strict},
        {"hash", run.hashes},
        {"cureTo", TextOrNull(run.cureTo)},
        {"overwrite", run.overwrite},
        {"jobs", run.jobs},
        {"geometry", TextOrNull(run.geometry)}}},
  };
  return Dump(j);
}

std::string CsvHeader() {
  // Columns match the cells in CsvRow by position alone. A column added, removed or moved here
  // needs the same change there, or later values land under the wrong heading.
  return "path,status,error,format,standard_format,disk_class,disk_class_code,fats_may_be_damaged,"
         "system_areas_corrupted,verdict,disinfector_verdict,finding,virus,signature_offset,"
         "known_boot_code,report_text,flags,flag_matches,searched,original_found,"
         "original_logical_sector,original_cylinder,original_head,original_sector,"
         "original_byte_offset,original_scheme,original_key,original_area,relocated_infected,"
         "search_terminated,guard_loader,guard_file,disk_errors,cured_to,cure_skipped,sha256,md5,"
         "sha1,run_tool,run_version,run_started_at,run_signatures_sha256,run_arguments";
}

namespace {

// CsvRow runs once per image, so the digest is kept after the first call instead of hashing the
// whole table for each row.
const std::string& SignatureDigestOnce() {
  static const std::string digest = SignatureSetDigest();  // made once, safely among threads
  return digest;
}

}  // namespace

std::string CsvRow(const ImageReport& r, const RunInfo& run) {
  const auto b = [](bool v) { return std::string(v ? "1" : "0"); };
  // The default stands in when no original was found, so that o can be read either way. The flag f
  // then leaves those cells empty, since zeros would look like a real position.
  const FoundOriginal o = r.original.value_or(FoundOriginal{});
  const bool f = r.original.has_value();
  std::vector<std::string> matches;
  for (const FlagMatch& m : r.flagMatches)
    matches.push_back(m.code + "@" + std::to_string(m.offset) + ":" + std::to_string(m.length));
  // Same order as CsvHeader. The signature digest is filled in only when the run has a version.
  // Arguments are joined by spaces, so an argument containing a space cannot be told from two; the
  // JSON run record keeps them as separate items.
  std::vector<std::string> cells = {
      r.path, Status(r), r.errorReason, r.format, r.standardFormat, DiskClassWord(r.diskClass),
      std::to_string(r.diskClass), b(r.fatsMayBeDamaged), b(r.systemAreasCorrupted),
      VerdictWord(r, r.verdict), VerdictWord(r, r.scanVerdict),
      r.verdict == 1 ? r.FindingName() : "", r.virus,
      r.signatureOffset >= 0 ? std::to_string(r.signatureOffset) : "", r.knownBootCode,
      r.reportText, Join(r.flags, " "), Join(matches, " "),
      b(r.searched), b(f), f ? std::to_string(o.logicalSector) : "",
      f ? std::to_string(o.cylinder) : "", f ? std::to_string(o.head) : "",
      f ? std::to_string(o.sector) : "", f ? std::to_string(o.byteOffset) : "",
      f ? o.scheme : "", f ? std::to_string(o.key) : "", f ? o.area : "",
      r.relocatedInfectedReport, b(r.searchTerminated), b(r.guardLoader), b(r.guardFile),
      Join(r.diskErrors, "; "), r.curedTo, r.cureSkipped, HashOf(r, "sha256"), HashOf(r, "md5"),
      HashOf(r, "sha1"), run.tool, run.version, run.startedAt,
      run.version.empty() ? "" : SignatureDigestOnce(), Join(run.arguments, " ")};
  std::string row;
  // Quoting comes after the lists are joined, so a comma inside an item cannot split its cell.
  for (size_t i = 0; i < cells.size(); ++i) row += (i ? "," : "") + Quote(cells[i]);
  return row;
}

}  // namespace tsvr
