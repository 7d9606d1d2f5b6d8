// SPDX-License-Identifier: MIT
// Options, the worker threads, ordered output, progress and the summary of tsvr-scan.
#include "triage/triage_main.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/exit_code.h"
#include "platform/host_console.h"
#include "run/product.h"
#include "triage/inputs/collect_inputs.h"
#include "triage/report/html_report.h"
#include "triage/inputs/image_hash.h"
#include "triage/inputs/image_source.h"
#include "triage/inputs/path_list.h"
#include "triage/report/report_file.h"
#include "triage/report/report_format.h"
#include "triage/triage_image.h"
#include "triage/cure/cure_copy.h"
#include "triage/triage_search.h"

namespace tsvr {
namespace {

constexpr const char* kUsage =
    "Usage: tsvr-scan [OPTIONS] PATH...\n"
    "\n"
    "Triage of diskette images: reads each image's boot sector, classifies it, scans it\n"
    "for boot-sector viruses and, for an infected one, searches the image for the\n"
    "original boot sector the virus moved away. Inputs are never written. PATH is an\n"
    "image file (raw, ImageDisk, TeleDisk, CopyQM or EWF, told by its first bytes), a\n"
    "block device, an archive (zip or .imz, 7z, tar, tar.gz/.bz2/.xz, or a single .gz,\n"
    ".xz or .bz2 image) whose members are each an image named ARCHIVE!MEMBER, or a\n"
    "directory searched recursively. A file found there, or a member, that is no\n"
    "diskette image gets a SKIPPED line with its reason (text, empty, unknown size).\n"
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
    "Exit codes: 0 nothing found, 1 at least one infection, 2 an error, a bad option, or\n"
    "no diskette image scanned at all (an error wins), 130 or 143 when stopped by SIGINT\n"
    "or SIGTERM.\n";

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
  int forms = 0;  // --json and --csv given
};

std::optional<std::string> Parse(int argc, char** argv, ScanOptions& o, bool& done) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    o.forms += a == "--json" || a == "--csv";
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

struct Tally {
  size_t scanned = 0, infected = 0, originals = 0, errors = 0, skipped = 0;
  size_t cured = 0, cureFailures = 0;
  std::map<std::string, size_t> skippedBy;  // by reason: "text", "empty", "unknown size"
};

// Whether text on stdout gets colours: a terminal that says it has none gets none.
bool ColorOnStdout(ColorWhen when) {
  const char* term = std::getenv("TERM");
  if (when == ColorWhen::Auto && term && std::string_view(term) == "dumb") return false;
  return UseColor(when, stdout);
}

// An image's record as it leaves: the bytes to print, and what the summary counts.
void Format(const ScanOptions& o, const ImageReport& r, bool color, std::string& out) {
  out.clear();
  if (o.infectedOnly && !r.infected()) return;
  if (o.form == Form::Json) {
    AppendJsonLine(r, out);
  } else if (o.form == Form::Csv) {
    out += CsvRow(r, o.run);
  } else {
    if (o.quiet && (r.skipped || (!r.error && r.verdict != 1))) return;
    out += !color         ? ""
           : r.skipped    ? "\x1b[90m"
           : r.error      ? "\x1b[93m"
           : r.verdict == 1 ? "\x1b[91m"
                          : "\x1b[92m";
    AppendScannerLine(r, out);
    out += color ? "\x1b[0m" : "";
  }
  out += '\n';
}

// Whether a file's name says it is likely an archive: a guess for sharing out the work
// only (an archive is read by one worker, member after member), never for what the
// file is, which its first bytes tell.
bool MayHoldMany(std::string_view path) {
  static constexpr std::string_view kSuffixes[] = {".zip", ".imz", ".7z", ".tar", ".gz", ".tgz", ".bz2", ".xz"};
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.size() - dot > 4) return false;
  std::string suffix(path.substr(dot));
  for (char& c : suffix) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view s : kSuffixes)
    if (suffix == s) return true;
  return false;
}

// The record of one diskette of an input, as it leaves.
struct Record {
  std::string out;
  bool skipped = false, error = false, infected = false, original = false;
  std::string skipReason;
  // A cure waiting for its name, which it takes in input order when printed.
  std::unique_ptr<ImageReport> report;
  PreparedCopy copy;
  std::unique_ptr<ImageReport> pageReport;  // --html: the report for the page, in order
};

// One input on its way through the run: read by the walk, examined by a worker,
// printed in input order, then reused for a later input. A file holds one diskette,
// an archive as many as it has members.
struct Slot {
  Input input;
  std::atomic<size_t> done{0};  // the input's number + 1 once it is ready to print
  std::vector<Record> records;  // the first `count` are this input's, in order
  size_t count = 0;
};

// The run: the walk hands images to the workers as it goes, and the reports leave in
// input order through a window of slots, printed by whichever worker finds the next
// one ready. Memory holds the window, not the run.
class Pipeline {
 public:
  Pipeline(const ScanOptions& o, unsigned jobs, const std::atomic<int>& stop)
      : o_(o), walk_(o.paths, o.exclude), window_(std::clamp<size_t>(size_t(jobs) * 256, 1024, 16384)),
        batch_(jobs > 1 ? 32 : 1),
        slots_(window_), stop_(stop), color_(ColorOnStdout(o.color)),
        progress_(isatty(STDERR_FILENO)), start_(std::chrono::steady_clock::now()) {
    if (!o.triage.cureTo.empty()) PrepareCures();
    if (jobs > 1) walk_.ListAhead(4);
  }

  void Work() {
    TriageOptions options = o_.triage;
    options.cureTo.clear();  // cures are named here, in input order
    for (;;) {
      // Images found in a directory go 32 at a time, the walk's lock taken once for
      // them; a named one (a drive, perhaps slow) or an archive (many diskettes) ends
      // its batch, so that the archives of a collection spread over the workers.
      size_t first, count = 0;
      {
        std::lock_guard<std::mutex> lock(walkMutex_);
        if (stop_.load(std::memory_order_relaxed) || outputLost_.load() || walkEnded_) return;
        first = walked_;
        WaitForRoom(first + batch_ - 1);
        while (count < batch_) {
          Input& input = slots_[(first + count) % window_].input;
          if (!walk_.Next(input)) {
            walkEnded_ = true;
            break;
          }
          ++count;
          if (input.named || MayHoldMany(input.path)) break;
        }
        walked_ += count;
      }
      for (size_t k = 0; k < count; ++k) {
        Examine(slots_[(first + k) % window_], first + k, options);
        PrintWhatIsReady();
      }
    }
  }

  // After the workers: what is left, then the progress line cleared.
  void Finish() {
    std::lock_guard<std::mutex> lock(printMutex_);
    PrintReady();
    if (progress_) std::fputs("\r\x1b[K", stderr);
  }
  const Tally& tally() const { return tally_; }
  // After a run whose report is not kept: the copies it named are removed.
  void WithdrawCures() { targets_.Withdraw(); }
  // The error that ended the output, or 0.
  int outputLost() const { return outputLost_.load() ? outputErrno_ : 0; }
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  // The inputs that no cure may replace, and the directory of cures, which the walk
  // does not enter: what the run writes is no input of it.
  void PrepareCures() {
    std::error_code ec;
    std::filesystem::create_directories(o_.triage.cureTo, ec);
    struct stat st {};
    if (stat(o_.triage.cureTo.c_str(), &st) == 0) walk_.Skip(st.st_dev, st.st_ino);
    InputWalk all(o_.paths, o_.exclude);
    if (stat(o_.triage.cureTo.c_str(), &st) == 0) all.Skip(st.st_dev, st.st_ino);
    all.Identify(true);
    for (Input input; all.Next(input);)
      if (all.identity().second) targets_.AddInput(all.identity().first, all.identity().second);
  }

  // Image i takes a slot once the image window_ places before it has been printed.
  void WaitForRoom(size_t i) {
    for (size_t printed; i >= (printed = printed_.load()) + window_;) {
      PrintWhatIsReady();
      ++roomWaiters_;
      if (i >= printed_.load() + window_) printed_.wait(printed);
      --roomWaiters_;
    }
  }

  void Examine(Slot& slot, size_t i, const TriageOptions& options) {
    slot.count = 0;
    TriageInput(slot.input, options, [&](ImageReport& r, MemberDiskette& d) {
      ++examined_;  // members are counted as they are read, for the progress line
      if (progress_ && printMutex_.try_lock()) Progress(), printMutex_.unlock();
      if (slot.count == slot.records.size()) slot.records.emplace_back();
      Record& record = slot.records[slot.count++];
      record.skipped = r.skipped;
      record.skipReason = r.skipReason;
      const bool cure = r.verdict == 1 && !o_.triage.cureTo.empty();
      // Replacing known boot code would leave a diskette that no longer starts its loader.
      if (cure && !r.knownBootCode.empty()) r.cureSkipped = "known boot code: " + r.knownBootCode;
      if (cure && r.knownBootCode.empty()) {
        // Made now, while the member can be read; named in input order when printed.
        record.copy = PrepareCureCopy(slot.input.path, d, slot.input.relative, o_.triage, r);
        record.report = std::make_unique<ImageReport>(std::move(r));
      } else {
        Count(record, r);
        Format(o_, r, color_, record.out);
        if (o_.page) record.pageReport = std::make_unique<ImageReport>(std::move(r));
      }
    });
    slot.done.store(i + 1);
  }

  static void Count(Record& record, const ImageReport& r) {
    record.error = r.error || !r.diskErrors.empty();
    record.infected = r.infected();
    record.original = r.original.has_value();
  }

  // Prints until the next image is not ready; when a worker that finished it could not
  // print because this one held the lock, the loop sees it after unlocking.
  void PrintWhatIsReady() {
    while (printMutex_.try_lock()) {
      PrintReady();
      printMutex_.unlock();
      const size_t next = printed_.load();
      if (slots_[next % window_].done.load() != next + 1) return;
    }
  }

  void PrintReady() {
    size_t next = printed_.load(std::memory_order_relaxed);
    const size_t from = next;
    for (;; ++next) {
      Slot& slot = slots_[next % window_];
      if (slot.done.load() != next + 1) break;
      for (size_t k = 0; k < slot.count; ++k) Print(slot.records[k]);
    }
    if (next != from) {
      printed_.store(next);
      if (roomWaiters_.load()) printed_.notify_all();
      // A reader of a slow run still sees its lines as they come.
      const double seconds = Seconds();
      if (seconds - lastFlush_ >= 0.1) std::fflush(stdout), lastFlush_ = seconds;
    }
    if (progress_) Progress();
  }

  void Print(Record& record) {
    const bool named = record.report && NameCure(record);
    if (record.pageReport) {
      o_.page->Add(*record.pageReport);
      record.pageReport.reset();
    }
    if (record.skipped) {
      ++tally_.skipped;
      ++tally_.skippedBy[record.skipReason];
    } else {
      ++tally_.scanned;
      tally_.errors += record.error;
      tally_.infected += record.infected;
      tally_.originals += record.original;
    }
    if (record.out.empty()) return;
    if (progress_ && isatty(STDOUT_FILENO)) std::fputs("\r\x1b[K", stderr);
    std::fwrite(record.out.data(), 1, record.out.size(), stdout);
    if (named) Deliver();
  }

  // The record of a copy leaves at once: a copy that no record names is removed. Into
  // -o's file it is delivered only once that file is complete (WithdrawCures).
  void Deliver() {
    if (std::fflush(stdout) != 0) {
      outputErrno_ = errno;
      targets_.Withdraw();
      outputLost_ = true;
    } else if (o_.output.empty()) {
      targets_.Delivered();
    }
  }

  // The cure takes its name now, so that the first of two images with one name in
  // input order gets it, whatever thread finished first; then the record is made.
  bool NameCure(Record& record) {
    ImageReport& r = *record.report;
    PlaceCureCopy(record.copy, targets_, o_.triage.overwrite, r);
    record.copy.Discard();
    if (!r.curedTo.empty()) ++tally_.cured;
    else ++tally_.cureFailures;
    Count(record, r);
    Format(o_, r, color_, record.out);
    if (o_.page) record.pageReport = std::move(record.report);
    record.report.reset();
    return !r.curedTo.empty();
  }

  void Progress() {
    const double seconds = Seconds();
    if (seconds - lastProgress_ < 0.1) return;
    lastProgress_ = seconds;
    std::fflush(stdout);
    const size_t done = examined_.load();
    std::fprintf(stderr, "\r%zu images, %.0f/s, %zu infected", done, double(done) / std::max(seconds, 1e-3),
                 tally_.infected);
  }

  const ScanOptions& o_;
  std::mutex walkMutex_;
  InputWalk walk_;
  size_t walked_ = 0;
  bool walkEnded_ = false;
  const size_t window_, batch_;
  std::vector<Slot> slots_;
  std::atomic<size_t> printed_{0};
  std::atomic<int> roomWaiters_{0};
  std::atomic<size_t> examined_{0};
  std::atomic<bool> outputLost_{false};  // standard output failed: nothing more can be reported
  int outputErrno_ = 0;
  const std::atomic<int>& stop_;
  std::mutex printMutex_;
  CureTargets targets_;
  Tally tally_;
  bool color_, progress_;
  std::chrono::steady_clock::time_point start_;
  double lastProgress_ = -1, lastFlush_ = 0;  // the first progress line comes at once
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

// SIGINT and SIGTERM end the run between images: those in flight are finished and
// printed, their copies named or removed, and the summary printed. A second one ends
// the program at once, for a drive that does not answer.
std::atomic<int> stopSignal{0};

void OnStopSignal(int signal) {
  if (stopSignal.exchange(signal) != 0) {
    DiscardPreparedCopies();
    ::signal(signal, SIG_DFL);
    raise(signal);
  }
}

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A reader that went away is seen as a failed write (EPIPE), so that the copies whose
  // records it will never read are removed; a handler, unlike SIG_IGN, is not inherited
  // by the programs the run starts.
  action.sa_handler = [](int) {};
  sigaction(SIGPIPE, &action, nullptr);
}

// Options that contradict each other.
std::optional<std::string> Contradiction(const ScanOptions& o) {
  if (o.forms > 1) return "--json and --csv cannot be given together";
  if (o.triage.overwrite && o.triage.cureTo.empty()) return "--overwrite needs --cure-to DIR";
  return std::nullopt;
}

// Whether `file` exists and is one of the images the run would read, named or found:
// the walk is gone through once beforehand, with a stat of each image, only then.
bool IsAnInput(const ScanOptions& o, const std::string& file) {
  struct stat target {};
  if (stat(file.c_str(), &target) != 0) return false;
  InputWalk all(o.paths, o.exclude);
  all.Identify(true);
  for (Input input; all.Next(input);)
    if (all.identity() == std::pair{target.st_dev, target.st_ino}) return true;
  return false;
}

}  // namespace

int TriageMain(int argc, char** argv) {
  ScanOptions o;
  bool done = false;
  if (auto error = Parse(argc, argv, o, done)) {
    std::fprintf(stderr, "tsvr-scan: %s (see tsvr-scan --help)\n", error->c_str());
    return kTriageError;
  }
  if (done) return kTriageNothingFound;
  if (auto error = Contradiction(o)) {
    std::fprintf(stderr, "tsvr-scan: %s (see tsvr-scan --help)\n", error->c_str());
    return kTriageError;
  }
  for (const std::string& list : o.pathLists)
    if (std::string e = ReadPathList(list, o.nulSeparated, o.paths); !e.empty())
      return std::fprintf(stderr, "tsvr-scan: %s\n", e.c_str()), kTriageError;
  ReportFile report;
  if (!o.output.empty())
    if (std::string e = report.Open(o.output, o.paths); !e.empty())
      return std::fprintf(stderr, "tsvr-scan: %s\n", e.c_str()), kTriageError;
  // One record of the run for the JSON, the CSV and the page.
  const unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  o.run = DescribeRun(argc, argv, o);
  o.run.jobs = jobs;
  std::unique_ptr<HtmlReport> page;
  if (!o.html.empty()) {
    std::string error;
    if (IsAnInput(o, o.html)) error = o.html + " is one of the inputs; it is never written";
    else page = HtmlReport::Create(o.html, {}, o.run, error);
    if (!page) return std::fprintf(stderr, "tsvr-scan: %s\n", error.c_str()), kTriageError;
    o.page = page.get();
    o.triage.detail = true;
  }
  // After the report files, whose own handlers then give way to the run's: a stopped
  // run ends on whole lines and its unfinished report files are removed on the way out.
  CatchStopSignals();
  // Into a pipe or a file the records go in large writes; a terminal sees each line.
  static char buffer[1 << 18];
  if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  if (o.form == Form::Csv) std::printf("%s\n", CsvHeader().c_str());
  if (o.form == Form::Json) std::printf("%s\n", RunJsonLine(o.run).c_str());
  Pipeline printer(o, jobs, stopSignal);
  // The main thread is one of the workers.
  std::vector<std::thread> workers;
  for (unsigned w = 1; w < jobs; ++w) workers.emplace_back([&] { printer.Work(); });
  printer.Work();
  for (auto& w : workers) w.join();
  printer.Finish();
  if (const int error = printer.outputLost()) {
    // A reader gone ends the program as the write would have, now that nothing of this
    // run's is left unnamed; a full disk is an error.
    if (error == EPIPE) ::signal(SIGPIPE, SIG_DFL), raise(SIGPIPE);
    return std::fprintf(stderr, "tsvr-scan: the report cannot be written: %s\n", std::strerror(error)),
           kTriageError;
  }
  const Tally& t = printer.tally();
  const double seconds = printer.Seconds();
  if (o.form == Form::Lines && !o.quiet && !o.noSummary) {
    std::printf("\n----------- SCAN SUMMARY -----------\nImages scanned: %zu\nInfected: %zu\n"
                "Originals found: %zu\nErrors: %zu\nSkipped: %zu\n",
                t.scanned, t.infected, t.originals, t.errors, t.skipped);
    for (const auto& [reason, count] : t.skippedBy) std::printf("  %s: %zu\n", reason.c_str(), count);
    std::printf("Time: %.3f s\n", seconds);
  }
  if (!o.triage.cureTo.empty() && o.form == Form::Lines && !o.quiet && !o.noSummary)
    std::printf("Cured: %zu\nCures failed: %zu\n", t.cured, t.cureFailures);
  std::fflush(stdout);
  if (const int signal = stopSignal.load()) {
    if (!o.output.empty()) printer.WithdrawCures();  // their records go with the report
    std::fprintf(stderr, "tsvr-scan: stopped by signal %d; later images were not scanned\n",
                 signal);
    return 128 + signal;
  }
  if (page)
    if (std::string error = page->Finish(seconds); !error.empty()) {
      if (!o.output.empty()) printer.WithdrawCures();  // -o's report is not kept either
      return std::fprintf(stderr, "tsvr-scan: %s\n", error.c_str()), kTriageError;
    }
  if (std::string e = report.Commit(); !e.empty())
    return printer.WithdrawCures(), std::fprintf(stderr, "tsvr-scan: %s\n", e.c_str()), kTriageError;
  // A run that read no diskette at all has told nothing of any: a wrong path, a box of
  // text files, an archive of documents.
  if (t.scanned == 0) {
    std::fprintf(stderr, "tsvr-scan: no diskette image was scanned\n");
    return kTriageError;
  }
  return t.errors ? kTriageError : t.infected ? kTriageInfection : kTriageNothingFound;
}

}  // namespace tsvr
