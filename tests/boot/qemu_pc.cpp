// SPDX-License-Identifier: MIT
// QEMU driver: process start and end, the QMP conversation, the text screen.
#include "tests/boot/qemu_pc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tsvr::test {
namespace {

// Runs QEMU as a child process and talks to it over a QMP socket in a temporary directory. Start()
// forks, Connect() retries until the socket answers, and from then on Command() sends one JSON
// line and lets ReadLine() collect the reply. Screen(), SendKey() and the quit in Stop() are such
// commands, and WaitForText() is a loop around Screen(). pid_ and fd_ are -1 while there is no
// child or connection, so a second Stop() does nothing. The directory outlives Stop(), because
// Log() still reads from it.
constexpr const char* kQemu = "qemu-system-i386";
// This bounds the wait for one line, not for a whole command: each line that is no reply starts it
// afresh in Command().
constexpr auto kReplyLimit = std::chrono::milliseconds(3000);
constexpr unsigned kTextBuffer = 0xB8000;
// Each cell is two bytes, the character and then its attribute: 80 * 25 * 2 = 4000.
constexpr unsigned kTextBytes = 80 * 25 * 2;

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Polls, since waitpid() has no time limit of its own. True also means that the child was reaped,
// so the caller must no longer signal or wait for this pid.
bool WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

bool QemuPc::Available(std::string* why) {
  if (FindOnPath(kQemu).empty()) {
    *why = std::string(kQemu) + " is not installed (Debian package qemu-system-x86)";
    return false;
  }
  if (access("/tmp", W_OK) != 0) {
    *why = "no writable /tmp for QEMU's socket";
    return false;
  }
  if (std::system((std::string(kQemu) + " -version >/dev/null 2>&1").c_str()) != 0) {
    *why = std::string(kQemu) + " is installed but does not run here";
    return false;
  }
  return true;
}

QemuPc::QemuPc(std::string image, Options options)
    : image_(std::move(image)), options_(std::move(options)) {}

// QEMU has to end first, as its socket and log lie in the directory. The error_code form keeps
// remove_all() from throwing out of a destructor.
QemuPc::~QemuPc() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool QemuPc::Start(std::string* error) {
  char tmpl[] = "/tmp/tsvr-qemu-XXXXXX";
  if (!mkdtemp(tmpl)) {
    *error = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  dir_ = tmpl;
  const std::string socket = dir_ + "/qmp.sock";
  // With wait=off the guest boots without waiting for a QMP client, so early screens may be drawn
  // before Connect() succeeds. With -no-reboot a reset of the guest ends QEMU instead of booting
  // again.
  std::vector<std::string> args = {kQemu, "-display", "none", "-nodefaults", "-vga", "std",
                                   "-m", std::to_string(options_.memoryMb), "-no-reboot",
                                   "-boot", "a", "-qmp", "unix:" + socket + ",server=on,wait=off"};
  // format=raw, or QEMU refuses the guest's writes to sector 0.
  if (options_.driveType.empty()) {
    args.insert(args.end(), {"-drive", "if=floppy,format=raw,file=" + image_});
  } else {
    // The drive type is a property of the floppy device, so the drive is declared with if=none and
    // attached to an explicit device.
    args.insert(args.end(), {"-drive", "if=none,id=fd0,format=raw,file=" + image_, "-device",
                             "floppy,unit=0,drive=fd0,drive-type=" + options_.driveType});
  }
  if (!options_.hardDisk.empty())
    args.insert(args.end(),
                {"-drive", "if=ide,index=0,media=disk,format=raw,file=" + options_.hardDisk});
  // These pointers lead into the strings of args, which must therefore stay unchanged until
  // execvp(). The null pointer ends the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string log = dir_ + "/qemu.log";
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // no QEMU outlives a test that died
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    execvp(kQemu, argv.data());
    // Reached only when execvp() failed. _exit() skips the exit handlers and stdio buffers copied
    // from the test process; Connect() then notices the ended child and gives up early.
    _exit(127);
  }
  if (pid_ < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (!Connect(std::chrono::milliseconds(5000))) {
    *error = "no QMP connection to QEMU: " + Log();
    return false;
  }
  return true;
}

bool QemuPc::Connect(std::chrono::milliseconds limit) {
  const std::string path = dir_ + "/qmp.sock";
  const auto end = std::chrono::steady_clock::now() + limit;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte less than the field is copied, so the zeroed address stays terminated. The path has
  // 21 + 9 = 30 characters, well within it.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  while (std::chrono::steady_clock::now() < end) {
    // Checked before each attempt, so that a QEMU that failed at once does not cost the whole
    // limit. This call reaps the child, hence the reset of pid_: Stop() must not signal that
    // number later.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;  // QEMU ended before it listened
      return false;
    }
    // Each attempt gets a new socket and closes it on failure. SOCK_CLOEXEC keeps it out of
    // programs executed later.
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      std::string greeting, reply;
      // A QMP server speaks first, and it accepts other commands only after qmp_capabilities.
      return ReadLine(&greeting, kReplyLimit) &&
             Command(R"({"execute":"qmp_capabilities"})", &reply);
    }
    close(fd_);
    fd_ = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool QemuPc::ReadLine(std::string* line, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Bytes after the newline stay in pending_ for the next call: if one read brings "A\nB", A is
    // returned now and B waits until its own newline arrives.
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      *line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // The remaining time is tested first because poll() takes a negative timeout as no limit.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

// Sends one command and returns its reply line; events on the way are skipped.
bool QemuPc::Command(const std::string& json, std::string* reply) {
  if (fd_ < 0) return false;
  const std::string text = json + "\n";
  // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would end the
  // test process.
  if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
    return false;  // QEMU has gone
  }
  std::string line;
  while (ReadLine(&line, kReplyLimit)) {
    if (line.find("\"return\"") != std::string::npos) {
      *reply = line;
      return true;
    }
    if (line.find("\"error\"") != std::string::npos) {
      *reply = line;
      return false;
    }
  }
  return false;
}

std::vector<std::string> QemuPc::Screen() {
  const std::string file = dir_ + "/screen.bin";
  std::string reply;
  const std::string save = R"({"execute":"pmemsave","arguments":{"val":)" +
                           std::to_string(kTextBuffer) + R"(,"size":)" +
                           std::to_string(kTextBytes) + R"(,"filename":")" + file + "\"}}";
  // QEMU writes the file itself and replies afterwards, so it can be read as soon as the command
  // returns.
  if (!Command(save, &reply)) return {};
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != kTextBytes) return {};
  std::vector<std::string> rows(25, std::string(80, ' '));
  // Takes the even bytes and leaves the attributes out: cell 81 is row 1, column 1, from byte 162.
  for (size_t cell = 0; cell < 80 * 25; ++cell) rows[cell / 80][cell % 80] = bytes[cell * 2];
  lastScreen_ = rows;
  return rows;
}

bool QemuPc::WaitForText(const std::string& text, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The screen is read at least once, even with a limit of zero. The text must lie within one row,
  // and a failed read gives no rows, so polling just goes on.
  do {
    for (const std::string& row : Screen()) {
      if (row.find(text) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool QemuPc::SendKey(const std::string& qcode) {
  std::string reply;
  return Command(R"({"execute":"send-key","arguments":{"keys":[{"type":"qcode","data":")" +
                     qcode + "\"}]}}",
                 &reply);
}

// The reply to quit is ignored, as the exit of the process is what counts. After two seconds
// SIGKILL follows, and the blocking waitpid() reaps the child.
void QemuPc::Stop() {
  if (pid_ > 0) {
    std::string reply;
    Command(R"({"execute":"quit"})", &reply);
    if (!WaitExit(pid_, std::chrono::milliseconds(2000))) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

std::string QemuPc::LastScreen() const {
  std::string text;
  for (const std::string& row : lastScreen_) text += row + "\n";
  return text;
}

std::string QemuPc::Log() const {
  std::ifstream in(dir_ + "/qemu.log");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tsvr::test
