// SPDX-License-Identifier: MIT
// Compiling and loading the rules, and matching them over one sector.
#include "triage/rules/rule_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>

#include "triage/inputs/image_hash.h"
#include "triage/rules/yara_library.h"

namespace tsvr {
namespace {

// A rule that takes longer than this on 512 bytes is stuck, not slow.
constexpr int kScanTimeoutSeconds = 10;

constexpr const char* kExternals[] = {"tsvr_sector", "tsvr_format", "tsvr_container",
                                      "tsvr_class", "tsvr_known_code", "tsvr_virus"};

// The whole file; a FIFO or a directory is refused rather than waited for.
std::string ReadRuleFile(const std::string& path, std::vector<uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0) return path + ": " + std::strerror(errno);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return path + ": not a file of rules";
  }
  uint8_t chunk[65536];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      return path + ": " + std::strerror(error);
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  close(fd);
  return "";
}

bool IsCompiled(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), "YARA", 4) == 0;
}

bool Allowed(std::string_view module) {
  return std::find(std::begin(kAllowedModules), std::end(kAllowedModules), module) != std::end(kAllowedModules);
}

// What the compiler's callbacks need.
struct CompileContext {
  std::string current;  // the file being added
  std::string error;    // the first error
  std::vector<std::string>* warnings = nullptr;
  std::vector<RuleFile>* files = nullptr;
  // The compiler names an included file as its include wrote it: the path read instead.
  std::vector<std::pair<std::string, std::string>> included;
};

void OnCompilerMessage(int level, const char* file, int line, const YR_RULE*, const char* message, void* user) {
  auto& c = *static_cast<CompileContext*>(user);
  std::string where = file && *file ? file : c.current;
  for (const auto& [name, path] : c.included)
    if (where == name) where = path;
  if (line > 0) where += ":" + std::to_string(line);
  if (level == YARA_ERROR_LEVEL_ERROR) {
    if (c.error.empty()) c.error = where + ": " + message;
  } else {
    c.warnings->push_back(where + ": warning: " + message);
  }
}

// An included file, relative to the file that includes it, as yara reads includes.
const char* OnInclude(const char* name, const char* caller, const char*, void* user) {
  auto& c = *static_cast<CompileContext*>(user);
  namespace fs = std::filesystem;
  fs::path path(name);
  if (path.is_relative()) path = fs::path(caller && *caller ? caller : c.current).parent_path() / path;
  std::vector<uint8_t> bytes;
  if (!ReadRuleFile(path.string(), bytes).empty()) return nullptr;  // yara names the include
  c.files->push_back({path.string(), "include", Sha256Hex(bytes)});
  c.included.emplace_back(name, path.string());
  char* text = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (!text) return nullptr;
  std::memcpy(text, bytes.data(), bytes.size());
  text[bytes.size()] = 0;
  return text;
}

void FreeInclude(const char* text, void*) { std::free(const_cast<char*>(text)); }

// Compiled rules read from their bytes, which are the ones digested.
struct ByteStream {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

size_t ReadStream(void* into, size_t size, size_t count, void* user) {
  auto& s = *static_cast<ByteStream*>(user);
  if (size == 0) return 0;
  const size_t items = std::min(count, (s.bytes->size() - s.at) / size);
  std::memcpy(into, s.bytes->data() + s.at, items * size);
  s.at += items * size;
  return items;
}

// What one scan's callback fills.
struct ScanContext {
  std::vector<RuleMatch>* out = nullptr;
  std::string_view sector;
  std::string refused;  // a module the rules import that is not allowed
};

std::vector<RuleMeta> MetaOf(const YR_RULE* rule) {
  std::vector<RuleMeta> meta;
  const YR_META* m;
  yr_rule_metas_foreach(rule, m) {
    RuleMeta v;
    v.name = m->identifier;
    if (m->type == META_TYPE_INTEGER) v.type = RuleMeta::Type::Integer, v.integer = m->integer;
    else if (m->type == META_TYPE_BOOLEAN) v.type = RuleMeta::Type::Boolean, v.boolean = m->integer != 0;
    else v.text = m->string ? m->string : "";
    meta.push_back(std::move(v));
  }
  return meta;
}

RuleMatch MatchOf(YR_SCAN_CONTEXT* context, const YR_RULE* rule, std::string_view sector) {
  RuleMatch m;
  m.rule = rule->identifier;
  m.ns = rule->ns && rule->ns->name ? rule->ns->name : "";
  m.sector = std::string(sector);
  const char* tag;
  yr_rule_tags_foreach(rule, tag) m.tags.emplace_back(tag);
  m.meta = MetaOf(rule);
  m.effect = EffectOf(m.meta);
  const YR_STRING* string;
  yr_rule_strings_foreach(rule, string) {
    const YR_MATCH* match;
    yr_string_matches_foreach(context, string, match) {
      ++m.hitCount;
      if (m.hits.size() < RuleMatch::kMaxRuleHits)
        m.hits.push_back({string->identifier, int(match->base + match->offset), int(match->match_length)});
    }
  }
  return m;
}

int OnScan(YR_SCAN_CONTEXT* context, int message, void* data, void* user) {
  auto& c = *static_cast<ScanContext*>(user);
  if (message == CALLBACK_MSG_RULE_MATCHING) {
    c.out->push_back(MatchOf(context, static_cast<const YR_RULE*>(data), c.sector));
  } else if (message == CALLBACK_MSG_IMPORT_MODULE) {
    // Refused before the module's own code sees the bytes.
    const char* module = static_cast<const YR_MODULE_IMPORT*>(data)->module_name;
    if (!Allowed(module)) {
      c.refused = module;
      return CALLBACK_ERROR;
    }
  }
  return CALLBACK_CONTINUE;
}

std::string ScanErrorText(int error, const ScanContext& c) {
  if (!c.refused.empty()) return "the rules import the module " + c.refused + ", which is not allowed";
  if (error == ERROR_SCAN_TIMEOUT)
    return "the rules took more than " + std::to_string(kScanTimeoutSeconds) + " s over one sector";
  if (error == ERROR_INSUFFICIENT_MEMORY) return "libyara ran out of memory";
  return "libyara failed with error " + std::to_string(error);
}

std::string LoadErrorText(const std::string& path, int error) {
  if (error == ERROR_UNSUPPORTED_FILE_VERSION)
    return path + ": no compiled rules of libyara " YR_VERSION
                  ": damaged, or compiled by another version of YARA (compile the source again with this yarac)";
  if (error == ERROR_INVALID_FILE || error == ERROR_CORRUPT_FILE) return path + ": damaged compiled rules";
  return path + ": cannot be loaded (libyara error " + std::to_string(error) + ")";
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// A scanner, and the values of the external variables it was last given: most sectors
// of a collection share them, and a value given again costs libyara a new copy.
struct Scanner {
  YR_SCANNER* scanner = nullptr;
  std::array<std::string, std::size(kExternals)> values;
  bool defined = false;
};

// One set of compiled rules and the scanners that match it, one per thread at a time.
struct RuleSet::Compiled {
  const YaraLibrary* y = nullptr;
  YR_RULES* rules = nullptr;
  std::vector<std::string> paths;  // the files it was made from
  mutable std::mutex mutex;
  mutable std::vector<std::unique_ptr<Scanner>> idle;

  ~Compiled() {
    for (const auto& s : idle) y->scannerDestroy(s->scanner);
    if (rules) y->rulesDestroy(rules);
  }

  std::unique_ptr<Scanner> Take() const {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!idle.empty()) {
        std::unique_ptr<Scanner> s = std::move(idle.back());
        idle.pop_back();
        return s;
      }
    }
    auto s = std::make_unique<Scanner>();
    if (y->scannerCreate(rules, &s->scanner) != ERROR_SUCCESS) return nullptr;
    // No signal handlers around each scan: the bytes are in memory, not a mapped file.
    y->scannerSetFlags(s->scanner, SCAN_FLAGS_REPORT_RULES_MATCHING | SCAN_FLAGS_NO_TRYCATCH);
    y->scannerSetTimeout(s->scanner, kScanTimeoutSeconds);
    return s;
  }

  void Give(std::unique_ptr<Scanner> s) const {
    std::lock_guard<std::mutex> lock(mutex);
    idle.push_back(std::move(s));
  }

  // The external variables, those that changed since the scanner's last scan. Compiled
  // rules hold only the externals they were compiled with: the others fail, harmlessly.
  void Define(Scanner& s, const SectorFacts& facts) const {
    const std::string_view values[] = {facts.sector, facts.format, facts.container,
                                       facts.diskClass, facts.knownCode, facts.virus};
    for (size_t i = 0; i < std::size(kExternals); ++i) {
      if (s.defined && s.values[i] == values[i]) continue;
      s.values[i] = values[i];
      y->scannerDefineString(s.scanner, kExternals[i], s.values[i].c_str());
    }
    s.defined = true;
  }

  // The matches of one scan, into `out`; an error text, or "".
  std::string Scan(std::span<const uint8_t, 512> sector, const SectorFacts& facts,
                   std::vector<RuleMatch>& out) const {
    std::unique_ptr<Scanner> s = Take();
    if (!s) return "libyara could not make a scanner";
    Define(*s, facts);
    ScanContext context;
    context.out = &out;
    context.sector = facts.sector;
    y->scannerSetCallback(s->scanner, OnScan, &context);
    const int error = y->scannerScanMem(s->scanner, sector.data(), sector.size());
    Give(std::move(s));
    return error == ERROR_SUCCESS ? "" : ScanErrorText(error, context);
  }
};

RuleEffect EffectOf(const std::vector<RuleMeta>& meta) {
  for (const RuleMeta& m : meta) {
    if (m.type != RuleMeta::Type::Text || Lower(m.name) != "severity") continue;
    const std::string value = Lower(m.text);
    if (value == "info" || value == "informational" || value == "note") return RuleEffect::Note;
    if (value == "suspicious") return RuleEffect::Suspicious;
  }
  return RuleEffect::Infected;
}

namespace {

// The file among `sources` that imports `module`, for the error; all of them when the
// import cannot be told in their text.
std::string Importer(const std::vector<std::pair<std::string, std::string>>& sources, const std::string& module) {
  const std::regex import("import\\s*\"" + module + "\"");
  std::string all;
  for (const auto& [path, text] : sources) {
    if (std::regex_search(text, import)) return path;
    all += (all.empty() ? "" : ", ") + path;
  }
  return all;
}

}  // namespace

std::unique_ptr<RuleSet> RuleSet::Load(const std::vector<std::string>& paths, std::string& error,
                                       std::vector<std::string>& warnings) {
  const YaraLibrary* y = LoadYaraLibrary(error);
  if (!y) return nullptr;
  std::unique_ptr<RuleSet> set(new RuleSet);
  std::vector<std::pair<std::string, std::string>> sources;
  for (const std::string& path : paths) {
    std::vector<uint8_t> bytes;
    if (error = ReadRuleFile(path, bytes); !error.empty()) return nullptr;
    const bool compiled = IsCompiled(bytes);
    set->files_.push_back({path, compiled ? "compiled" : "source", Sha256Hex(bytes)});
    if (!compiled) {
      sources.emplace_back(path, std::string(bytes.begin(), bytes.end()));
      continue;
    }
    auto c = std::make_unique<Compiled>();
    c->y = y;
    c->paths = {path};
    ByteStream stream{&bytes};
    YR_STREAM reader{&stream, ReadStream, nullptr};
    if (const int e = y->rulesLoadStream(&reader, &c->rules); e != ERROR_SUCCESS) {
      c->rules = nullptr;
      error = LoadErrorText(path, e);
      return nullptr;
    }
    set->compiled_.push_back(std::move(c));
  }
  if (!sources.empty()) {
    YR_COMPILER* compiler = nullptr;
    if (y->compilerCreate(&compiler) != ERROR_SUCCESS) return error = "libyara could not make a compiler", nullptr;
    CompileContext context;
    context.warnings = &warnings;
    context.files = &set->files_;
    y->compilerSetCallback(compiler, OnCompilerMessage, &context);
    y->compilerSetIncludeCallback(compiler, OnInclude, FreeInclude, &context);
    for (const char* name : kExternals) y->compilerDefineString(compiler, name, "");
    auto c = std::make_unique<Compiled>();
    c->y = y;
    for (const auto& [path, text] : sources) {
      context.current = path;
      c->paths.push_back(path);
      // After a failed add the compiler may not be used again: the first error ends it.
      if (y->compilerAddString(compiler, text.c_str(), nullptr) != 0) break;
    }
    if (context.error.empty() && y->compilerGetRules(compiler, &c->rules) != ERROR_SUCCESS)
      context.error = "libyara could not make the rules";
    y->compilerDestroy(compiler);
    if (!context.error.empty()) return error = context.error, nullptr;
    set->compiled_.push_back(std::move(c));
  }
  // A scan of an empty sector meets every import before any rule reads a byte.
  const std::array<uint8_t, 512> zeros{};
  for (const auto& c : set->compiled_) {
    std::vector<RuleMatch> ignored;
    ScanContext probe;
    probe.out = &ignored;
    std::unique_ptr<Scanner> s = c->Take();
    if (!s) return error = "libyara could not make a scanner", nullptr;
    c->Define(*s, SectorFacts{});
    y->scannerSetCallback(s->scanner, OnScan, &probe);
    y->scannerScanMem(s->scanner, zeros.data(), zeros.size());
    c->Give(std::move(s));
    if (!probe.refused.empty()) {
      const std::string file = c->paths.size() == 1 ? c->paths[0] : Importer(sources, probe.refused);
      error = file + ": imports the module \"" + probe.refused +
              "\", which parses the sectors as a file format of its own; tsvr-scan allows only "
              "math, hash, time and console";
      return nullptr;
    }
    const YR_RULE* rule;
    yr_rules_foreach(c->rules, rule)++ set->ruleCount_;
  }
  return set;
}

RuleSet::~RuleSet() = default;

std::vector<RuleMatch> RuleSet::Match(std::span<const uint8_t, 512> sector, const SectorFacts& facts,
                                      std::string& error) const {
  std::vector<RuleMatch> matches;
  error.clear();
  for (const auto& c : compiled_)
    if (std::string e = c->Scan(sector, facts, matches); !e.empty() && error.empty()) error = e;
  return matches;
}

std::string RuleSet::Digest() const {
  std::string lines;
  for (const RuleFile& f : files_) lines += f.sha256 + "\n";
  return Sha256Hex({reinterpret_cast<const uint8_t*>(lines.data()), lines.size()});
}

}  // namespace tsvr
