// SPDX-License-Identifier: MIT
// Rendering a report for pipelines.
#include "triage/report/report_format.h"

#include <nlohmann/json.hpp>

#include "scan/known_boot_code.h"
#include "scan/virus_table.h"
#include "triage/inputs/image_hash.h"
#include "triage/report/json_writer.h"

namespace tsvr {
namespace {

using Json = nlohmann::ordered_json;

std::string Status(const ImageReport& r) {
  return r.skipped ? "skipped" : r.error ? "error" : r.verdict == 1 ? "infected" : "clean";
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

std::string VerdictWord(const ImageReport& r, int verdict) {
  if (!r.scanned) return "unscanned";
  return verdict == 1 ? "infected" : "clean";
}

Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// "(text)", "(empty)", "(unknown size: 1000 bytes)": why a file is no diskette image.
std::string SkipText(const ImageReport& r) {
  std::string text = "not a diskette image (" + r.skipReason;
  const size_t bytes = r.errorReason.find(" bytes");
  if (r.skipReason == "unknown size" && r.errorReason.rfind("size ", 0) == 0 && bytes != std::string::npos)
    text += ": " + r.errorReason.substr(5, bytes + 1);
  return text + ")";
}

std::string HashOf(const ImageReport& r, const std::string& name) {
  for (const auto& [n, digest] : r.hashes)
    if (n == name) return digest;
  return "";
}

// Paths and arguments need not be UTF-8: a byte that is not valid UTF-8 becomes U+FFFD
// rather than failing the record.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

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

std::string ImageReport::FindingName() const {
  if (!virus.empty()) return virus;
  return "Heuristic.Flags-" + Join(flags, "-");
}

namespace {

// A line for a terminal: control bytes in names (ESC, a newline) would drive it or
// split the line, so they are shown as escapes, \033 and \n, and a backslash doubled.
void AppendEscaped(std::string_view text, std::string& out) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F && b != '\\') {
      out += c;
    } else if (b == '\\') {
      out += "\\\\";
    } else if (b >= 7 && b <= 13) {
      out += '\\';
      out += "abtnvfr"[b - 7];
    } else {
      const char octal[] = {'\\', char('0' + (b >> 6)), char('0' + (b >> 3 & 7)),
                            char('0' + (b & 7)), 0};
      out += octal;
    }
  }
}

// The reason a cure failed, when it did.
const std::string* CureFailure(const ImageReport& r) {
  for (const std::string& e : r.diskErrors)
    if (e.rfind("cure: ", 0) == 0) return &e;
  return nullptr;
}

}  // namespace

void AppendScannerLine(const ImageReport& r, std::string& out) {
  AppendEscaped(r.path, out);
  if (r.skipped) {
    out += ": SKIPPED ";
    AppendEscaped(SkipText(r), out);
  } else if (r.error) {
    out += ": ERROR ";
    AppendEscaped(r.errorReason, out);
  } else if (r.verdict == 1) {
    out += ": ";
    AppendEscaped(r.FindingName(), out);
    out += " FOUND";
    if (const std::string* failure = CureFailure(r)) {
      out += " (not cured: ";
      AppendEscaped(std::string_view(*failure).substr(6), out);
      out += ')';
    }
  } else {
    out += ": OK";
  }
}

std::string ScannerLine(const ImageReport& r) {
  std::string line;
  AppendScannerLine(r, line);
  return line;
}

void AppendJsonLine(const ImageReport& r, std::string& out) {
  JsonWriter w(out);
  w.BeginObject();
  w.Key("record").String("image");
  w.Key("path").String(r.path);
  w.Key("status").String(Status(r));
  w.Key("error");
  r.error ? w.String(r.errorReason) : w.Null();
  w.Key("skipReason");
  r.skipped ? w.String(r.skipReason) : w.Null();
  w.Key("format").TextOrNull(r.format);
  w.Key("sizeMatches");
  r.format.empty() ? w.Null() : w.Bool(!r.sizeMismatch);
  w.Key("standardFormat").TextOrNull(r.standardFormat);
  w.Key("diskClass").String(DiskClassWord(r.diskClass));
  w.Key("diskClassCode").Int(r.diskClass);
  w.Key("fatsMayBeDamaged").Bool(r.fatsMayBeDamaged);
  w.Key("systemAreasCorrupted").Bool(r.systemAreasCorrupted);
  w.Key("verdict").String(VerdictWord(r, r.verdict));
  w.Key("disinfectorVerdict").String(VerdictWord(r, r.scanVerdict));
  w.Key("finding");
  r.verdict == 1 ? w.String(r.FindingName()) : w.Null();
  w.Key("virus").TextOrNull(r.virus);
  w.Key("signatureOffset");
  r.signatureOffset >= 0 ? w.Int(r.signatureOffset) : w.Null();
  w.Key("knownBootCode").TextOrNull(r.knownBootCode);
  w.Key("reportText").String(r.reportText);
  w.Key("flags").Strings(r.flags);
  w.Key("flagMatches").BeginArray();
  for (const FlagMatch& f : r.flagMatches)
    w.BeginObject().Key("flag").String(f.code).Key("offset").Int(f.offset).Key("length").Int(f.length).EndObject();
  w.EndArray();
  w.Key("hashes").BeginObject();
  for (const auto& [name, digest] : r.hashes) w.Key(name).String(digest);
  w.EndObject();
  w.Key("searched").Bool(r.searched);
  w.Key("original");
  if (const auto& o = r.original) {
    w.BeginObject();
    w.Key("logicalSector").Int(o->logicalSector).Key("cylinder").Int(o->cylinder);
    w.Key("head").Int(o->head).Key("sector").Int(o->sector).Key("byteOffset").UInt(o->byteOffset);
    w.Key("scheme").String(o->scheme).Key("key").Int(o->key).Key("area").String(o->area);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("relocatedInfected").TextOrNull(r.relocatedInfectedReport);
  w.Key("searchTerminated").Bool(r.searchTerminated);
  w.Key("guard").BeginObject().Key("loader").Bool(r.guardLoader).Key("file").Bool(r.guardFile).EndObject();
  w.Key("diskErrors").Strings(r.diskErrors);
  w.Key("curedTo").TextOrNull(r.curedTo);
  w.Key("cureSkipped").TextOrNull(r.cureSkipped);
  w.Key("cureNote").TextOrNull(r.cureNote);
  w.EndObject();
}

std::string JsonLine(const ImageReport& r) {
  std::string line;
  AppendJsonLine(r, line);
  return line;
}

std::string SignatureSetDigest() {
  std::vector<uint8_t> set;
  for (const VirusEntry& v : InitVirusTable()) {
    set.insert(set.end(), v.name.begin(), v.name.end());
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
  return "path,status,error,skip_reason,format,size_matches,standard_format,disk_class,disk_class_code,fats_may_be_damaged,"
         "system_areas_corrupted,verdict,disinfector_verdict,finding,virus,signature_offset,"
         "known_boot_code,report_text,flags,flag_matches,searched,original_found,"
         "original_logical_sector,original_cylinder,original_head,original_sector,"
         "original_byte_offset,original_scheme,original_key,original_area,relocated_infected,"
         "search_terminated,guard_loader,guard_file,disk_errors,cured_to,cure_skipped,cure_note,sha256,md5,"
         "sha1,run_tool,run_version,run_started_at,run_signatures_sha256,run_arguments";
}

namespace {

const std::string& SignatureDigestOnce() {
  static const std::string digest = SignatureSetDigest();  // made once, safely among threads
  return digest;
}

}  // namespace

std::string CsvRow(const ImageReport& r, const RunInfo& run) {
  const auto b = [](bool v) { return std::string(v ? "1" : "0"); };
  const FoundOriginal o = r.original.value_or(FoundOriginal{});
  const bool f = r.original.has_value();
  std::vector<std::string> matches;
  for (const FlagMatch& m : r.flagMatches)
    matches.push_back(m.code + "@" + std::to_string(m.offset) + ":" + std::to_string(m.length));
  std::vector<std::string> cells = {
      r.path, Status(r), r.error ? r.errorReason : "", r.skipped ? r.skipReason : "", r.format,
      r.format.empty() ? "" : b(!r.sizeMismatch), r.standardFormat, DiskClassWord(r.diskClass),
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
      Join(r.diskErrors, "; "), r.curedTo, r.cureSkipped, r.cureNote, HashOf(r, "sha256"), HashOf(r, "md5"),
      HashOf(r, "sha1"), run.tool, run.version, run.startedAt,
      run.version.empty() ? "" : SignatureDigestOnce(), Join(run.arguments, " ")};
  std::string row;
  for (size_t i = 0; i < cells.size(); ++i) row += (i ? "," : "") + Quote(cells[i]);
  return row;
}

}  // namespace tsvr
