// SPDX-License-Identifier: MIT
// Bochs driver: the configuration and debugger script, the run on a pseudo-terminal,
// the screens read back from the debugger's log.
#include "tests/boot/bochs_pc.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace tsvr::test {
namespace {

namespace fs = std::filesystem;

// Looked up on the PATH both by the availability check and by the start of the process. The two
// BIOS images below are fixed paths and go into the configuration as they are.
constexpr const char* kBochs = "bochs-bin";
constexpr const char* kBios = "/usr/share/bochs/BIOS-bochs-latest";
constexpr const char* kVgaBios = "/usr/share/vgabios/vgabios.bin";
// Host time, unlike the stops, which count emulated ticks. It ends a Bochs that hangs or never
// reaches a stop.
constexpr auto kRunLimit = std::chrono::seconds(60);

// The BIOS keyboard buffer in its data area: head and tail offsets (from 0400h), and
// the buffer's first word, where a buffer emptied to its start takes the next key.
constexpr unsigned kKeyHead = 0x41A, kKeyTail = 0x41C, kKeyBuffer = 0x41E;
// The character of the first column of the text screen's last row.
constexpr unsigned kLastRow = 0xB8000 + 24 * 160;

// Gives the first match in PATH order, or an empty string if there is none. Without a PATH the two
// usual directories are searched.
std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Debian puts the display plugins under the multiarch library directory.
bool HasTermDisplay() {
  // With an error code a missing or unreadable directory gives an empty walk instead of an
  // exception, so the answer is then no.
  std::error_code ec;
  for (const auto& arch : fs::directory_iterator("/usr/lib", ec)) {
    const fs::path plugin = arch.path() / "bochs/plugins/libbx_term_gui.so.0";
    if (fs::exists(plugin, ec)) return true;
  }
  return false;
}

// A file that cannot be opened gives an empty string. The error messages rely on this when Bochs
// ended before it wrote its log.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// Every dump of the text buffer in the debugger's log, as rows of characters: lines
// "0x00000000000b8000 <bogus+ 0>: 0x20 0x07 ...", character and attribute in turn.
std::vector<std::vector<std::string>> ScreensIn(const std::string& log) {
  // The three digits caught are the offset into the text buffer, which suffices for the 4000 bytes
  // dumped (up to f9f). Other debugger output does not match and is passed over.
  static const std::regex kLine(R"(^0x0*b8([0-9a-f]{3}) <[^>]*>:(.*)$)");
  std::vector<std::vector<std::string>> screens;
  std::stringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // The dot in the pattern does not match a carriage return, so one left at the end would make
    // the whole line fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) continue;
    const unsigned at = unsigned(std::stoul(m[1], nullptr, 16));
    // A dump starts at offset 0, so that line opens a new blank screen and later lines fill it.
    // Lines before the first such start have no screen to go to and are dropped.
    if (at == 0) screens.emplace_back(25, std::string(80, ' '));
    if (screens.empty()) continue;
    std::stringstream values(m[2]);
    unsigned offset = at;
    // Even offsets hold characters, odd ones attributes, which are skipped. Offset 162 is row 162
    // / 160 = 1 and column 81 % 80 = 1.
    for (std::string v; values >> v; ++offset)
      if (offset % 2 == 0 && offset / 2 < 80 * 25)
        screens.back()[offset / 160][offset / 2 % 80] = char(std::stoul(v, nullptr, 16));
  }
  return screens;
}

}  // namespace

// Stops at the first thing missing and names it in *why, which is left alone when all is there.
// Tests call this first and skip themselves on false.
bool BochsPc::Available(std::string* why) {
  if (FindOnPath(kBochs).empty()) {
    *why = std::string(kBochs) + " is not installed (Debian package bochs)";
  } else if (access(kBios, R_OK) != 0) {
    *why = std::string(kBios) + " is missing (Debian package bochsbios)";
  } else if (access(kVgaBios, R_OK) != 0) {
    *why = std::string(kVgaBios) + " is missing (Debian package vgabios)";
  } else if (!HasTermDisplay()) {
    *why = "Bochs has no text display to run without a window (Debian package bochs-term)";
  } else {
    return true;
  }
  return false;
}

BochsPc::BochsPc(std::string floppy, Options options)
    : floppy_(std::move(floppy)), options_(std::move(options)) {}

// Takes the configuration, script and logs away with the object, which is why Run copies the log
// text it needs into its error message. The error code keeps a failed removal from throwing out of
// a destructor.
BochsPc::~BochsPc() {
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

// Turns the stops into a debugger script, runs Bochs to its end and reads one screen per stop from
// the debugger's log, in the order of the stops. On false *error tells why.
bool BochsPc::Run(const std::vector<Stop>& stops, std::vector<std::vector<std::string>>* screens,
                  std::string* error) {
  char tmpl[] = "/tmp/tsvr-bochs-XXXXXX";
  if (!mkdtemp(tmpl)) {
    *error = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  dir_ = tmpl;
  {
    // Both streams live in this block so that they are closed, and the files complete, before
    // Bochs is started.
    std::ofstream rc(dir_ + "/bochsrc");
    rc << "megs: " << options_.megs << "\nromimage: file=" << kBios << "\nvgaromimage: file=" << kVgaBios
       << "\nfloppya: 1_44=" << floppy_ << ", status=inserted\n";
    if (!options_.hardDisk.empty())
      rc << "ata0-master: type=disk, path=" << options_.hardDisk << ", mode=flat, cylinders="
         << options_.cylinders << ", heads=" << options_.heads << ", spt=" << options_.sectors
         << "\n";
    // Emulated time alone, from a fixed date: the same run on every host.
    rc << "boot: floppy\ndisplay_library: term\nlog: " << dir_ << "/bochs.log\n"
       << "panic: action=fatal\nerror: action=report\nclock: sync=none, time0=946684800\n"
       << "mouse: enabled=0\nspeaker: enabled=0\n";
    std::ofstream script(dir_ + "/stops.rc");
    for (const Stop& s : stops) {
      // Ticks count from the start of the emulation, not from the previous stop, so the stops must
      // rise. The screen is dumped before the mark and key are written: a stop's own mark can show
      // up no earlier than the next screen.
      script << "sba " << s.tick << "\nc\nxp /4000bx 0xb8000\n";
      // Cells are two bytes apart, so just the characters change and the attributes stay: the
      // second one goes to 0xB8F02. The cast keeps a negative char from becoming a long hex
      // number.
      for (size_t i = 0; i < s.mark.size(); ++i)
        script << "setpmem " << Hex(kLastRow + 2 * unsigned(i)) << " 1 " << Hex(uint8_t(s.mark[i])) << "\n";
      // Puts one key in the buffer as the BIOS would: the word at its start, head at 0x1E and tail
      // at 0x20, the unequal offsets meaning that a key waits. Keys still waiting are dropped by
      // this. A key of 0 means none.
      if (s.key != 0)
        script << "setpmem " << Hex(kKeyBuffer) << " 2 " << Hex(s.key) << "\nsetpmem "
               << Hex(kKeyHead) << " 2 " << Hex(kKeyBuffer - 0x400) << "\nsetpmem "
               << Hex(kKeyTail) << " 2 " << Hex(kKeyBuffer - 0x400 + 2) << "\n";
    }
    script << "quit\n";
  }
  const std::string config = dir_ + "/bochsrc", script = dir_ + "/stops.rc",
                    debugLog = dir_ + "/debugger.log";
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // no Bochs outlives a test that died
    setenv("TERM", "xterm", 1);
    execlp(kBochs, kBochs, "-q", "-unlock", "-f", config.c_str(), "-rc", script.c_str(), "-dbglog",
           debugLog.c_str(), static_cast<char*>(nullptr));
    // Reached only if Bochs could not be started. _exit leaves without running the parent's exit
    // handlers in the child. The message below prints the raw wait status, so this shows as 32512,
    // which is 127 * 256.
    _exit(127);
  }
  if (pid < 0) {
    *error = std::string("forkpty: ") + std::strerror(errno);
    return false;
  }
  // The display's output is drained, or Bochs would stop on a full terminal.
  std::string shown;
  const auto end = std::chrono::steady_clock::now() + kRunLimit;
  int status = -1;
  // Each round looks whether Bochs has ended, then waits at most 50 ms for output, so both the end
  // and the time limit are noticed soon.
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      // Waits for the killed process, so that no zombie is left and its log is no longer being
      // written when it is read.
      waitpid(pid, &status, 0);
      close(master);
      *error = "Bochs did not finish its stops in time:\n" + ReadAll(dir_ + "/bochs.log");
      return false;
    }
    pollfd p{master, POLLIN, 0};
    char buffer[4096];
    if (poll(&p, 1, 50) > 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      // Reading goes on after about 64 KB, but the text is then thrown away: the start is enough
      // for an error message.
      if (n > 0 && shown.size() < 65536) shown.append(buffer, size_t(n));
    }
  }
  close(master);
  *screens = ScreensIn(ReadAll(debugLog));
  // Success is judged by the number of screens, not by the exit status: fewer than the stops means
  // that Bochs ended early.
  if (screens->size() != stops.size()) {
    *error = "Bochs gave " + std::to_string(screens->size()) + " of " +
             std::to_string(stops.size()) + " screens (exit status " + std::to_string(status) +
             "):\n" + shown.substr(0, 4000) + "\n" + ReadAll(dir_ + "/bochs.log").substr(0, 4000);
    return false;
  }
  return true;
}

// The text must lie within one row; text that wraps into the next is not found.
bool ScreenShows(const std::vector<std::string>& rows, const std::string& text) {
  for (const std::string& row : rows)
    if (row.find(text) != std::string::npos) return true;
  return false;
}

std::string ScreenText(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

}  // namespace tsvr::test
