// Options, the worker threads, ordered output, progress and the summary of tsvr-scan.
#include "triage/triage_main.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/start_up.h"
#include "platform/host_console.h"
#include "triage/collect_inputs.h"
#include "triage/html_report.h"
#include "triage/image_hash.h"
#include "triage/path_list.h"
#include "triage/report_file.h"
#include "triage/report_format.h"
#include "triage/triage_image.h"

namespace tsvr {
namespace {

constexpr const char* kUsage =
    "Usage: tsvr-scan [OPTIONS] PATH...\n"
    "\n"
    "Triage of diskette images: reads each image's boot sector, classifies it, scans it\n"
    "for boot-sector viruses and, for an infected one, searches the image for the\n"
    "original boot sector the virus moved away. Inputs are never written. PATH is an\n"
    "image file, a block device, or a directory searched recursively (files whose size\n"
    "is no diskette's are skipped there).\n"
    "\n"
    "  --json             one JSON object per line per image\n"
    "  --csv              a CSV table with a header line\n"
    "  --html FILE        also write a self-contained HTML page of the run to FILE\n"
    "  --cure-to DIR      write a disinfected copy of each infected image into DIR\n"
    "  --overwrite        let --cure-to replace files already in DIR\n"
    "  --hash=LIST        digests of each whole image file: sha256, md5, sha1 (comma-separated)\n"
    "  --strict           judge known boot code by the heuristics, as tsvr does\n"
    "  -j N               images examined at once (default: the machine's cores)\n"
    "  --quiet            only the lines of infected and failed images, no summary\n"
    "  -i, --infected     only the lines (or records) of infected images\n"
    "  --no-summary       no summary at the end\n"
    "  -o FILE, --output FILE\n"
    "                     write the report to FILE, whole or not at all\n"
    "  -f FILE, --files-from FILE\n"
    "                     also examine the paths listed in FILE (- is standard input)\n"
    "  -0, --null         the lists of -f are separated by NUL bytes, not lines\n"
    "  --exclude=GLOB     pass over the paths matching GLOB (may be given again)\n"
    "  --color=WHEN       auto, always or never\n"
    "  --geometry=C/H/S   geometry for images of an unusual size\n"
    "  -h, --help         print this help and exit\n"
    "  -V, --version      print the version and exit\n"
    "\n"
    "Exit codes: 0 nothing found, 1 at least one infection, 2 an error or a bad option\n"
    "(an error wins).\n";

enum class Form { Lines, Json, Csv };

struct ScanOptions {
  Form form = Form::Lines;
  TriageOptions triage;
  unsigned jobs = 0;
  bool quiet = false;
  bool infectedOnly = false, noSummary = false;
  std::string output;                   // -o: the report file
  std::vector<std::string> pathLists;   // -f: files listing paths
  bool nulSeparated = false;            // -0
  PathFilter exclude;
  ColorWhen color = ColorWhen::Auto;
  std::vector<std::string> paths;
  std::string html;  // --html: the page's file
  HtmlReport* page = nullptr;
  RunInfo run;  // what the run record says
};

std::optional<std::string> Parse(int argc, char** argv, ScanOptions& o, bool& done) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const std::string& flag) -> std::optional<std::string> {
      if (a.rfind(flag + "=", 0) == 0) return a.substr(flag.size() + 1);
      if (a == flag && i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };
    if (a == "--help" || a == "-h") return std::fputs(kUsage, stdout), done = true, std::nullopt;
    if (a == "--version" || a == "-V")
      return std::printf("tsvr-scan (%s)\n", std::string(kProductLine).c_str()), done = true,
             std::nullopt;
    if (a == "--json") o.form = Form::Json;
    else if (a == "--csv") o.form = Form::Csv;
    else if (a == "--overwrite") o.triage.overwrite = true;
    else if (a == "--quiet") o.quiet = true;
    else if (a == "--strict") o.triage.strict = true;
    else if (a == "-i" || a == "--infected") o.infectedOnly = true;
    else if (a == "--no-summary") o.noSummary = true;
    else if (a == "-0" || a == "--null") o.nulSeparated = true;
    else if (a == "-o" || a == "--output" || a.rfind("--output=", 0) == 0) {
      auto v = value(a == "-o" ? "-o" : "--output");
      if (!v || v->empty()) return "-o needs a file name";
      o.output = *v;
    } else if (a == "-f" || a == "--files-from" || a.rfind("--files-from=", 0) == 0) {
      auto v = value(a == "-f" ? "-f" : "--files-from");
      if (!v || v->empty()) return "-f needs a file listing paths (- for standard input)";
      o.pathLists.push_back(*v);
    } else if (a == "--exclude" || a.rfind("--exclude=", 0) == 0) {
      auto v = value("--exclude");
      if (!v || v->empty()) return "--exclude needs a pattern";
      o.exclude.Add(*v);
    }
    else if (a == "--") { for (++i; i < argc; ++i) o.paths.push_back(argv[i]); }
    else if (a.rfind("--cure-to", 0) == 0) {
      auto v = value("--cure-to");
      if (!v || v->empty()) return "--cure-to needs a directory";
      o.triage.cureTo = *v;
    } else if (a == "--html" || a.rfind("--html=", 0) == 0) {
      auto v = value("--html");
      if (!v || v->empty()) return "--html needs a file";
      o.html = *v;
    } else if (a.rfind("-j", 0) == 0) {
      std::string v = a.size() > 2 ? a.substr(2) : (i + 1 < argc ? argv[++i] : "");
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || n < 1 || n > 1024) return "-j takes a number from 1 to 1024";
      o.jobs = unsigned(n);
    } else if (a.rfind("--color=", 0) == 0) {
      std::string v = a.substr(8);
      if (v == "auto") o.color = ColorWhen::Auto;
      else if (v == "always") o.color = ColorWhen::Always;
      else if (v == "never") o.color = ColorWhen::Never;
      else return "--color takes auto, always or never";
    } else if (a.rfind("--hash", 0) == 0) {
      auto v = value("--hash");
      auto names = v ? ParseHashNames(*v) : std::nullopt;
      if (!names) return "--hash takes sha256, md5 and sha1, comma-separated, each once";
      o.triage.hashes = *names;
    } else if (a.rfind("--geometry=", 0) == 0) {
      o.triage.geometry = ParseGeometry(a.substr(11));
      if (!o.triage.geometry) return "--geometry takes C/H/S, for example 80/2/18";
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option '" + a + "'";
    } else {
      o.paths.push_back(a);
    }
  }
  if (o.paths.empty() && o.pathLists.empty() && !done) return "no PATH given";
  if (!o.html.empty() && o.html == o.output) return "--html and -o name the same file";
  return std::nullopt;
}

// The page's record of the run: the command as given, and when it ran.
HtmlRunRecord RunRecord(int argc, char** argv) {
  HtmlRunRecord record{"tsvr-scan", std::string(kProductLine), "", "tsvr-scan"};
  for (int i = 1; i < argc; ++i) record.command += std::string(" ") + argv[i];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", &utc);
  record.date = date;
  return record;
}

// Every image the run reads, named or found: the page must never replace one.
std::vector<std::string> InputPaths(const Inputs& inputs) {
  std::vector<std::string> paths;
  for (const auto& image : inputs.images) paths.push_back(image.path);
  return paths;
}

struct Tally {
  size_t scanned = 0, infected = 0, originals = 0, errors = 0, skipped = 0;
};

void Print(const ScanOptions& o, const ImageReport& r, bool color) {
  if (o.infectedOnly && !r.infected()) return;
  if (o.form == Form::Json) return (void)std::printf("%s\n", JsonLine(r).c_str());
  if (o.form == Form::Csv) return (void)std::printf("%s\n", CsvRow(r, o.run).c_str());
  if (o.quiet && !r.error && r.verdict != 1) return;
  const char* on = !color ? "" : r.error ? "\x1b[93m" : r.verdict == 1 ? "\x1b[91m" : "\x1b[92m";
  std::printf("%s%s%s\n", on, ScannerLine(r).c_str(), color ? "\x1b[0m" : "");
}

// The reports leave in the input order, printed by whichever worker finds the next
// one ready; no thread waits for another.
class OrderedPrinter {
 public:
  OrderedPrinter(const ScanOptions& o, size_t n)
      : o_(o), slots_(n), ready_(n), color_(UseColor(o.color, stdout)),
        progress_(isatty(STDERR_FILENO)), start_(std::chrono::steady_clock::now()) {}

  void Put(size_t i, ImageReport r) {
    slots_[i] = std::move(r);
    ready_[i].store(true, std::memory_order_release);
    ++done_;
    if (mutex_.try_lock()) {
      PrintReady();
      mutex_.unlock();
    }
  }
  // After the workers: what is left, then the progress line cleared.
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    PrintReady();
    if (progress_) std::fputs("\r\x1b[K", stderr);
  }
  const Tally& tally() const { return tally_; }
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  void PrintReady() {
    while (printed_ < slots_.size() && ready_[printed_].load(std::memory_order_acquire)) {
      const ImageReport& r = slots_[printed_++];
      if (o_.page) o_.page->Add(r);
      if (r.skipped) {
        ++tally_.skipped;
        continue;
      }
      ++tally_.scanned;
      tally_.errors += r.error || !r.diskErrors.empty();
      tally_.infected += r.infected();
      tally_.originals += r.original.has_value();
      if (progress_ && isatty(STDOUT_FILENO)) std::fputs("\r\x1b[K", stderr);
      Print(o_, r, color_);
    }
    if (progress_) Progress();
  }
  void Progress() {
    const double seconds = Seconds();
    if (seconds - lastProgress_ < 0.1) return;
    lastProgress_ = seconds;
    std::fflush(stdout);
    std::fprintf(stderr, "\r%zu/%zu images, %.0f/s, %zu infected", done_.load(), slots_.size(),
                 double(done_.load()) / seconds, tally_.infected);
  }

  const ScanOptions& o_;
  std::vector<ImageReport> slots_;
  std::vector<std::atomic<bool>> ready_;
  std::atomic<size_t> done_{0};
  std::mutex mutex_;
  size_t printed_ = 0;
  Tally tally_;
  bool color_, progress_;
  std::chrono::steady_clock::time_point start_;
  double lastProgress_ = 0;
};

// The version from the product line, "Tessivar ... [Version 1.3]".
std::string Version() {
  const std::string line(kProductLine);
  const size_t at = line.rfind("Version ");
  return at == std::string::npos ? line : line.substr(at + 8, line.find(']', at) - at - 8);
}

std::string NowUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

RunInfo DescribeRun(int argc, char** argv, const ScanOptions& o) {
  RunInfo run;
  run.version = Version();
  run.startedAt = NowUtc();
  run.arguments.assign(argv + 1, argv + argc);
  run.form = o.form == Form::Json ? "json" : o.form == Form::Csv ? "csv" : "lines";
  run.strict = o.triage.strict;
  run.hashes = o.triage.hashes;
  run.cureTo = o.triage.cureTo;
  run.overwrite = o.triage.overwrite;
  run.jobs = o.jobs;
  if (const auto& g = o.triage.geometry)
    run.geometry = std::to_string(g->cylinders) + "/" + std::to_string(g->heads) + "/" +
                   std::to_string(g->sectorsPerTrack);
  return run;
}

}  // namespace

int TriageMain(int argc, char** argv) {
  ScanOptions o;
  bool done = false;
  if (auto error = Parse(argc, argv, o, done)) {
    std::fprintf(stderr, "tsvr-scan: %s (see tsvr-scan --help)\n", error->c_str());
    return 2;
  }
  if (done) return 0;
  for (const std::string& list : o.pathLists)
    if (std::string e = ReadPathList(list, o.nulSeparated, o.paths); !e.empty())
      return std::fprintf(stderr, "tsvr-scan: %s\n", e.c_str()), 2;
  const Inputs inputs = CollectInputs(o.paths, o.exclude);
  ReportFile report;  // after the walk, which then cannot meet its temporary file
  if (!o.output.empty())
    if (std::string e = report.Open(o.output, o.paths); !e.empty())
      return std::fprintf(stderr, "tsvr-scan: %s\n", e.c_str()), 2;
  std::unique_ptr<HtmlReport> page;
  if (!o.html.empty()) {
    std::string error;
    page = HtmlReport::Create(o.html, InputPaths(inputs), RunRecord(argc, argv), error);
    if (!page) return std::fprintf(stderr, "tsvr-scan: %s\n", error.c_str()), 2;
    o.page = page.get();
    o.triage.detail = true;
  }
  o.run = DescribeRun(argc, argv, o);
  const size_t n = inputs.images.size();
  unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  o.run.jobs = jobs;
  jobs = unsigned(std::min<size_t>(jobs, std::max<size_t>(n, 1)));
  if (o.form == Form::Csv) std::printf("%s\n", CsvHeader().c_str());
  if (o.form == Form::Json) std::printf("%s\n", RunJsonLine(o.run).c_str());
  OrderedPrinter printer(o, n);
  std::atomic<size_t> nextJob{0};
  auto work = [&] {
    for (size_t i; (i = nextJob++) < n;)
      printer.Put(i, TriageImage(inputs.images[i].path, inputs.images[i].relative, o.triage,
                                 inputs.images[i].named));
  };
  // The main thread is one of the workers.
  std::vector<std::thread> workers;
  for (unsigned w = 1; w < jobs; ++w) workers.emplace_back(work);
  work();
  for (auto& w : workers) w.join();
  printer.Finish();
  const Tally& t = printer.tally();
  const double seconds = printer.Seconds();
  if (page)
    if (std::string error = page->Finish(seconds); !error.empty())
      return std::fprintf(stderr, "tsvr-scan: %s\n", error.c_str()), 2;
  if (o.form == Form::Lines && !o.quiet && !o.noSummary)
    std::printf("\n----------- SCAN SUMMARY -----------\nImages scanned: %zu\nInfected: %zu\n"
                "Originals found: %zu\nErrors: %zu\nSkipped: %zu\nTime: %.3f s\n",
                t.scanned, t.infected, t.originals, t.errors, t.skipped, seconds);
  std::fflush(stdout);
  if (std::string e = report.Commit(); !e.empty())
    return std::fprintf(stderr, "tsvr-scan: %s\n", e.c_str()), 2;
  return t.errors ? 2 : t.infected ? 1 : 0;
}

}  // namespace tsvr
