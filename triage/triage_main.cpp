// Options, the worker threads, ordered output, progress and the summary of tsvr-scan.
#include "triage/triage_main.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/start_up.h"
#include "platform/host_console.h"
#include "triage/collect_inputs.h"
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
    "  --cure-to DIR      write a disinfected copy of each infected image into DIR\n"
    "  --overwrite        let --cure-to replace files already in DIR\n"
    "  -j N               images examined at once (default: the machine's cores)\n"
    "  --quiet            only the lines of infected and failed images, no summary\n"
    "  --color=WHEN       auto, always or never\n"
    "  --geometry=C/H/S   geometry for images of an unusual size\n"
    "  --help, --version\n"
    "\n"
    "Exit codes: 0 nothing found, 1 at least one infection, 2 an error (an error wins).\n";

enum class Form { Lines, Json, Csv };

struct ScanOptions {
  Form form = Form::Lines;
  TriageOptions triage;
  unsigned jobs = 0;
  bool quiet = false;
  ColorWhen color = ColorWhen::Auto;
  std::vector<std::string> paths;
};

std::optional<std::string> Parse(int argc, char** argv, ScanOptions& o, bool& done) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const std::string& flag) -> std::optional<std::string> {
      if (a.rfind(flag + "=", 0) == 0) return a.substr(flag.size() + 1);
      if (a == flag && i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };
    if (a == "--help") return std::fputs(kUsage, stdout), done = true, std::nullopt;
    if (a == "--version")
      return std::printf("tsvr-scan (%s)\n", std::string(kProductLine).c_str()), done = true,
             std::nullopt;
    if (a == "--json") o.form = Form::Json;
    else if (a == "--csv") o.form = Form::Csv;
    else if (a == "--overwrite") o.triage.overwrite = true;
    else if (a == "--quiet") o.quiet = true;
    else if (a == "--") { for (++i; i < argc; ++i) o.paths.push_back(argv[i]); }
    else if (a.rfind("--cure-to", 0) == 0) {
      auto v = value("--cure-to");
      if (!v || v->empty()) return "--cure-to needs a directory";
      o.triage.cureTo = *v;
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
    } else if (a.rfind("--geometry=", 0) == 0) {
      o.triage.geometry = ParseGeometry(a.substr(11));
      if (!o.triage.geometry) return "--geometry takes C/H/S, for example 80/2/18";
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option '" + a + "'";
    } else {
      o.paths.push_back(a);
    }
  }
  if (o.paths.empty() && !done) return "no PATH given";
  return std::nullopt;
}

// Results arrive from the workers in any order and leave in the input order.
class OrderedResults {
 public:
  explicit OrderedResults(size_t n) : slots_(n) {}
  void Put(size_t i, ImageReport r) {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[i] = std::move(r);
    ++done_;
    ready_.notify_all();
  }
  // The next report in order, waiting for it; at most `waitMs` (nothing then).
  std::optional<ImageReport> Next(int waitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return slots_[next_].has_value(); });
    if (!slots_[next_]) return std::nullopt;
    return std::move(*slots_[next_++]);
  }
  size_t done() {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::optional<ImageReport>> slots_;
  size_t next_ = 0, done_ = 0;
};

struct Tally {
  size_t scanned = 0, infected = 0, originals = 0, errors = 0;
};

void Print(const ScanOptions& o, const ImageReport& r, bool color) {
  if (o.form == Form::Json) return (void)std::printf("%s\n", JsonLine(r).c_str());
  if (o.form == Form::Csv) return (void)std::printf("%s\n", CsvRow(r).c_str());
  if (o.quiet && !r.error && r.verdict != 1) return;
  const char* on = !color ? "" : r.error ? "\x1b[93m" : r.verdict == 1 ? "\x1b[91m" : "\x1b[92m";
  std::printf("%s%s%s\n", on, ScannerLine(r).c_str(), color ? "\x1b[0m" : "");
}

void Progress(size_t done, size_t total, size_t infected, double seconds, bool last) {
  std::fprintf(stderr, "\r%zu/%zu images, %.0f/s, %zu infected%s", done, total,
               seconds > 0 ? double(done) / seconds : 0.0, infected, last ? "\r\x1b[K" : "");
  std::fflush(stderr);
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
  const auto start = std::chrono::steady_clock::now();
  const Inputs inputs = CollectInputs(o.paths, o.triage.geometry);
  const size_t n = inputs.images.size();
  unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs = unsigned(std::min<size_t>(jobs, std::max<size_t>(n, 1)));
  OrderedResults results(n);
  std::atomic<size_t> nextJob{0};
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < jobs; ++w)
    workers.emplace_back([&] {
      for (size_t i; (i = nextJob++) < n;)
        results.Put(i, TriageImage(inputs.images[i].path, inputs.images[i].relative, o.triage));
    });
  const bool color = UseColor(o.color, stdout);
  const bool progress = isatty(STDERR_FILENO);
  if (o.form == Form::Csv) std::printf("%s\n", CsvHeader().c_str());
  Tally t;
  for (size_t printed = 0; printed < n;) {
    std::optional<ImageReport> r = results.Next(100);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (progress) Progress(results.done(), n, t.infected, seconds, false);
    if (!r) continue;
    ++printed, ++t.scanned;
    t.errors += r->error;
    t.infected += r->infected();
    t.originals += r->original.has_value();
    if (progress) Progress(results.done(), n, t.infected, seconds, true);
    Print(o, *r, color);
  }
  for (auto& w : workers) w.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (o.form == Form::Lines && !o.quiet)
    std::printf("\n----------- SCAN SUMMARY -----------\nImages scanned: %zu\nInfected: %zu\n"
                "Originals found: %zu\nErrors: %zu\nSkipped: %zu\nTime: %.3f s\n",
                t.scanned, t.infected, t.originals, t.errors, inputs.skipped, seconds);
  std::fflush(stdout);
  return t.errors ? 2 : t.infected ? 1 : 0;
}

}  // namespace tsvr
