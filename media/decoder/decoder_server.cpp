// SPDX-License-Identifier: MIT
// The zygote and its sessions: descriptors received, a process forked per input, the
// sandbox shut before the job is read, then one request after another.
#include "media/decoder/decoder_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "media/decoder/granted_files.h"
#include "media/decoder/sandbox.h"
#include "media/decoder_wire.h"

namespace tsvr::decoder {

std::string SessionDecoder::Read(uint64_t, uint32_t, std::vector<uint8_t>&, std::vector<uint8_t>&) {
  return "this decoder reads no sectors";
}

namespace {

constexpr int kControl = 3;   // the zygote's socket to the program
constexpr int kSession = 3;   // a session's socket, in the session process
constexpr int kFirstFile = 4; // then its input files

void CloseFrom(int from) { close_range(unsigned(from), ~0u, 0); }

// The descriptors of one session, as the program attached them to its byte.
std::vector<int> ReceiveSession(bool& ended) {
  char byte = 0;
  iovec io{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (kMostFiles + 1))];
  msghdr m{};
  m.msg_iov = &io, m.msg_iovlen = 1, m.msg_control = control, m.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(kControl, &m, MSG_CMSG_CLOEXEC);
  std::vector<int> fds;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        fds.push_back(fd);
      }
    }
  ended = n == 0 || (n < 0 && errno != EINTR);
  if (n != 1 || byte != 'S' || (m.msg_flags & MSG_CTRUNC) || fds.empty()) {
    for (int fd : fds) close(fd);
    fds.clear();
  }
  return fds;
}

// The session's socket becomes descriptor 3 and its files 4, 5, ...; nothing else of
// the zygote's stays open.
bool PlaceDescriptors(const std::vector<int>& fds) {
  std::vector<int> high;
  for (int fd : fds) {
    const int h = fcntl(fd, F_DUPFD_CLOEXEC, 1000);
    if (h < 0) return false;
    high.push_back(h);
  }
  for (size_t i = 0; i < high.size(); ++i)
    if (dup2(high[i], kSession + int(i)) != kSession + int(i)) return false;
  CloseFrom(kSession + int(high.size()));
  return true;
}

void Reply(const Wire& w) {
  if (!SendMessage(kSession, w)) _exit(0);
}

void Fail(const std::string& text, Message type = Message::Failed) {
  Wire w;
  w.Put8(uint8_t(type));
  w.PutText(text.substr(0, kMostText));
  Reply(w);
}

bool ReadOpen(Wire& in, OpenJob& job) {
  return in.Get32(job.kind) && in.GetNumbers(job.numbers) && in.GetBytes(job.payload, kMostMessage) &&
         in.AtEnd();
}

// Answers the session's requests until the program closes its socket.
[[noreturn]] void Serve(const DecoderProgram& program, int files) {
  std::unique_ptr<SessionDecoder> decoder;
  for (;;) {
    std::vector<uint8_t> bytes;
    if (ReceiveMessage(kSession, bytes, kMostMessage) != Got::Message) _exit(0);
    Wire in(std::move(bytes));
    uint8_t type = 0;
    in.Get8(type);
    if (type == uint8_t(Message::Open) && !decoder) {
      OpenJob job;
      if (!ReadOpen(in, job)) _exit(1);
      for (int i = 0; i < files; ++i) job.files.push_back("/proc/self/fd/" + std::to_string(kFirstFile + i));
      for (const DecoderEntry& e : program.decoders)
        if (e.kind == job.kind) decoder = e.make();
      if (!decoder) {
        Fail("no decoder of kind " + std::to_string(job.kind));
        _exit(0);
      }
      OpenedInfo opened;
      if (std::string error = decoder->Open(job, opened); !error.empty()) {
        Fail(error);
        _exit(0);
      }
      Wire w;
      w.Put8(uint8_t(Message::Opened));
      opened.numbers.resize(std::min(opened.numbers.size(), kMostNumbers));
      w.PutNumbers(opened.numbers);
      w.PutText(opened.text.substr(0, kMostText));
      Reply(w);
    } else if (type == uint8_t(Message::Read) && decoder) {
      uint64_t first = 0;
      uint32_t count = 0;
      if (!in.Get64(first) || !in.Get32(count) || !in.AtEnd() || count > kMostSectorsPerRead) _exit(1);
      std::vector<uint8_t> states, sectors;
      if (std::string error = decoder->Read(first, count, states, sectors); !error.empty()) {
        Fail(error);
        continue;
      }
      Wire w;
      w.Put8(uint8_t(Message::Sectors));
      w.PutBytes(states.data(), states.size());
      w.PutBytes(sectors.data(), sectors.size());
      Reply(w);
    } else {
      _exit(1);
    }
  }
}

// A session process, forked from the zygote with the session's descriptors.
[[noreturn]] void Session(const DecoderProgram& program, const std::vector<int>& fds, pid_t zygote) {
  // Ended with the zygote, which is ended with the program's thread.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != zygote) _exit(0);
  if (!PlaceDescriptors(fds)) _exit(1);
  const int files = int(fds.size()) - 1;
  for (int i = 0; i < files; ++i) GrantFile(kFirstFile + i);
  if (std::string error = ShutSandbox(); !error.empty()) {
    Fail("the decoder's sandbox could not be set up: " + error, Message::Unavailable);
    _exit(1);
  }
  Serve(program, files);
}

// Waits for the sessions that have ended; with `all`, ends the others first.
void Reap(std::vector<pid_t>& sessions, bool all) {
  for (auto it = sessions.begin(); it != sessions.end();) {
    if (all) kill(*it, SIGKILL);
    pid_t got;
    while ((got = waitpid(*it, nullptr, all ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    it = got == 0 ? it + 1 : sessions.erase(it);
  }
}

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The zygote's start: alone with its control socket, the libraries ready, no longer
// root, and bound to the thread that started it.
std::string SetUpZygote(const DecoderProgram& program, pid_t parent) {
  CloseFrom(kControl + 1);
  // The libraries' time stamps use the time zone: read now, and never again, as
  // glibc would each time while TZ is unset.
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 1);
  tzset();
  if (program.prepare) program.prepare();
  if (std::string error = LeaveRoot(); !error.empty()) return error;
  // Set after the change of user, which clears it.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) return "its program is gone";
  signal(SIGPIPE, SIG_IGN);
  return "";
}

}  // namespace

int ServeDecoders(int argc, char** argv, const DecoderProgram& program) {
  if (argc != 3 || std::strcmp(argv[1], "--serve") != 0 || !IsSocket(kControl)) {
    std::fprintf(stderr,
                 "%s: the decoder of tsvr and tsvr-scan, which start it themselves; it is not run by hand\n",
                 argc ? argv[0] : "tsvr-decode");
    return 2;
  }
  const pid_t parent = pid_t(std::atol(argv[2]));
  if (std::string error = SetUpZygote(program, parent); !error.empty()) {
    std::fprintf(stderr, "tsvr-decode: %s\n", error.c_str());
    return 1;
  }
  const pid_t self = getpid();
  std::vector<pid_t> sessions;
  for (;;) {
    Reap(sessions, false);
    bool ended = false;
    std::vector<int> fds = ReceiveSession(ended);
    if (ended) break;
    if (fds.empty()) continue;
    const pid_t child = fork();
    if (child == 0) Session(program, fds, self);
    if (child > 0) sessions.push_back(child);
    // A session that could not be forked: the program sees its socket close.
    for (int fd : fds) close(fd);
  }
  // The thread that started it has ended, and with it all its sessions: none outlives
  // the zygote, not even as a process to be reaped by someone else.
  Reap(sessions, true);
  return 0;
}

}  // namespace tsvr::decoder
