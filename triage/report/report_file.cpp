// SPDX-License-Identifier: MIT
// The report file of tsvr-scan, written whole or not at all, and its log.
#include "triage/report/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

namespace tsvr {
namespace {

// The temporary files of the reports not committed yet, where a signal handler can
// reach them: Ctrl-C or kill leave no stray file. A name is written before its entry
// is marked, and the mark cleared before the name may change.
struct PendingReport {
  // Atomic because the signal handler reads it without pendingMutex: the interrupted thread may
  // hold that lock, and waiting for it would hang.
  std::atomic<bool> listed{false};
  // A fixed array, so that the handler reads no string that another thread may be reallocating.
  // PATH_MAX counts the closing NUL, hence the `>= PATH_MAX` refusals below.
  char name[PATH_MAX] = {};
};
// Four reports can be pending at once; a fifth gets -1 from ListPendingReport.
PendingReport pendingReports[4];
std::mutex pendingMutex;
using Handler = void (*)(int);
// Indexed by signal number. Static storage starts as null, which the handler treats like the
// default action.
Handler previousHandlers[NSIG];
bool handlersInstalled = false;

// Removes the files first, since what follows may end the process without returning here.
void RemoveReportsAndGoOn(int signal) {
  RemovePendingReports();
  const Handler next = previousHandlers[signal];
  if (next != SIG_DFL && next != SIG_IGN && next != SIG_ERR && next) return next(signal);
  // With the default action back in place, raising the signal again ends the program as killed by
  // that signal, which a calling shell can tell from a normal exit.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::string Reason(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// The real path of `p`; "" when it cannot be resolved.
std::string Real(const std::string& p) {
  char resolved[PATH_MAX];
  return realpath(p.c_str(), resolved) ? resolved : "";
}

// The first `bytes` of a file, or fewer.
std::string FirstBytes(const std::string& path, size_t bytes) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  std::string text(bytes, '\0');
  size_t got = 0;
  // A read may give less than was asked, so it goes on until `bytes` are there or the file ends
  // (0). An interrupted read is repeated; another error keeps what was read so far.
  for (ssize_t n; got < bytes && (n = read(fd, &text[got], bytes - got)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got += size_t(n);
  }
  close(fd);
  text.resize(got);
  return text;
}

bool EndsWith(std::string_view s, std::string_view end) { return s.ends_with(end); }

// One line of a text report: an image's line, or a line of the summary.
bool ScannerLine(std::string_view line) {
  // These patterns mirror what AppendScannerLine and SummaryText write. A new form of line there
  // must be accepted here too, or the program's own text reports are taken for foreign files.
  if (line.empty() || line == "----------- SCAN SUMMARY -----------") return true;
  if (EndsWith(line, ": OK") || EndsWith(line, " FOUND")) return true;
  if (line.find(": ERROR ") != std::string_view::npos) return true;
  if (line.find(": SKIPPED ") != std::string_view::npos) return true;
  if (EndsWith(line, ")") && (line.find(": OK (") != std::string_view::npos ||
                              line.find(" FOUND (") != std::string_view::npos))
    return true;
  // "Images scanned: 12", "  text: 1", "Time: 0.012 s".
  const size_t colon = line.rfind(": ");
  // For "Time: 0.012 s" the value after the last ": " is "0.012 s"; without its " s" only digits
  // and a dot are left, so the line passes. "Author: Smith" fails.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view value = line.substr(colon + 2);
  if (EndsWith(value, " s")) value.remove_suffix(2);
  return !value.empty() && value.find_first_not_of("0123456789.") == std::string_view::npos;
}

// True when each line has a scanner form and at least one is not blank. A cut text without a
// newline becomes empty (npos + 1 wraps to 0) and is no report.
bool TextReport(std::string_view text, bool whole) {
  // The last line may be cut where the first bytes end.
  if (!whole) text = text.substr(0, text.rfind('\n') + 1);
  bool any = false;
  for (size_t at = 0; at < text.size();) {
    // The last line may lack its newline: find then gives npos, and the size is taken instead.
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    if (!ScannerLine(line)) return false;
    any |= !line.empty();
    at = end + 1;
  }
  return any;
}

}  // namespace

bool IsEarlierReport(const std::string& path) {
  constexpr size_t kLooked = 64 * 1024;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string text = FirstBytes(path, kLooked);
  if (text.empty()) return true;  // nothing lost by replacing it
  // A NUL byte rules out binary data, such as a disk image, before the text patterns are tried.
  if (text.find('\0') != std::string::npos) return false;
  // The doctype alone would match pages of other programs, so the generator or the title must name
  // tsvr-scan within the first 4096 bytes.
  if (text.rfind("<!DOCTYPE html>", 0) == 0) {
    const std::string_view head = std::string_view(text).substr(0, 4096);
    return head.find("<meta name=\"generator\" content=\"tsvr-scan ") != std::string_view::npos ||
           head.find("<title>tsvr-scan report") != std::string_view::npos;
  }
  // Relies on RunJsonLine writing "record" and "tool" first, in this order and without spaces.
  if (text.rfind("{\"record\":\"run\",\"tool\":\"tsvr-scan\"", 0) == 0) return true;
  // The first four columns of CsvHeader; renaming or moving them there breaks this test.
  if (text.rfind("path,status,error,skip_reason,", 0) == 0) return true;
  // A PREMIS document of --premis names its maker in the comment after its declaration.
  if (text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- tsvr-scan ", 0) == 0) return true;
  // Fewer than kLooked bytes means that the file was read to its end, so its last line counts as
  // well.
  return TextReport(text, text.size() < kLooked);
}

bool IsAmongInputs(const std::string& path, const std::vector<std::string>& inputs) {
  struct stat out {};
  // A file that does not exist yet cannot be an input.
  if (stat(path.c_str(), &out) != 0) return false;
  const std::string real = Real(path);
  for (const std::string& input : inputs) {
    struct stat in {};
    if (stat(input.c_str(), &in) != 0) continue;
    // Device and inode are compared, not names, so a hard link or symbolic link to an input is
    // found too.
    const bool same = in.st_dev == out.st_dev && in.st_ino == out.st_ino;
    const std::string dir = S_ISDIR(in.st_mode) ? Real(input) : "";
    // The added slash keeps "/data/in" from claiming "/data/input.txt". The root already ends in
    // one.
    const bool below = !dir.empty() && real.rfind(dir == "/" ? dir : dir + "/", 0) == 0;
    if (same || below) return true;
  }
  return false;
}

int ListPendingReport(const std::string& temporary) {
  if (temporary.size() >= PATH_MAX) return -1;
  std::lock_guard lock(pendingMutex);
  if (!handlersInstalled) {
    // The handlers are installed once, by the first report listed; what they replace is kept for
    // RemoveReportsAndGoOn to call.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) previousHandlers[signal] = std::signal(signal, RemoveReportsAndGoOn);
    handlersInstalled = true;
  }
  for (int i = 0; i < int(std::size(pendingReports)); ++i) {
    if (pendingReports[i].listed.load()) continue;
    std::memcpy(pendingReports[i].name, temporary.c_str(), temporary.size() + 1);
    pendingReports[i].listed.store(true);
    return i;
  }
  // Callers go on with -1: the report is still written, but a signal will not remove its temporary
  // file.
  return -1;
}

// Takes -1 as nothing to do, so callers need not check whether the listing worked.
void UnlistPendingReport(int place) {
  if (place >= 0) pendingReports[place].listed.store(false);
}

// The marks stay set. A name met twice does no harm: the second unlink just fails.
void RemovePendingReports() noexcept {
  for (PendingReport& p : pendingReports)
    if (p.listed.load()) unlink(p.name);
}

bool CopyInto(std::FILE* from, std::FILE* to) {
  // The flush brings buffered writes into the file before it is read back from its start.
  if (std::fflush(from) != 0 || std::fseek(from, 0, SEEK_SET) != 0) return false;
  char buffer[1 << 16];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, from)) > 0;)
    if (std::fwrite(buffer, 1, n, to) != n) return false;
  // fread gives 0 at the end and on an error alike; ferror tells them apart.
  return !std::ferror(from);
}

mode_t ReportMode(const std::string& path) {
  if (struct stat st {}; stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  // The umask can be read only by setting it, so it is put back at once. A mask of 022 gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

int MakeTemporaryBeside(const std::string& path, mode_t mode, std::string& temporary) {
  const std::filesystem::path p(path);
  const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
  // In the same directory because rename cannot cross file systems. "out/page.html" gives
  // "out/.page.html.tsvr-XXXXXX", whose X's mkstemp replaces in place.
  temporary = dir + "/." + p.filename().string() + ".tsvr-XXXXXX";
  if (temporary.size() >= PATH_MAX) return errno = ENAMETOOLONG, -1;
  const int fd = mkstemp(temporary.data());
  if (fd >= 0) fchmod(fd, mode);
  return fd;
}

std::FILE* OpenReportBeside(const std::string& path, std::string& temporary, int& pending, std::string& error) {
  const int fd = MakeTemporaryBeside(path, ReportMode(path), temporary);
  if (fd < 0) {
    const std::filesystem::path p(path);
    error = "cannot write into " + (p.has_parent_path() ? p.parent_path().string() : ".") + ": " +
            std::strerror(errno);
    // Cleared so that a later DropReport does not unlink a name that was never made.
    temporary.clear();
    return nullptr;
  }
  pending = ListPendingReport(temporary);
  std::FILE* out = fdopen(fd, "wb");
  if (!out) {
    // The name and the place in the list stay set, so DropReport can still remove the file.
    close(fd);
    error = "cannot write " + path;
  }
  return out;
}

std::string CommitReport(std::FILE*& out, std::string& temporary, int& pending, const std::string& path,
                         bool written, const std::string& cannot) {
  // The flush stands first so that it runs even when `written` is false already; it must precede
  // the fsync in CommitTemporary, which sees only what has left the stream's buffer.
  written = std::fflush(out) == 0 && written;
  std::string committed = written ? CommitTemporary(fileno(out), temporary, path, cannot) : cannot;
  if (std::fclose(out) != 0 && committed.empty()) committed = cannot;
  out = nullptr;
  if (!committed.empty()) return committed;
  temporary.clear();
  // Set to -1 so that a later DropReport cannot clear a place which another report has taken
  // since.
  UnlistPendingReport(std::exchange(pending, -1));
  return "";
}

void DropReport(std::FILE*& out, std::string& temporary, int& pending) {
  if (out) std::fclose(out);
  out = nullptr;
  // Unlinked before it is unlisted: a signal in between still finds the name. Everything is reset,
  // so a second call does nothing.
  if (!temporary.empty()) unlink(temporary.c_str());
  temporary.clear();
  UnlistPendingReport(std::exchange(pending, -1));
}

std::string CommitTemporary(int fd, const std::string& temporary, const std::string& path,
                            const std::string& cannot) {
  // The data must be on disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (fsync(fd) != 0) return cannot + ": " + std::strerror(errno);
  struct stat written {}, named {};
  // lstat, not stat: a symbolic link put in place of the file must not be followed to something
  // that matches.
  if (fstat(fd, &written) != 0 || lstat(temporary.c_str(), &named) != 0 || written.st_dev != named.st_dev ||
      written.st_ino != named.st_ino)
    return cannot + ": its temporary file " + temporary + " was replaced by another";
  if (rename(temporary.c_str(), path.c_str()) != 0) return cannot + ": " + std::strerror(errno);
  // The new name itself reaches the disk with its directory.
  const std::filesystem::path p(path);
  const int dir = open(p.has_parent_path() ? p.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure here is not reported, as the report already has its final name.
  if (dir >= 0) fsync(dir), close(dir);
  return "";
}

std::string ReportFile::Open(const std::string& path, const std::vector<std::string>& inputs,
                             bool overwrite) {
  if (struct stat out {}; stat(path.c_str(), &out) == 0) {
    if (!S_ISREG(out.st_mode)) return path + ": the report must go to a regular file";
    // Tested before `overwrite` is looked at, so that --overwrite cannot replace an input.
    if (IsAmongInputs(path, inputs)) return path + ": would replace one of the inputs";
    if (!overwrite && !IsEarlierReport(path))
      return path + ": exists and is no report of tsvr-scan (give --overwrite to replace it)";
  }
  std::string temporary;
  const int fd = MakeTemporaryBeside(path, ReportMode(path), temporary);
  if (fd < 0) return Reason(path, errno);
  // Text printed earlier must go to the old standard output, not into the report.
  std::fflush(stdout);
  if (dup2(fd, STDOUT_FILENO) < 0) {
    // Kept because close and unlink may change errno.
    const int error = errno;
    close(fd);
    unlink(temporary.c_str());
    return Reason(path, error);
  }
  close(fd);
  // Set only once everything has worked: an empty temporary_ tells Commit and the destructor that
  // there is nothing to do.
  path_ = path;
  temporary_ = temporary;
  pending_ = ListPendingReport(temporary_);
  return "";
}

std::string ReportFile::Commit() {
  if (temporary_.empty()) return "";
  // ferror catches a write that failed earlier, though this flush succeeds; errno may then be 0,
  // hence EIO.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return Reason(path_, errno ? errno : EIO);
  // On failure temporary_ stays set, and the destructor removes the file.
  if (std::string error = CommitTemporary(STDOUT_FILENO, temporary_, path_, path_); !error.empty()) return error;
  UnlistPendingReport(std::exchange(pending_, -1));
  temporary_.clear();
  return "";
}

ReportFile::~ReportFile() {
  if (temporary_.empty()) return;
  unlink(temporary_.c_str());
  UnlistPendingReport(pending_);
}

std::string LogFile::Open(const std::string& path, const std::vector<std::string>& inputs) {
  if (IsAmongInputs(path, inputs)) return path + ": would write into one of the inputs";
  // Checked before it is opened: opening a FIFO would wait for its reader.
  if (struct stat st {}; stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return path + ": the log must go to a regular file";
  const mode_t mask = umask(0);
  umask(mask);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666 & ~mask);
  if (fd < 0) return Reason(path, errno);
  struct stat st {};
  std::string refused;
  // Checked again on the descriptor, since the name may have come to mean another file between the
  // stat and the open.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) refused = path + ": the log must go to a regular file";
  else if (FirstBytes(path, 4096).find('\0') != std::string::npos)
    refused = path + ": is no text log (it holds NUL bytes); it is never written";
  if (!refused.empty()) return close(fd), refused;
  file_ = fdopen(fd, "a");
  if (!file_) return close(fd), Reason(path, errno);
  path_ = path;
  return "";
}

void LogFile::Write(std::string_view text) {
  // The failure is remembered, because a later flush can succeed although this text was lost.
  // Close reports it.
  if (file_ && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = true;
}

std::string LogFile::Close() {
  if (!file_) return "";
  const bool ok = std::fflush(file_) == 0 && !failed_;
  // Read before fclose, which may change errno.
  const int error = errno;
  std::fclose(file_);
  file_ = nullptr;
  return ok ? "" : Reason(path_, error ? error : EIO);
}

LogFile::~LogFile() {
  if (file_) std::fclose(file_);
}

}  // namespace tsvr
