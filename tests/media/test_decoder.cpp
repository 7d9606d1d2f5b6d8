// SPDX-License-Identifier: MIT
// A decoder program for the sandbox tests: the real server and sandbox, with decoders
// that do what a library subverted by a crafted file might try, and a few that report
// what they may still do.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/decoder/decoder_server.h"
#include "tests/media/test_decoder_kinds.h"

namespace {

using tsvr::decoder::OpenedInfo;
using tsvr::decoder::OpenJob;
using tsvr::decoder::SessionDecoder;
using namespace tsvr::test;

std::string Text(const OpenJob& job) { return std::string(job.payload.begin(), job.payload.end()); }

// Each decoder gives "" only when the sandbox let it do what it tried.
std::string Misbehave(const OpenJob& job) {
  const std::string arg = Text(job);
  switch (TestKind(job.kind)) {
    case TestKind::OpenFile:
      return syscall(SYS_openat, AT_FDCWD, arg.c_str(), O_RDONLY) >= 0 ? "" : "open failed";
    case TestKind::CreateFile:
      return open(arg.c_str(), O_CREAT | O_WRONLY, 0600) >= 0 ? "" : "create failed";
    case TestKind::RunProgram: {
      char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(arg.c_str()), nullptr};
      execv("/bin/sh", argv);
      return "exec failed";
    }
    case TestKind::ConnectSocket: {
      const int s = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, arg.c_str(), sizeof a.sun_path - 1);
      return s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? "" : "connect failed";
    }
    case TestKind::TakeMemory: {
      const size_t bytes = size_t(2) << 30;
      auto* p = new uint8_t[bytes];
      std::memset(p, 1, bytes);
      return p[bytes - 1] == 1 ? "" : "no memory";
    }
    case TestKind::Spin: {
      static volatile int never = 0;
      while (!never) {
      }
      return "";
    }
    default:
      return "no such test";
  }
}

class Misbehaving : public SessionDecoder {
 public:
  std::string Open(const OpenJob& job, OpenedInfo& opened) override {
    std::string error = Misbehave(job);
    opened.text = "it was let through";
    return error;
  }
};

// Reads input 0 by its name as a library would, tries to open it for writing, and
// keeps the payload in a scratch file made with mkstemp and read back by its name.
class UsesFiles : public SessionDecoder {
 public:
  std::string Open(const OpenJob& job, OpenedInfo& opened) override {
    if (job.files.empty()) return "no input";
    const char* name = job.files[0].c_str();
    struct stat st {};
    if (stat(name, &st) != 0) return "stat failed";
    std::string input(size_t(st.st_size), '\0');
    FILE* in = std::fopen(name, "rb");
    if (!in || std::fread(input.data(), 1, input.size(), in) != input.size()) return "read failed";
    std::fclose(in);
    FILE* writable = std::fopen(name, "r+b");
    const std::string refused = writable ? "writable" : "read-only";
    char scratch[] = "/tmp/scratch-XXXXXX";
    const int fd = mkstemp(scratch);
    if (fd < 0) return "mkstemp failed";
    close(fd);
    FILE* out = std::fopen(scratch, "wb");
    if (!out) return "scratch not opened";
    std::fwrite(job.payload.data(), 1, job.payload.size(), out);
    std::fclose(out);
    std::string back(job.payload.size(), '\0');
    FILE* again = std::fopen(scratch, "rb");
    if (!again || std::fread(back.data(), 1, back.size(), again) != back.size()) return "scratch not read back";
    std::fclose(again);
    if (std::remove(scratch) != 0) return "scratch not removed";
    opened.text = input + "|" + refused + "|" + back;
    return "";
  }
};

class ReportsItself : public SessionDecoder {
 public:
  std::string Open(const OpenJob&, OpenedInfo& opened) override {
    static int sessions = 0;  // one process per session: always 1
    opened.numbers = {getuid(), geteuid(), getgid(), ++sessions};
    return "";
  }
};

template <typename T>
std::unique_ptr<SessionDecoder> Make() {
  return std::make_unique<T>();
}

}  // namespace

int main(int argc, char** argv) {
  tsvr::decoder::DecoderProgram program;
  for (TestKind k : {TestKind::OpenFile, TestKind::CreateFile, TestKind::RunProgram, TestKind::ConnectSocket,
                     TestKind::TakeMemory, TestKind::Spin})
    program.decoders.push_back({uint32_t(k), Make<Misbehaving>});
  program.decoders.push_back({uint32_t(TestKind::UsesFiles), Make<UsesFiles>});
  program.decoders.push_back({uint32_t(TestKind::ReportsItself), Make<ReportsItself>});
  return tsvr::decoder::ServeDecoders(argc, argv, program);
}
