// SPDX-License-Identifier: MIT
// Raw terminal input, restored on every way out.
#include "platform/host_keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace tsvr {
namespace {

struct termios savedTerminal;
volatile sig_atomic_t terminalSaved = 0;

void RestoreOnSignal(int signal) {
  HostKeyboard::RestoreTerminal();
  // Back to the terminal's colours and a visible cursor, then die of the signal so
  // that the caller sees 128 + its number.
  const char reset[] = "\x1b[0m\x1b[?25h";
  if (isatty(STDOUT_FILENO)) (void)!write(STDOUT_FILENO, reset, sizeof reset - 1);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

HostKeyboard::HostKeyboard() : decoder_([this](int waitMs) { return ReadByte(waitMs); }) {
  terminal_ = isatty(STDIN_FILENO);
  if (!terminal_ || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
    terminal_ = false;
    return;
  }
  terminalSaved = 1;
  std::atexit(RestoreTerminal);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, RestoreOnSignal);
  struct termios raw = savedTerminal;
  // No line editing, no echo, CR stays CR (Enter is 13, as on a PC); Ctrl-C still
  // raises SIGINT so the operator can always get out.
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
  raw.c_iflag &= ~tcflag_t(ICRNL | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

HostKeyboard::~HostKeyboard() { RestoreTerminal(); }

void HostKeyboard::RestoreTerminal() {
  if (terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

std::optional<uint8_t> HostKeyboard::ReadByte(int waitMs) {
  if (waitMs >= 0) {
    struct pollfd p {STDIN_FILENO, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, waitMs)) < 0 && errno == EINTR) {}
    if (ready <= 0) return std::nullopt;
  }
  unsigned char c;
  ssize_t n;
  while ((n = read(STDIN_FILENO, &c, 1)) < 0 && errno == EINTR) {}
  if (n != 1) return std::nullopt;
  return c;
}

std::optional<std::string> HostKeyboard::NextKey() {
  auto key = decoder_.Next();
  if (!key || key->size() != 1) return key;
  // A piped line end answers as Enter; a terminal's DEL key is the PC's Backspace.
  if ((*key)[0] == '\n') return std::string(1, '\r');
  if (terminal_ && (*key)[0] == 0x7F) return std::string(1, '\b');
  return key;
}

}  // namespace tsvr
