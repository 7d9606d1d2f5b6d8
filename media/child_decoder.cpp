// SPDX-License-Identifier: MIT
// The decoder process: forked once per thread, it reads one job after another from its
// socket, decodes, and sends the result back; the thread ends it when it misbehaves.
#include "media/child_decoder.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

namespace tsvr {
namespace {

constexpr int kDecodeSeconds = 20;          // a diskette decodes in milliseconds
constexpr uint32_t kMostReply = 80u << 20;  // a 64 MB image with its states and numbers
constexpr uint32_t kMostJob = 1u << 20;     // a path and four numbers; an error or a header
constexpr size_t kShared = kMostReply + kMostReply / 512;  // the bytes and their states
constexpr int kJobsPerDecoder = 1000;       // then a fresh process, whatever it kept

// Numbers and byte strings down a socket, and back.
class Wire {
 public:
  Wire() = default;
  explicit Wire(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void Put32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
  }
  void Put64(uint64_t v) { Put32(uint32_t(v)), Put32(uint32_t(v >> 32)); }
  void PutBytes(const void* p, size_t n) {
    Put32(uint32_t(n));
    bytes_.insert(bytes_.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  }
  bool Get32(uint32_t& v) {
    if (at_ + 4 > bytes_.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(bytes_[at_++]) << (8 * i);
    return true;
  }
  bool Get64(uint64_t& v) {
    uint32_t low = 0, high = 0;
    if (!Get32(low) || !Get32(high)) return false;
    v = uint64_t(high) << 32 | low;
    return true;
  }
  bool GetBytes(std::vector<uint8_t>& out) {
    uint32_t n = 0;
    if (!Get32(n) || n > bytes_.size() - at_) return false;
    out.assign(bytes_.begin() + long(at_), bytes_.begin() + long(at_ + n));
    at_ += n;
    return true;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }
  // The bytes behind their length, as they go down the socket.
  std::vector<uint8_t> Framed() const {
    Wire w;
    w.PutBytes(bytes_.data(), bytes_.size());
    return std::move(w.bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    // No SIGPIPE when the other side is gone: a failed write says it.
    ssize_t n = send(fd, bytes + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }

enum class Got { All, Closed, Late };

// `n` bytes, waiting at most until `deadline` when there is one.
Got ReadAll(int fd, uint8_t* at, size_t n,
            std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
  while (n) {
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Got::Late;
      pollfd p{fd, POLLIN, 0};
      int ready = poll(&p, 1, int(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return Got::Late;
      if (ready < 0) return Got::Closed;
    }
    ssize_t got = read(fd, at, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Got::Closed;
    at += got, n -= size_t(got);
  }
  return Got::All;
}

// One framed message: its length, then its bytes; nothing when it is too long.
Got ReadMessage(int fd, uint32_t most, std::vector<uint8_t>& out,
                std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
  uint8_t head[4];
  if (Got g = ReadAll(fd, head, 4, deadline); g != Got::All) return g;
  const uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 |
                     uint32_t(head[3]) << 24;
  if (n > most) return Got::Closed;
  out.resize(n);
  return ReadAll(fd, out.data(), n, deadline);
}

// A result goes down the socket as a framed message (the error text, or the numbers,
// the comment and the sizes); a diskette's states and bytes go through memory the
// program and its decoder share, written before the message that tells their sizes.
bool Send(int fd, uint8_t* shared, const ChildResult& result) {
  Wire w;
  const ChildDecoded* decoded = std::get_if<ChildDecoded>(&result);
  if (decoded && decoded->image.states.size() + decoded->image.bytes.size() > kShared)
    return Send(fd, shared, std::string("the diskette is too large"));
  if (!decoded) {
    const std::string& error = std::get<std::string>(result);
    w.Put32(0);
    w.PutBytes(error.data(), error.size());
    return WriteAll(fd, w.Framed());
  }
  const ChildDecoded& d = *decoded;
  w.Put32(1);
  const Geometry& g = d.image.geometry;
  for (int v : {g.cylinders, g.heads, g.sectorsPerTrack, d.numbers[0], d.numbers[1], d.numbers[2]})
    w.Put32(uint32_t(v));
  w.PutBytes(d.text.data(), d.text.size());
  w.Put32(uint32_t(d.image.states.size()));
  w.Put32(uint32_t(d.image.bytes.size()));
  std::memcpy(shared, d.image.states.data(), d.image.states.size());
  std::memcpy(shared + d.image.states.size(), d.image.bytes.data(), d.image.bytes.size());
  return WriteAll(fd, w.Framed());
}

// The result the decoder sent, or nothing when it is late, cut short or no diskette.
std::optional<ChildResult> Receive(int fd, const uint8_t* shared, std::chrono::steady_clock::time_point deadline,
                                   Got& got) {
  std::vector<uint8_t> header;
  if ((got = ReadMessage(fd, kMostJob, header, deadline)) != Got::All) return std::nullopt;
  Wire w(std::move(header));
  uint32_t ok = 0, v[6], states = 0, bytes = 0;
  std::vector<uint8_t> text;
  if (!w.Get32(ok)) return std::nullopt;
  if (!ok) {
    if (!w.GetBytes(text) || !w.AtEnd()) return std::nullopt;
    return ChildResult(std::string(text.begin(), text.end()));
  }
  for (uint32_t& x : v)
    if (!w.Get32(x)) return std::nullopt;
  if (!w.GetBytes(text) || !w.Get32(states) || !w.Get32(bytes) || !w.AtEnd()) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (v[i] > 0xFFFF) return std::nullopt;
  ChildDecoded d;
  d.image.geometry = Geometry{int(v[0]), int(v[1]), int(v[2])};
  d.numbers = {int32_t(v[3]), int32_t(v[4]), int32_t(v[5])};
  d.text.assign(text.begin(), text.end());
  if (d.image.geometry.Bytes() > kMostReply || bytes != d.image.geometry.Bytes() || uint64_t(states) * 512 != bytes)
    return std::nullopt;
  d.image.states.reserve(states);
  for (const uint8_t* s = shared; s < shared + states; ++s)
    d.image.states.push_back(*s > 2 ? SectorRead::DataError : SectorRead(*s));
  d.image.bytes.assign(shared + states, shared + states + bytes);
  return ChildResult(std::move(d));
}

// The decoder process's life: a job in, its result out, until the socket closes.
[[noreturn]] void Serve(int fd, uint8_t* shared) {
  for (;;) {
    std::vector<uint8_t> bytes;
    if (ReadMessage(fd, kMostJob, bytes) != Got::All) _exit(0);
    Wire in(std::move(bytes));
    uint64_t function = 0;
    uint32_t numbers[4];
    std::vector<uint8_t> path;
    if (!in.Get64(function)) _exit(1);
    for (uint32_t& n : numbers)
      if (!in.Get32(n)) _exit(1);
    if (!in.GetBytes(path) || !in.AtEnd()) _exit(1);
    ChildJob job;
    job.path.assign(path.begin(), path.end());
    for (int i = 0; i < 4; ++i) job.numbers[size_t(i)] = int32_t(numbers[i]);
    const ChildDecoder decoder = reinterpret_cast<ChildDecoder>(function);
    if (!Send(fd, shared, decoder(job))) _exit(0);
  }
}

// Every descriptor from `from` up closed: the decoder keeps none of the program's files,
// and none of the sockets of other threads' decoders, which then could not see their
// thread close them.
void CloseFrom(int from) {
  if (close_range(unsigned(from), ~0u, 0) == 0) return;
  const long most = std::min(sysconf(_SC_OPEN_MAX), 65536L);
  for (int fd = from; fd < most; ++fd) close(fd);
}

// A thread's decoder process and its socket.
class Decoder {
 public:
  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() { End(); }

  ChildResult Run(const std::string& failure, ChildDecoder decoder, const ChildJob& job) {
    Wire w;
    w.Put64(reinterpret_cast<uint64_t>(decoder));
    for (int32_t n : job.numbers) w.Put32(uint32_t(n));
    w.PutBytes(job.path.data(), job.path.size());
    const std::vector<uint8_t> request = w.Framed();
    // A decoder that has gone while it waited gets one fresh one in its place.
    bool sent = false;
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
      const bool fresh = pid_ < 0 || owner_ != getpid();
      if (fresh && !Start()) return failure + " (no process)";
      sent = WriteAll(fd_, request);
      if (!sent) End();
      if (!sent && fresh) break;
    }
    if (!sent) return failure + " (no process)";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDecodeSeconds);
    Got got = Got::All;
    std::optional<ChildResult> result = Receive(fd_, shared_, deadline, got);
    if (got == Got::Late) {
      End();
      return failure + " (it did not finish)";
    }
    // A file the library failed on may have left it broken or holding memory: the next
    // file gets a fresh process. So does garbage, and a process that has served long.
    if (!result || std::holds_alternative<std::string>(*result) || ++jobs_ >= kJobsPerDecoder) End();
    if (!result) return failure;
    return std::move(*result);
  }

 private:
  bool Start() {
    End();
    int fds[2];
    // Pages of it are taken only as far as a diskette fills it, once for the run.
    void* shared = mmap(nullptr, kShared, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (shared == MAP_FAILED) return false;
    shared_ = static_cast<uint8_t*>(shared);
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return End(), false;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
      close(fds[0]), close(fds[1]);
      return End(), false;
    }
    if (child == 0) {
      // Ended with the thread that started it, should that end without closing it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      // The socket above the standard descriptors, which then lead nowhere: what the
      // library prints is lost, and it reads no input.
      int socket = fcntl(fds[1], F_DUPFD, 3);
      if (socket < 0) _exit(1);
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) dup2(null, 0), dup2(null, 1), dup2(null, 2);
      if (socket != 3 && dup2(socket, 3) != 3) _exit(1);
      CloseFrom(4);
      // The heap kept between jobs rather than given back and faulted in again for
      // every diskette.
      mallopt(M_MMAP_THRESHOLD, 64 << 20);
      mallopt(M_TRIM_THRESHOLD, 256 << 20);
      Serve(3, shared_);
    }
    close(fds[1]);
    pid_ = child, fd_ = fds[0], owner_ = parent, jobs_ = 0;
    return true;
  }

  // Ends the process: between jobs it waits for the next and loses nothing; in a job it
  // has misbehaved.
  void End() {
    if (fd_ >= 0) close(fd_);
    // In a process forked from this one the decoder is not its child: its copy of the
    // socket is closed, and the decoder left alone.
    if (pid_ > 0 && owner_ == getpid()) {
      kill(pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (shared_) munmap(shared_, kShared);
    pid_ = -1, fd_ = -1, jobs_ = 0, shared_ = nullptr;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  pid_t owner_ = 0;
  int jobs_ = 0;
  uint8_t* shared_ = nullptr;
};

}  // namespace

ChildResult DecodeInChild(const std::string& failure, ChildDecoder decoder, const ChildJob& job) {
  thread_local Decoder decoderProcess;
  return decoderProcess.Run(failure, decoder, job);
}

}  // namespace tsvr
