// SPDX-License-Identifier: MIT
// The thread's zygote started with posix_spawn, a socket pair per session handed to it
// with the input files, and the answers checked against every bound.
#include "media/decoder_client.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "media/decoder_wire.h"

#ifndef TSVR_LIBEXEC_FROM_BIN
#define TSVR_LIBEXEC_FROM_BIN "../libexec/tessivar"
#endif

extern char** environ;

namespace tsvr {
namespace {

using decoder::Got;
using decoder::Message;
using decoder::Wire;

std::mutex settingsLock;
int answerMilliseconds = 20000;  // a diskette decodes in milliseconds
std::string programPath;  // "" until found or named
bool keepStandardError = false;

std::string DirectoryOfSelf() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, size_t(n));
  return path.substr(0, path.rfind('/'));
}

// tsvr-decode beside the program (a build tree), else where it is installed.
std::string FindDecoderProgram() {
  const std::string dir = DirectoryOfSelf();
  for (const std::string& candidate :
       {dir + "/tsvr-decode", dir + "/" TSVR_LIBEXEC_FROM_BIN "/tsvr-decode"})
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  return "";
}

DecoderFailure Died() { return {DecoderFailure::Died, ""}; }

// A thread's zygote: its process and its control socket.
class Zygote {
 public:
  Zygote() = default;
  Zygote(const Zygote&) = delete;
  Zygote& operator=(const Zygote&) = delete;
  ~Zygote() { End(false); }

  // A session's socket, the zygote told to fork its process; or why there is none.
  std::variant<UniqueFd, DecoderFailure> StartSession(const std::vector<int>& files) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::string program = Program();
      if (pid_ < 0 || owner_ != getpid() || program != program_) {
        End(false);
        if (std::string error = Start(program); !error.empty())
          return DecoderFailure{DecoderFailure::NoDecoder, error};
      }
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return DecoderFailure{DecoderFailure::NoDecoder, std::string("no socket: ") + std::strerror(errno)};
      UniqueFd mine(pair[0]), theirs(pair[1]);
      std::vector<int> fds{theirs.get()};
      fds.insert(fds.end(), files.begin(), files.end());
      if (Send(fds)) return mine;
      // A zygote gone while it waited: one fresh one in its place.
      End(true);
    }
    return DecoderFailure{DecoderFailure::NoDecoder, "the decoder process does not take sessions"};
  }

  // Ends the zygote and every session it forked (they die with it). In a process
  // forked from the one that started it, only the copy of its socket is closed.
  void End(bool kill) {
    control_.Reset();
    if (pid_ > 0 && owner_ == getpid()) {
      if (kill) ::kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }

 private:
  std::string Start(const std::string& program) {
    if (program.empty())
      return "the decoder program tsvr-decode is not beside the program nor in " TSVR_LIBEXEC_FROM_BIN;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::strerror(errno);
    UniqueFd mine(pair[0]), theirs(pair[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!KeepStandardError()) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
    // Nothing else of the program's: none of its files, nor the sockets of the other
    // threads' zygotes, which then could not see their thread close them.
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    const std::string parent = std::to_string(getpid());
    char* argv[] = {const_cast<char*>("tsvr-decode"), const_cast<char*>("--serve"), const_cast<char*>(parent.c_str()),
                    nullptr};
    std::vector<std::string> env = Environment();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return program + ": " + std::strerror(error);
    pid_ = pid, owner_ = getpid(), control_ = std::move(mine), program_ = program;
    return "";
  }

  // The decoder needs no setting of the user's but the time zone of its time stamps.
  static std::vector<std::string> Environment() {
    std::vector<std::string> env;
    if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
    return env;
  }

  static std::string Program() {
    std::lock_guard<std::mutex> lock(settingsLock);
    if (programPath.empty()) programPath = FindDecoderProgram();
    return programPath;
  }

  static bool KeepStandardError() {
    std::lock_guard<std::mutex> lock(settingsLock);
    return keepStandardError;
  }

  bool Send(const std::vector<int>& fds) {
    char byte = 'S';
    iovec io{&byte, 1};
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    msghdr m{};
    m.msg_iov = &io, m.msg_iovlen = 1, m.msg_control = control.data(), m.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET, c->cmsg_type = SCM_RIGHTS, c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    for (;;) {
      const ssize_t n = sendmsg(control_.get(), &m, MSG_NOSIGNAL);
      if (n == 1) return true;
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }

  pid_t pid_ = -1;
  pid_t owner_ = 0;
  UniqueFd control_;
  std::string program_;
};

Zygote& ThreadZygote() {
  thread_local Zygote zygote;
  return zygote;
}

// The answer to the last request, or why there is none. A session that misbehaves
// ends the zygote, and its process with it.
std::variant<std::vector<uint8_t>, DecoderFailure> Exchange(int socket, const Wire& request) {
  std::vector<uint8_t> reply;
  Got got = Got::Closed;
  int wait = 0;
  {
    std::lock_guard<std::mutex> lock(settingsLock);
    wait = answerMilliseconds;
  }
  if (decoder::SendMessage(socket, request))
    got = decoder::ReceiveMessage(socket, reply, decoder::kMostMessage, decoder::NowMs() + wait);
  if (got == Got::Message) return reply;
  // A session that closed its socket has ended (or soon will, at its CPU limit); one
  // that is late or sends too much may go on, and is ended with its zygote.
  if (got != Got::Closed) ThreadZygote().End(true);
  return DecoderFailure{got == Got::Late ? DecoderFailure::Late : DecoderFailure::Died, ""};
}

// A Failed answer's text, or nothing when `w` is not one.
std::optional<DecoderFailure> Refusal(Wire& w, uint8_t type) {
  if (type != uint8_t(Message::Failed) && type != uint8_t(Message::Unavailable)) return std::nullopt;
  std::string text;
  if (!w.GetText(text) || !w.AtEnd()) return Died();
  // The text goes into reports: printable ASCII, and not too long.
  for (char& c : text)
    if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) c = '?';
  const auto why = type == uint8_t(Message::Failed) ? DecoderFailure::Refused : DecoderFailure::NoDecoder;
  return DecoderFailure{why, text.substr(0, 200)};
}

}  // namespace

std::variant<DecoderOpened, DecoderFailure> ParseOpened(std::vector<uint8_t> reply) {
  Wire w(std::move(reply));
  uint8_t type = 0;
  if (!w.Get8(type)) return Died();
  if (auto refused = Refusal(w, type)) return *refused;
  DecoderOpened opened;
  if (type != uint8_t(Message::Opened) || !w.GetNumbers(opened.numbers) || !w.GetText(opened.text) || !w.AtEnd())
    return Died();
  return opened;
}

std::variant<DecodedSectors, DecoderFailure> ParseSectors(std::vector<uint8_t> reply, uint32_t count) {
  Wire w(std::move(reply));
  uint8_t type = 0;
  if (!w.Get8(type)) return Died();
  if (auto refused = Refusal(w, type)) return *refused;
  std::vector<uint8_t> states;
  DecodedSectors sectors;
  if (type != uint8_t(Message::Sectors) || !w.GetBytes(states, count) || states.size() != count ||
      !w.GetBytes(sectors.bytes, size_t(count) * 512) || sectors.bytes.size() != size_t(count) * 512 || !w.AtEnd())
    return Died();
  sectors.states.reserve(count);
  for (uint8_t s : states) {
    if (s > decoder::kStateNotFound) return Died();
    sectors.states.push_back(SectorRead(s));
  }
  return sectors;
}

std::variant<DecoderSession, DecoderFailure> DecoderSession::Open(const DecoderJob& job) {
  if (job.files.size() + 1 > decoder::kMostFiles || job.numbers.size() > decoder::kMostNumbers ||
      job.payload.size() > decoder::kMostMessage - 4096)
    return DecoderFailure{DecoderFailure::NoDecoder, "the job is too large for a decoder"};
  auto socket = ThreadZygote().StartSession(job.files);
  if (auto* failure = std::get_if<DecoderFailure>(&socket)) return *failure;
  DecoderSession session;
  session.socket_ = std::move(std::get<UniqueFd>(socket));
  Wire w;
  w.Put8(uint8_t(Message::Open));
  w.Put32(uint32_t(job.kind));
  w.PutNumbers(job.numbers);
  w.PutBytes(job.payload.data(), job.payload.size());
  auto reply = Exchange(session.socket_.get(), w);
  if (auto* failure = std::get_if<DecoderFailure>(&reply)) return *failure;
  auto opened = ParseOpened(std::move(std::get<std::vector<uint8_t>>(reply)));
  if (auto* failure = std::get_if<DecoderFailure>(&opened)) {
    if (failure->why == DecoderFailure::Died) ThreadZygote().End(true);
    return *failure;
  }
  session.opened_ = std::move(std::get<DecoderOpened>(opened));
  return session;
}

std::variant<DecodedSectors, DecoderFailure> DecoderSession::Read(uint64_t first, uint32_t count) {
  if (!socket_ || count > decoder::kMostSectorsPerRead) return Died();
  Wire w;
  w.Put8(uint8_t(Message::Read));
  w.Put64(first);
  w.Put32(count);
  auto reply = Exchange(socket_.get(), w);
  if (auto* failure = std::get_if<DecoderFailure>(&reply)) {
    socket_.Reset();
    return *failure;
  }
  auto sectors = ParseSectors(std::move(std::get<std::vector<uint8_t>>(reply)), count);
  if (auto* failure = std::get_if<DecoderFailure>(&sectors); failure && failure->why == DecoderFailure::Died) {
    socket_.Reset();
    ThreadZygote().End(true);
  }
  return sectors;
}

void UseDecoderProgram(const std::string& path) {
  std::lock_guard<std::mutex> lock(settingsLock);
  programPath = path;
}

void SetDecoderAnswerTime(int milliseconds) {
  std::lock_guard<std::mutex> lock(settingsLock);
  answerMilliseconds = milliseconds;
}

void KeepDecoderStandardError(bool keep) {
  std::lock_guard<std::mutex> lock(settingsLock);
  keepStandardError = keep;
}

}  // namespace tsvr
