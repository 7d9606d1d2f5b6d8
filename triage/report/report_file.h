// SPDX-License-Identifier: MIT
// The files tsvr-scan writes its report into: --output FILE, written whole or not at
// all, and -l FILE, the text lines appended as a log. Neither ever replaces a file this
// program did not write, nor writes to an input.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tsvr {

// Whether the file at `path` is a report this program wrote earlier: a page of --html,
// JSON records, a CSV table, a PREMIS document of --premis, or scanner lines with their summary (judged by its first
// 64 KB); an empty file counts as one. Anything else (a diskette image, a document) is
// not, and the options that replace a file refuse it unless told to overwrite it.
bool IsEarlierReport(const std::string& path);

// Whether `path` is one of the inputs: a path named, or a file below a directory
// searched.
bool IsAmongInputs(const std::string& path, const std::vector<std::string>& inputs);

// The three reports that replace a file (--output, --html, --premis) are written whole
// beside it and renamed over it once complete.
//
// The permission bits of a report written to `path`: those of the file it replaces, or
// 0666 under the umask for a new one (mkstemp's 0600 would keep a page from its readers).
mode_t ReportMode(const std::string& path);
// A new temporary file ".NAME.tsvr-XXXXXX" beside `path`, made by mkstemp (exclusively,
// never through a link) and given `mode`: its descriptor and name, or -1 with errno.
int MakeTemporaryBeside(const std::string& path, mode_t mode, std::string& temporary);
// Syncs the file open at `fd`, checks that `temporary` still names it (another user of
// the directory may have put something else there, which the rename would install),
// renames it to `path` and syncs the directory. "" or the reason, after `cannot`:
// "cannot write page.html: its temporary file ... was replaced by another".
std::string CommitTemporary(int fd, const std::string& temporary, const std::string& path,
                            const std::string& cannot);

// The temporary file of a report to be written to `path` (MakeTemporaryBeside, with
// ReportMode), open as a stream and listed for the signal handlers: written through
// this descriptor, never through the name, which another user of a shared directory
// could have replaced by then. nullptr with `error` when it cannot be made.
std::FILE* OpenReportBeside(const std::string& path, std::string& temporary, int& pending, std::string& error);
// Flushes the stream and commits its file over `path` (CommitTemporary), closes it and
// takes it off the list; `written` false when writing it failed already. "" or the
// reason, after `cannot`; a file not committed stays for DropReport.
std::string CommitReport(std::FILE*& out, std::string& temporary, int& pending, const std::string& path,
                         bool written, const std::string& cannot);
// Closes and removes such a file that was not committed (nothing when it was).
void DropReport(std::FILE*& out, std::string& temporary, int& pending);

// Lists a report's temporary file, to be removed by SIGINT, SIGTERM or SIGHUP (the
// handler met when the first was listed runs after) and by RemovePendingReports; gives
// its place in the list, or -1 when the list is full.
int ListPendingReport(const std::string& temporary);
void UnlistPendingReport(int place);
// Removes the temporary file of every report listed. Safe in a signal handler (unlink
// only): a second signal ends the program at once.
void RemovePendingReports() noexcept;
// Appends what the temporary file `from` holds, from its start, to `to`.
bool CopyInto(std::FILE* from, std::FILE* to);

class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile();  // a report not committed is removed

  // Refuses a FILE that is not a regular file, that is one of the inputs, or that
  // exists and is no earlier report of this program (unless `overwrite`); then points
  // standard output at a new temporary file in FILE's directory. "" on success, else
  // the one-line reason.
  std::string Open(const std::string& path, const std::vector<std::string>& inputs, bool overwrite);
  // Flushes standard output, syncs and renames the temporary file to FILE.
  std::string Commit();

 private:
  std::string path_, temporary_;
  int pending_ = -1;
};

// -l FILE: the text report appended to FILE, which is made if missing, as clamscan
// keeps its log. Refuses a FILE that is not a regular file, that is one of the inputs,
// or that holds a NUL byte in its first 4 KB (no text log does; a diskette image does).
class LogFile {
 public:
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  std::string Open(const std::string& path, const std::vector<std::string>& inputs);
  bool open() const { return file_ != nullptr; }
  void Write(std::string_view text);
  // Flushes and closes; "" or the reason the log could not be written.
  std::string Close();

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

}  // namespace tsvr
