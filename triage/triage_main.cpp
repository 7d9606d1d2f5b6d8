// SPDX-License-Identifier: MIT
// Options, the worker threads, ordered output, progress and the summary of tsvr-scan.
#include "triage/triage_main.h"

#include <sched.h>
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

#include "platform/command_options.h"
#include "platform/exit_code.h"
#include "platform/host_console.h"
#include "run/product.h"
#include "triage/inputs/collect_inputs.h"
#include "triage/report/html_report.h"
#include "triage/report/premis.h"
#include "triage/inputs/image_hash.h"
#include "triage/inputs/image_source.h"
#include "triage/inputs/path_list.h"
#include "triage/report/report_file.h"
#include "triage/report/report_format.h"
#include "triage/triage_image.h"
#include "triage/cure/cure_copy.h"
#include "triage/cure/extract_sectors.h"
#include "triage/harddisk/hard_disk_report.h"
#include "triage/rules/rule_set.h"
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
    ".xz or .bz2 image) whose members are each an image named ARCHIVE!MEMBER, a\n"
    "directory searched recursively, or - for standard input (an image or an archive).\n"
    "A file found in a directory, or a member, that is no diskette image gets a SKIPPED\n"
    "line with its reason (text, empty, unknown size).\n"
    "A hard disk (a raw image whose sector 0 holds a partition table, VHD, VMDK, qcow2\n"
    "or EWF) gets a line for the disk and one for each partition, PATH#p1, PATH#p5...\n"
    "A virus's signature is FOUND and infected; heuristic flags alone on code that is\n"
    "not known are FOUND and suspicious.\n"
    "\n"
    "  --json             one JSON object per line per image, then a summary record\n"
    "  --csv              a CSV table with a header line\n"
    "  --html FILE        also write a self-contained HTML page of the run to FILE\n"
    "  --cure-to DIR      write a disinfected copy of each infected image into DIR\n"
    "  --cure-suspicious  with --cure-to, cure suspicious images too\n"
    "  --rules FILE       also match the YARA rules of FILE (source or compiled) over\n"
    "                     every sector judged (may be given again)\n"
    "  --extract DIR      write the sectors judged of each image as files below DIR\n"
    "  --premis FILE      also write a PREMIS 3 document of the run's virus checks to FILE\n"
    "  --overwrite        let --cure-to and --extract replace files in DIR, and --html,\n"
    "                     --premis and --output a file that is no earlier report of tsvr-scan\n"
    "  --hash=LIST        digests of each whole image file: sha256, md5, sha1 (comma-separated)\n"
    "  --strict           judge known boot code by the heuristics, as tsvr does\n"
    "  -j N               images examined at once (default: the CPUs it may run on)\n"
    "  --quiet            only the lines of infected, suspicious and failed images, no summary\n"
    "  -i, --infected     only the lines (or records) of infected and suspicious images\n"
    "                     (with --json or --csv, also those of failed images)\n"
    "  -o, --suppress-ok-results\n"
    "                     no lines (or records) of clean images\n"
    "  --no-summary       no summary lines at the end\n"
    "  -l FILE, --log=FILE\n"
    "                     also append the text report to FILE\n"
    "  --output=FILE      write the report to FILE instead, whole or not at all\n"
    "  -f FILE, --files-from=FILE\n"
    "                     also examine the paths listed in FILE (- is standard input)\n"
    "  -0, --null         the lists of -f are separated by NUL bytes, not lines\n"
    "  --exclude=GLOB     pass over the paths matching GLOB (may be given again)\n"
    "  --color=WHEN       auto, always or never\n"
    "  --geometry=C/H/S   geometry for images of an unusual size\n"
    "  -h, --help         print this help and exit\n"
    "  -V, --version      print the version and exit\n"
    "\n"
    "Options go anywhere, short ones may be bundled, long ones shortened while they\n"
    "stay unambiguous; a value follows its option or its = sign. Error lines always go\n"
    "to standard error as well.\n"
    "\n"
    "Exit codes: 0 nothing found, 1 at least one infected or suspicious image (also when\n"
    "there were errors), 2 errors without a finding, a bad option, or no diskette image\n"
    "scanned at all, 130 or 143 when stopped by SIGINT or SIGTERM.\n";

enum class Form { Lines, Json, Csv };

struct ScanOptions {
  Form form = Form::Lines;
  TriageOptions triage;
  unsigned jobs = 0;
  bool quiet = false;
  bool infectedOnly = false, suppressOk = false, noSummary = false;
  std::string output;                   // --output: the report file
  std::string log;                      // -l: the log the text report is appended to
  std::vector<std::string> pathLists;   // -f: files listing paths
  bool nulSeparated = false;            // -0
  PathFilter exclude;
  ColorWhen color = ColorWhen::Auto;
  std::vector<std::string> paths;
  std::string html;  // --html: the page's file
  HtmlReport* page = nullptr;
  std::vector<std::string> rules;  // --rules: the files, in order
  std::string premisFile;          // --premis
  PremisReport* premis = nullptr;
  LogFile* logFile = nullptr;
  bool stderrIsStdout = false;  // both reach the same file, pipe or terminal
  RunInfo run;  // what the run record says
  int forms = 0;  // --json and --csv given
};

enum : int {
  kJson = 256, kCsv, kHtml, kHash, kStrict, kCureTo, kCureSuspicious, kOverwrite, kQuiet,
  kNoSummary, kOutput, kExclude, kColor, kGeometry, kRules, kExtract, kPremis
};

constexpr OptionSpec kOptions[] = {
    {kJson, "json", 0, false},
    {kCsv, "csv", 0, false},
    {kHtml, "html", 0, true, "a file"},
    {kHash, "hash", 0, true, "sha256, md5 or sha1, comma-separated"},
    {kStrict, "strict", 0, false},
    {kCureTo, "cure-to", 0, true, "a directory"},
    {kCureSuspicious, "cure-suspicious", 0, false},
    {kRules, "rules", 0, true, "a file of YARA rules"},
    {kExtract, "extract", 0, true, "a directory"},
    {kPremis, "premis", 0, true, "a file"},
    {kOverwrite, "overwrite", 0, false},
    {'j', nullptr, 'j', true, "a number from 1 to 1024"},
    {kQuiet, "quiet", 0, false},
    {'i', "infected", 'i', false},
    {'o', "suppress-ok-results", 'o', false},
    {kNoSummary, "no-summary", 0, false},
    {'l', "log", 'l', true, "a file"},
    {kOutput, "output", 0, true, "a file name"},
    {'f', "files-from", 'f', true, "a file listing paths (- for standard input)"},
    {'0', "null", '0', false},
    {kExclude, "exclude", 0, true, "a pattern"},
    {kColor, "color", 0, true, "auto, always or never"},
    {kGeometry, "geometry", 0, true, "C/H/S, for example 80/2/18"},
    {'h', "help", 'h', false},
    {'V', "version", 'V', false},
};

// An option with a value, into the options; an error text when the value is bad.
std::optional<std::string> ApplyValue(int id, const std::string& v, ScanOptions& o) {
  if (v.empty()) {
    for (const OptionSpec& spec : kOptions)
      if (spec.id == id)
        return (spec.longName ? "--" + std::string(spec.longName) : "-" + std::string(1, spec.shortName)) +
               " needs " + spec.needs;
  }
  switch (id) {
    case kHtml: o.html = v; break;
    case kCureTo: o.triage.cureTo = v; break;
    case kRules: o.rules.push_back(v); break;
    case kExtract: o.triage.extractTo = v; break;
    case kPremis: o.premisFile = v; break;
    case kOutput: o.output = v; break;
    case 'l': o.log = v; break;
    case 'f': o.pathLists.push_back(v); break;
    case kExclude: o.exclude.Add(v); break;
    case 'j': {
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (*end || n < 1 || n > 1024) return "-j takes a number from 1 to 1024";
      o.jobs = unsigned(n);
      break;
    }
    case kColor:
      if (v == "auto") o.color = ColorWhen::Auto;
      else if (v == "always") o.color = ColorWhen::Always;
      else if (v == "never") o.color = ColorWhen::Never;
      else return "--color takes auto, always or never";
      break;
    case kHash: {
      auto names = ParseHashNames(v);
      if (!names) return "--hash takes sha256, md5 and sha1, comma-separated, each once";
      o.triage.hashes = *names;
      break;
    }
    case kGeometry:
      o.triage.geometry = ParseGeometry(v);
      if (!o.triage.geometry) return "--geometry takes C/H/S, for example 80/2/18";
      break;
  }
  return std::nullopt;
}

// Scripts written for the -o FILE of earlier versions: -o now hides OK lines, as
// clamscan's does, and the word after it is an input. A word that names nothing, or an
// earlier report, was meant as the report's file: say so rather than scan it.
std::optional<std::string> OldReportOption(const std::vector<std::string>& args) {
  for (size_t i = 0; i + 1 < args.size() && args[i] != "--"; ++i) {
    if (args[i] != "-o" || args[i + 1].empty() || args[i + 1][0] == '-') continue;
    const std::string& next = args[i + 1];
    struct stat st {};
    const bool exists = stat(next.c_str(), &st) == 0;
    if (exists && !(S_ISREG(st.st_mode) && IsEarlierReport(next))) continue;
    return "-o hides the lines of clean images now, as clamscan's -o does, and takes no file; " +
           next + (exists ? " is an earlier report" : " does not exist") +
           ": write the report with --output=" + next + " (whole) or -l " + next + " (appended)";
  }
  return std::nullopt;
}

std::optional<std::string> Parse(int argc, char** argv, ScanOptions& o, bool& done) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedOptions parsed = ParseOptions(args, kOptions);
  if (!parsed.error.empty()) return parsed.error;
  for (const ParsedOption& p : parsed.items) {
    switch (p.id) {
      case kOperand: o.paths.push_back(p.value); break;
      case 'h':
        std::fputs(kUsage, stdout);
        done = true;
        return std::nullopt;
      case 'V':
        std::printf("tsvr-scan (%s)\n", std::string(kProductLine).c_str());
        done = true;
        return std::nullopt;
      case kJson: o.form = Form::Json, ++o.forms; break;
      case kCsv: o.form = Form::Csv, ++o.forms; break;
      case kStrict: o.triage.strict = true; break;
      case kCureSuspicious: o.triage.cureSuspicious = true; break;
      case kOverwrite: o.triage.overwrite = true; break;
      case kQuiet: o.quiet = true; break;
      case 'i': o.infectedOnly = true; break;
      case 'o': o.suppressOk = true; break;
      case kNoSummary: o.noSummary = true; break;
      case '0': o.nulSeparated = true; break;
      default:
        if (auto error = ApplyValue(p.id, p.value, o)) return error;
    }
  }
  if (o.suppressOk)
    if (auto error = OldReportOption(args)) return error;
  if (o.paths.empty() && o.pathLists.empty()) return "no PATH given";
  return std::nullopt;
}

// Whether text on stdout gets colours: a terminal that says it has none gets none.
bool ColorOnStdout(ColorWhen when) {
  const char* term = std::getenv("TERM");
  if (when == ColorWhen::Auto && term && std::string_view(term) == "dumb") return false;
  return UseColor(when, stdout);
}

// Whether an image's scanner line is shown (on standard output in the lines form, and
// in the log): FOUND lines always, ERROR lines but with -i, the others as the filters say.
// The record of a hard disk's cured copy is always shown: no copy goes unnamed.
bool LineShown(const ScanOptions& o, const ImageReport& r) {
  if (r.found() || (r.hardDiskCopy && !r.curedTo.empty())) return true;
  if (r.error) return !o.infectedOnly;
  if (r.skipped) return !o.quiet && !o.infectedOnly;
  return !o.quiet && !o.infectedOnly && !o.suppressOk;
}

// Whether its JSON record or CSV row is: those of failed images stay under -i.
bool RecordShown(const ScanOptions& o, const ImageReport& r) {
  if (r.found() || r.error || (r.hardDiskCopy && !r.curedTo.empty())) return true;
  if (r.skipped) return !o.infectedOnly;
  return !o.infectedOnly && !o.suppressOk;
}

const char* LineColor(const ImageReport& r) {
  if (r.skipped) return "\x1b[90m";
  if (r.error) return "\x1b[93m";
  if (r.found()) return r.suspicious ? "\x1b[95m" : "\x1b[91m";
  return "\x1b[92m";
}

// The record of one diskette of an input, as it leaves.
struct Record {
  std::string out;   // for standard output
  std::string line;  // the scanner line and its end, for standard error and the log
  bool toStderr = false, toLog = false;
  bool skipped = false, failed = false, infected = false, suspicious = false, original = false;
  std::string skipReason;
  // A cure, or sectors to extract, waiting for their names, which they take in input
  // order when printed.
  std::unique_ptr<ImageReport> report;
  bool cure = false;
  PreparedCopy copy;
  bool awaitsDiskCopy = false;  // a partition's record, told how its disk's copy went
  std::vector<PreparedCopy> extracts;
  std::unique_ptr<ImageReport> pageReport;  // --html, --premis: the report for them, in order
};

// An image's record as it leaves: the bytes for each place it goes. A failed image's
// line always reaches standard error, unless standard output already took it there.
void Format(const ScanOptions& o, const ImageReport& r, bool color, Record& record) {
  record.out.clear();
  record.line.clear();
  const bool lines = o.form == Form::Lines;
  const bool shown = LineShown(o, r);
  const bool onStdout = lines && shown;
  record.toStderr = r.failed() && !(onStdout && o.stderrIsStdout);
  record.toLog = o.logFile && shown;
  if (onStdout || record.toStderr || record.toLog) {
    AppendScannerLine(r, record.line);
    record.line += '\n';
  }
  if (onStdout) {
    if (color) record.out = LineColor(r);
    record.out += color ? record.line.substr(0, record.line.size() - 1) + "\x1b[0m\n" : record.line;
  } else if (!lines && RecordShown(o, r)) {
    if (o.form == Form::Json) AppendJsonLine(r, record.out);
    else record.out = CsvRow(r, o.run);
    record.out += '\n';
  }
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
      : o_(o), jobs_(jobs), walk_(o.paths, o.exclude), window_(std::clamp<size_t>(size_t(jobs) * 256, 1024, 16384)),
        batch_(jobs > 1 ? 32 : 1),
        slots_(window_), stop_(stop), color_(ColorOnStdout(o.color)),
        progress_(isatty(STDERR_FILENO)), start_(std::chrono::steady_clock::now()) {
    if (!o.triage.cureTo.empty() || !o.triage.extractTo.empty()) PrepareCures();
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
        // Workers start as the walk finds work for them: one image named alone costs
        // no threads, a box gets all of them within its first batches.
        if (!walkEnded_ && !walk_.Ended() && started_ < jobs_) {
          workers_.emplace_back([this] { Work(); });
          ++started_;
        }
      }
      for (size_t k = 0; k < count; ++k) {
        Examine(slots_[(first + k) % window_], first + k, options);
        PrintWhatIsReady();
      }
    }
  }

  // Once the calling thread's Work has returned: the other workers' end. No worker
  // starts another after the walk ended or the run stopped, which that return saw.
  void JoinWorkers() {
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(walkMutex_);
      workers.swap(workers_);
    }
    for (std::thread& w : workers) w.join();
  }

  // After the workers: what is left, then the progress line cleared.
  void Finish() {
    std::lock_guard<std::mutex> lock(printMutex_);
    PrintReady();
    if (progress_) std::fputs("\r\x1b[K", stderr);
  }
  const RunSummary& tally() const { return tally_; }
  // After a run whose report is not kept: the copies it named are removed.
  void WithdrawCures() { targets_.Withdraw(); }
  // The error that ended the output, or 0.
  int outputLost() const { return outputLost_.load() ? outputErrno_ : 0; }
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  // The inputs that no cure or extracted sector may replace, and the directories they go
  // to, which the walk does not enter: what the run writes is no input of it.
  void PrepareCures() {
    InputWalk all(o_.paths, o_.exclude);
    for (const std::string* dir : {&o_.triage.cureTo, &o_.triage.extractTo}) {
      if (dir->empty()) continue;
      std::error_code ec;
      std::filesystem::create_directories(*dir, ec);
      struct stat st {};
      if (stat(dir->c_str(), &st) != 0) continue;
      walk_.Skip(st.st_dev, st.st_ino);
      all.Skip(st.st_dev, st.st_ino);
    }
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
    bool diskCopy = false;  // the copy of the hard disk whose records these are is being made
    TriageInput(slot.input, options, [&](ImageReport& r, MemberDiskette& d) {
      ++examined_;  // members are counted as they are read, for the progress line
      if (progress_ && printMutex_.try_lock()) Progress(), printMutex_.unlock();
      if (slot.count == slot.records.size()) slot.records.emplace_back();
      Record& record = slot.records[slot.count++];
      record.skipped = r.skipped;
      record.skipReason = r.skipReason;
      const bool found = r.found() && !o_.triage.cureTo.empty();
      if (r.hardDisk && r.partition == 0) diskCopy = CuresHardDisk(r);
      if (found) r.cureSkipped = r.hardDisk ? HardDiskCureSkipped(r, diskCopy) : CureSkippedBecause(r, o_.triage);
      // A hard disk gets one copy, made with its own record; the records of its findings
      // are told how it went when it takes its name.
      r.hardDiskCopy = r.hardDisk && r.partition == 0 && diskCopy;
      record.cure = r.hardDisk ? r.hardDiskCopy : found && r.cureSkipped.empty();
      record.awaitsDiskCopy = r.hardDisk && !r.hardDiskCopy && diskCopy && found && r.cureSkipped.empty();
      // Made now, while the member can be read; named in input order when printed.
      if (record.cure)
        record.copy = r.hardDisk ? PrepareHardDiskCopy(slot.input.path, d, slot.input.relative, o_.triage, r)
                                 : PrepareCureCopy(slot.input.path, d, slot.input.relative, o_.triage, r);
      if (!o_.triage.extractTo.empty())
        record.extracts = PrepareExtracts(slot.input.path, d, slot.input.relative, o_.triage.extractTo, r);
      if (record.cure || record.awaitsDiskCopy || !record.extracts.empty()) {
        record.report = std::make_unique<ImageReport>(std::move(r));
      } else {
        Done(record, r);
        if (o_.page || o_.premis) record.pageReport = std::make_unique<ImageReport>(std::move(r));
      }
    });
    slot.done.store(i + 1);
  }

  // The record's bytes, once nothing of the image is left to do.
  void Done(Record& record, ImageReport& r) {
    // Sectors that could not be extracted make an error of an image with no finding,
    // as an image that cannot be hashed does.
    if (!r.extractError.empty() && !r.found() && !r.error) {
      r.error = true;
      r.errorReason = "not extracted: " + r.extractError;
    }
    Count(record, r);
    Format(o_, r, color_, record);
    // The page draws the sectors judged only when a rule matched outside sector 0.
    if (!o_.page) r.judged.clear();
  }

  // Whether the disk whose own record is `r` gets a cured copy: one of its records is
  // found, and the cure planned changes a sector.
  bool CuresHardDisk(const ImageReport& r) const {
    const HardDiskReport& d = *r.hardDisk;
    return !o_.triage.cureTo.empty() && d.verdict != HardDiskVerdict::Clean && d.cure && d.cure->changes();
  }

  // Why the sector of a hard disk's record found infected is not cured: what the plan
  // left of it, or "" when the disk's copy cures it.
  static std::string HardDiskCureSkipped(const ImageReport& r, bool diskCopy) {
    const HardDiskReport& d = *r.hardDisk;
    uint64_t lba = 0;
    for (const PartitionReport& p : d.partitions)
      if (p.number == r.partition) lba = p.firstLba;
    if (d.cure)
      for (const LeftSector& left : d.cure->left)
        if (left.lba == lba) return left.why;
    if (!diskCopy) return d.cure && !d.cure->left.empty() ? d.cure->left.front().why : "nothing of it can be cured";
    return "";
  }

  static void Count(Record& record, const ImageReport& r) {
    record.failed = r.failed();
    record.infected = r.infected();
    record.suspicious = r.found() && r.suspicious;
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
      if (o_.page) o_.page->Add(*record.pageReport);
      if (o_.premis) o_.premis->Add(*record.pageReport);
      record.pageReport.reset();
    }
    if (record.skipped) {
      ++tally_.skipped;
      ++tally_.skippedBy[record.skipReason];
    } else {
      ++tally_.scanned;
      tally_.errors += record.failed;
      tally_.errorsOnFindings += record.failed && (record.infected || record.suspicious);
      tally_.infected += record.infected;
      tally_.suspicious += record.suspicious;
      tally_.originals += record.original;
    }
    const bool terminal = progress_ && isatty(STDOUT_FILENO);
    if (!record.out.empty()) {
      if (terminal) std::fputs("\r\x1b[K", stderr);
      std::fwrite(record.out.data(), 1, record.out.size(), stdout);
    }
    if (record.toStderr) {
      // Where both reach one place, the lines keep their order there.
      if (o_.stderrIsStdout) std::fflush(stdout);
      if (progress_) std::fputs("\r\x1b[K", stderr);
      std::fwrite(record.line.data(), 1, record.line.size(), stderr);
    }
    if (record.toLog) o_.logFile->Write(record.line);
    if (named) Deliver();
  }

  // The record of a copy leaves at once: a copy that no record names is removed. Into
  // --output's file it is delivered only once that file is complete (WithdrawCures).
  void Deliver() {
    if (std::fflush(stdout) != 0) {
      outputErrno_ = errno;
      targets_.Withdraw();
      outputLost_ = true;
    } else if (o_.output.empty()) {
      targets_.Delivered();
    }
  }

  // The cure and the extracted sectors take their names now, so that the first of two
  // images with one name in input order gets them, whatever thread finished first; then
  // the record is made. True when a file was named.
  bool NameCure(Record& record) {
    ImageReport& r = *record.report;
    if (record.awaitsDiskCopy) {
      // A finding on a hard disk: the copy of its disk, named just before, cured it.
      r.curedTo = diskCopy_.curedTo;
      r.cureError = diskCopy_.cureError;
      r.curedHashes = diskCopy_.curedHashes;
    } else if (record.cure) {
      PlaceCureCopy(record.copy, targets_, o_.triage.overwrite, r);
      record.copy.Discard();
      HashCuredCopy(o_.triage, r);
      if (!r.curedTo.empty()) ++tally_.cured;
      else ++tally_.cureFailures;
      if (r.hardDiskCopy) diskCopy_ = {r.curedTo, r.cureError, r.curedHashes};
    }
    PlaceExtracts(record.extracts, targets_, o_.triage.overwrite, r);
    Done(record, r);
    const bool named = (!r.curedTo.empty() && !record.awaitsDiskCopy) || !r.extracted.empty();
    if (o_.page || o_.premis) record.pageReport = std::move(record.report);
    record.report.reset();
    return named;
  }

  void Progress() {
    const double seconds = Seconds();
    if (seconds - lastProgress_ < 0.1) return;
    lastProgress_ = seconds;
    std::fflush(stdout);
    const size_t done = examined_.load();
    std::fprintf(stderr, "\r%zu images, %.0f/s, %zu infected, %zu suspicious", done,
                 double(done) / std::max(seconds, 1e-3), tally_.infected, tally_.suspicious);
  }

  const ScanOptions& o_;
  const unsigned jobs_;
  std::mutex walkMutex_;
  std::vector<std::thread> workers_;  // started by Work, under walkMutex_
  unsigned started_ = 1;              // the thread that runs the pipeline is one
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
  struct DiskCopy {
    std::string curedTo, cureError;
    std::vector<std::pair<std::string, std::string>> curedHashes;
  } diskCopy_;  // how the last hard disk's copy went, for the records of its findings
  RunSummary tally_;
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

RunInfo DescribeRun(int argc, char** argv, const ScanOptions& o, unsigned workers) {
  RunInfo run;
  run.version = Version();
  run.startedAt = NowUtc();
  run.arguments.assign(argv + 1, argv + argc);
  run.form = o.form == Form::Json ? "json" : o.form == Form::Csv ? "csv" : "lines";
  run.strict = o.triage.strict;
  run.hashes = o.triage.hashes;
  run.cureTo = o.triage.cureTo;
  run.cureSuspicious = o.triage.cureSuspicious;
  run.overwrite = o.triage.overwrite;
  run.jobs = workers;
  run.rulesGiven = o.rules;
  run.extractTo = o.triage.extractTo;
  run.premis = o.premisFile;
  if (const auto& g = o.triage.geometry)
    run.geometry = std::to_string(g->cylinders) + "/" + std::to_string(g->heads) + "/" +
                   std::to_string(g->sectorsPerTrack);
  return run;
}

// Without -j, one worker for each CPU the process may run on (taskset, a container's
// cpuset), not each CPU the machine has.
unsigned DefaultJobs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return std::min(1024u, unsigned(CPU_COUNT(&set)));
  return std::clamp(std::thread::hardware_concurrency(), 1u, 1024u);
}

// SIGINT and SIGTERM end the run between images: those in flight are finished and
// printed, their copies named or removed, and the summary printed. A second one ends
// the program at once, for a drive that does not answer.
std::atomic<int> stopSignal{0};

void OnStopSignal(int signal) {
  if (stopSignal.exchange(signal) != 0) {
    DiscardPreparedCopies();
    RemovePendingReports();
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

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Options that contradict each other.
std::optional<std::string> Contradiction(const ScanOptions& o) {
  if (o.forms > 1) return "--json and --csv cannot be given together";
  if (o.triage.overwrite && o.triage.cureTo.empty() && o.triage.extractTo.empty() && o.html.empty() &&
      o.output.empty() && o.premisFile.empty())
    return "--overwrite needs --cure-to DIR, --extract DIR, --html FILE, --premis FILE or --output FILE";
  if (o.triage.cureSuspicious && o.triage.cureTo.empty()) return "--cure-suspicious needs --cure-to DIR";
  const std::pair<const char*, const std::string*> files[] = {
      {"--html", &o.html}, {"--output", &o.output}, {"-l", &o.log}, {"--premis", &o.premisFile}};
  for (size_t i = 0; i < std::size(files); ++i)
    for (size_t k = i + 1; k < std::size(files); ++k)
      if (!files[i].second->empty() && !files[k].second->empty() && SameFile(*files[i].second, *files[k].second))
        return std::string(files[i].first) + " and " + files[k].first + " name the same file";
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

// Whether standard error reaches the same file, pipe or terminal as standard output
// (2>&1, or both on one terminal): a failed image's line is then written once.
bool StderrIsStdout() {
  struct stat out {}, err {};
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino && out.st_rdev == err.st_rdev;
}

int Refuse(const std::string& error, bool usage = false) {
  std::fprintf(stderr, "tsvr-scan: %s%s\n", error.c_str(), usage ? " (see tsvr-scan --help)" : "");
  return kTriageError;
}

// What the run ends with: an infection or a suspicious image is 1 whatever else went
// wrong, as clamscan gives 1 for an infection among errors; errors alone are 2.
int ExitCodeOf(const RunSummary& t) {
  if (t.infected || t.suspicious) return kTriageInfection;
  return t.errors || t.scanned == 0 ? kTriageError : kTriageNothingFound;
}

}  // namespace

int TriageMain(int argc, char** argv) {
  ScanOptions o;
  bool done = false;
  if (auto error = Parse(argc, argv, o, done)) return Refuse(*error, true);
  if (done) return kTriageNothingFound;
  if (auto error = Contradiction(o)) return Refuse(*error, true);
  // Rules that do not compile are found before anything is read or written.
  std::unique_ptr<RuleSet> rules;
  if (!o.rules.empty()) {
    std::string error;
    std::vector<std::string> warnings;
    rules = RuleSet::Load(o.rules, error, warnings);
    for (const std::string& w : warnings) std::fprintf(stderr, "tsvr-scan: %s\n", w.c_str());
    if (!rules) return Refuse(error);
    o.triage.rules = rules.get();
  }
  // Standard input is read once: as the list of paths or as an image, never both.
  const auto lists = std::count(o.pathLists.begin(), o.pathLists.end(), "-");
  if (lists > 1) return Refuse("-f - is given twice: standard input can be read once", true);
  if (lists && std::count(o.paths.begin(), o.paths.end(), "-"))
    return Refuse("standard input is the list of paths (-f -): it cannot be an image (-) as well", true);
  for (const std::string& list : o.pathLists)
    if (std::string e = ReadPathList(list, o.nulSeparated, o.paths); !e.empty()) return Refuse(e);
  if (lists && std::count(o.paths.begin(), o.paths.end(), "-"))
    return Refuse("the list read from standard input names - (standard input), which it is itself");
  ReportFile report;
  if (!o.output.empty())
    if (std::string e = report.Open(o.output, o.paths, o.triage.overwrite); !e.empty()) return Refuse(e);
  LogFile log;
  if (!o.log.empty()) {
    if (std::string e = log.Open(o.log, o.paths); !e.empty()) return Refuse(e);
    o.logFile = &log;
  }
  o.stderrIsStdout = StderrIsStdout();
  // The lines show neither the file's size and time nor the boot sector's digest.
  o.triage.facts = o.form != Form::Lines || !o.premisFile.empty();
  // One record of the run for the JSON, the CSV and the page.
  const unsigned jobs = o.jobs ? o.jobs : DefaultJobs();
  o.run = DescribeRun(argc, argv, o, jobs);
  if (rules) {
    o.run.ruleFiles = rules->files();
    o.run.rulesSha256 = rules->Digest();
    o.run.ruleCount = rules->ruleCount();
  }
  std::unique_ptr<HtmlReport> page;
  if (!o.html.empty()) {
    std::string error;
    if (IsAnInput(o, o.html)) error = o.html + " is one of the inputs; it is never written";
    else page = HtmlReport::Create(o.html, {}, o.run, o.triage.overwrite, error);
    if (!page) return Refuse(error);
    o.page = page.get();
    o.triage.detail = true;
  }
  std::unique_ptr<PremisReport> premis;
  if (!o.premisFile.empty()) {
    std::string error;
    if (IsAnInput(o, o.premisFile)) error = o.premisFile + " is one of the inputs; it is never written";
    else premis = PremisReport::Create(o.premisFile, o.run, o.triage.overwrite, error);
    if (!premis) return Refuse(error);
    o.premis = premis.get();
  }
  // The sectors judged stay in the report for their files, and for the page's hex views
  // of the sectors rules matched in.
  o.triage.keepSectors = !o.triage.extractTo.empty() || (page && rules);
  // After the report files, whose own handlers then give way to the run's: a stopped
  // run ends on whole lines and its unfinished report files are removed on the way out.
  CatchStopSignals();
  // Into a pipe or a file the records go in large writes; a terminal sees each line.
  static char buffer[1 << 18];
  if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  if (o.form == Form::Csv) std::printf("%s\n", CsvHeader().c_str());
  if (o.form == Form::Json) std::printf("%s\n", RunJsonLine(o.run).c_str());
  Pipeline printer(o, jobs, stopSignal);
  // The main thread is one of the workers; the others start as work is found.
  printer.Work();
  printer.JoinWorkers();
  printer.Finish();
  if (const int error = printer.outputLost()) {
    // A reader gone ends the program as the write would have, now that nothing of this
    // run's is left unnamed; a full disk is an error.
    if (error == EPIPE) ::signal(SIGPIPE, SIG_DFL), raise(SIGPIPE);
    return Refuse(std::string("the report cannot be written: ") + std::strerror(error));
  }
  RunSummary t = printer.tally();
  t.seconds = printer.Seconds();
  t.cures = !o.triage.cureTo.empty();
  t.stopSignal = stopSignal.load();
  const std::string summary = SummaryText(t);
  if (o.form == Form::Lines && !o.quiet && !o.noSummary) std::fputs(summary.c_str(), stdout);
  if (o.form == Form::Json) std::printf("%s\n", SummaryJsonLine(t).c_str());
  if (log.open() && !o.quiet && !o.noSummary) log.Write(summary);
  std::fflush(stdout);
  const std::string logError = log.Close();
  // Also a signal met while the last lines were written: the report files stay as they were.
  if (const int signal = stopSignal.load()) {
    if (!o.output.empty()) printer.WithdrawCures();  // their records go with the report
    std::fprintf(stderr, "tsvr-scan: stopped by signal %d; later images were not scanned\n", signal);
    return 128 + signal;
  }
  if (!logError.empty()) return Refuse(logError);
  // The copies named in a report that is not kept are removed with it.
  if (page)
    if (std::string error = page->Finish(t.seconds); !error.empty())
      return printer.WithdrawCures(), Refuse(error);
  if (premis)
    if (std::string error = premis->Finish(); !error.empty()) return printer.WithdrawCures(), Refuse(error);
  if (std::string e = report.Commit(); !e.empty()) return printer.WithdrawCures(), Refuse(e);
  // A run that read no diskette at all has told nothing of any: a wrong path, a box of
  // text files, an archive of documents.
  if (t.scanned == 0) std::fprintf(stderr, "tsvr-scan: no diskette image was scanned\n");
  return ExitCodeOf(t);
}

}  // namespace tsvr
