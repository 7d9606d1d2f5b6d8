// SPDX-License-Identifier: MIT
// The child process of a decoder: fork, decode, send the result down a pipe, and wait.
#include "media/child_decoder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

namespace tsvr {
namespace {

constexpr int kDecodeSeconds = 20;  // a diskette decodes in milliseconds

// The result as bytes down a pipe, and back.
class Wire {
 public:
  void Put32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
  }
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
  bool GetBytes(std::vector<uint8_t>& out) {
    uint32_t n = 0;
    if (!Get32(n) || n > bytes_.size() - at_) return false;
    out.assign(bytes_.begin() + long(at_), bytes_.begin() + long(at_ + n));
    at_ += n;
    return true;
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

void Send(const ChildResult& result, int fd) {
  Wire w;
  if (auto* error = std::get_if<std::string>(&result)) {
    w.Put32(0);
    w.PutBytes(error->data(), error->size());
  } else {
    const ChildDecoded& d = std::get<ChildDecoded>(result);
    w.Put32(1);
    const Geometry& g = d.image.geometry;
    for (int v : {g.cylinders, g.heads, g.sectorsPerTrack, d.numbers[0], d.numbers[1], d.numbers[2]})
      w.Put32(uint32_t(v));
    w.PutBytes(d.text.data(), d.text.size());
    w.PutBytes(d.image.states.data(), d.image.states.size());
    w.PutBytes(d.image.bytes.data(), d.image.bytes.size());
  }
  for (size_t done = 0; done < w.bytes().size();) {
    ssize_t n = write(fd, w.bytes().data() + done, w.bytes().size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
}

std::optional<ChildResult> Receive(Wire& w) {
  uint32_t ok = 0, v[6];
  std::vector<uint8_t> text, states;
  if (!w.Get32(ok)) return std::nullopt;
  if (!ok) {
    if (!w.GetBytes(text)) return std::nullopt;
    return ChildResult(std::string(text.begin(), text.end()));
  }
  for (uint32_t& x : v)
    if (!w.Get32(x)) return std::nullopt;
  ChildDecoded d;
  d.image.geometry = Geometry{int(v[0]), int(v[1]), int(v[2])};
  d.numbers = {int32_t(v[3]), int32_t(v[4]), int32_t(v[5])};
  if (!w.GetBytes(text) || !w.GetBytes(states) || !w.GetBytes(d.image.bytes)) return std::nullopt;
  d.text.assign(text.begin(), text.end());
  if (d.image.bytes.size() != d.image.geometry.Bytes() || states.size() * 512 != d.image.bytes.size())
    return std::nullopt;
  for (uint8_t s : states) d.image.states.push_back(s > 2 ? SectorRead::DataError : SectorRead(s));
  return ChildResult(std::move(d));
}

// Everything the child sends, or nothing when it is late.
std::optional<Wire> Collect(int fd) {
  Wire wire;
  uint8_t chunk[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDecodeSeconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0) return std::nullopt;
    int ready = poll(&p, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return std::nullopt;
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return wire;
    wire.bytes().insert(wire.bytes().end(), chunk, chunk + n);
  }
}

}  // namespace

ChildResult DecodeInChild(const std::string& failure, const std::function<ChildResult()>& decode) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return failure + " (no pipe)";
  const pid_t child = fork();
  if (child < 0) {
    close(pipeFds[0]), close(pipeFds[1]);
    return failure + " (no process)";
  }
  if (child == 0) {
    close(pipeFds[0]);
    // What the library prints goes nowhere.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1), dup2(null, 2);
    Send(decode(), pipeFds[1]);
    _exit(0);
  }
  close(pipeFds[1]);
  std::optional<Wire> wire = Collect(pipeFds[0]);
  close(pipeFds[0]);
  if (!wire) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!wire) return failure + " (it did not finish)";
  std::optional<ChildResult> result;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) result = Receive(*wire);
  if (!result) return failure;
  return std::move(*result);
}

}  // namespace tsvr
