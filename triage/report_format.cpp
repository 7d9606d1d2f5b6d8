// Rendering a report for pipelines.
#include "triage/report_format.h"

#include <nlohmann/json.hpp>

namespace tsvr {
namespace {

std::string Status(const ImageReport& r) {
  return r.error ? "error" : r.verdict == verdict::kInfected ? "infected" : "clean";
}

nlohmann::ordered_json OriginalJson(const ImageReport& r) {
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

std::string ScannerLine(const ImageReport& r) {
  if (r.error) return r.path + ": ERROR " + r.errorReason;
  if (r.verdict == verdict::kInfected) return r.path + ": " + r.FindingName() + " FOUND";
  return r.path + ": OK";
}

std::string JsonLine(const ImageReport& r) {
  nlohmann::ordered_json j = {
      {"path", r.path},
      {"status", Status(r)},
      {"error", r.error ? nlohmann::ordered_json(r.errorReason) : nullptr},
      {"format", r.format},
      {"diskClass", r.diskClass},
      {"fatsMayBeDamaged", r.fatsMayBeDamaged},
      {"systemAreasCorrupted", r.systemAreasCorrupted},
      {"verdict", r.verdict},
      {"finding",
       r.verdict == verdict::kInfected ? nlohmann::ordered_json(r.FindingName()) : nullptr},
      {"virus", r.virus.empty() ? nullptr : nlohmann::ordered_json(r.virus)},
      {"reportText", r.reportText},
      {"flags", r.flags},
      {"searched", r.searched},
      {"original", OriginalJson(r)},
      {"relocatedInfected", r.relocatedInfectedReport.empty()
                                ? nullptr
                                : nlohmann::ordered_json(r.relocatedInfectedReport)},
      {"searchTerminated", r.searchTerminated},
      {"guard", {{"loader", r.guardLoader}, {"file", r.guardFile}}},
      {"diskErrors", r.diskErrors},
      {"curedTo", r.curedTo.empty() ? nullptr : nlohmann::ordered_json(r.curedTo)},
  };
  // Paths need not be UTF-8; their bytes are kept as escapes rather than refused.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string CsvHeader() {
  return "path,status,error,format,disk_class,fats_may_be_damaged,system_areas_corrupted,"
         "verdict,finding,virus,report_text,flags,searched,original_found,original_logical_sector,"
         "original_cylinder,original_head,original_sector,original_byte_offset,original_scheme,"
         "original_key,original_area,relocated_infected,search_terminated,guard_loader,"
         "guard_file,disk_errors,cured_to";
}

std::string CsvRow(const ImageReport& r) {
  const auto b = [](bool v) { return std::string(v ? "1" : "0"); };
  const FoundOriginal o = r.original.value_or(FoundOriginal{});
  const bool f = r.original.has_value();
  std::vector<std::string> cells = {
      r.path, Status(r), r.errorReason, r.format, std::to_string(r.diskClass),
      b(r.fatsMayBeDamaged), b(r.systemAreasCorrupted), std::to_string(r.verdict),
      r.verdict == verdict::kInfected ? r.FindingName() : "", r.virus, r.reportText,
      Join(r.flags, " "),
      b(r.searched), b(f), f ? std::to_string(o.logicalSector) : "",
      f ? std::to_string(o.cylinder) : "", f ? std::to_string(o.head) : "",
      f ? std::to_string(o.sector) : "", f ? std::to_string(o.byteOffset) : "",
      f ? o.scheme : "", f ? std::to_string(o.key) : "", f ? o.area : "",
      r.relocatedInfectedReport, b(r.searchTerminated), b(r.guardLoader), b(r.guardFile),
      Join(r.diskErrors, "; "), r.curedTo};
  std::string row;
  for (size_t i = 0; i < cells.size(); ++i) row += (i ? "," : "") + Quote(cells[i]);
  return row;
}

}  // namespace tsvr
