// SPDX-License-Identifier: MIT
// The sandbox: the user given up, the limits set, and a libseccomp filter that allows
// what decoding a file from descriptors into memory needs, and nothing more.
#include "media/decoder/sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#if defined(TSVR_ADDRESS_SANITIZER)
#include <sanitizer/common_interface_defs.h>
#endif

namespace tsvr::decoder {
namespace {

std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The address-space limit cannot hold under AddressSanitizer, which reserves terabytes
// of shadow memory at start.
#if defined(TSVR_ADDRESS_SANITIZER)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

bool Limit(int resource, rlim_t most) {
  const rlimit r{most, most};
  return setrlimit(resource, &r) == 0;
}

struct Filter {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
  ~Filter() { seccomp_release(ctx); }
  bool ok = ctx != nullptr;
  void Allow(int call) { ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) == 0; }
  void Allow(int call, scmp_arg_cmp arg) { ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 1, arg) == 0; }
};

// The calls a library needs to read its descriptors, use memory and end.
void AllowDecoding(Filter& f) {
  for (int call : {SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(write), SCMP_SYS(writev),
                   SCMP_SYS(pwrite64), SCMP_SYS(lseek), SCMP_SYS(close), SCMP_SYS(fstat), SCMP_SYS(ftruncate),
                   SCMP_SYS(dup), SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise),
                   SCMP_SYS(memfd_create), SCMP_SYS(getrandom), SCMP_SYS(clock_gettime),
                   SCMP_SYS(gettimeofday), SCMP_SYS(time), SCMP_SYS(getpid), SCMP_SYS(getuid),
                   SCMP_SYS(geteuid), SCMP_SYS(getgid), SCMP_SYS(getegid), SCMP_SYS(futex),
                   SCMP_SYS(exit), SCMP_SYS(exit_group), SCMP_SYS(rt_sigreturn)})
    f.Allow(call);
  // The sanitizers of a fuzzing build set up a signal stack, and find which memory
  // can be read through a pipe, for their reports; their try at the memory map (with
  // open, which no library calls) fails, and they use the one read before the filter.
  if (kAddressSanitizer) {
    for (int call : {SCMP_SYS(sigaltstack), SCMP_SYS(pipe2), SCMP_SYS(gettid)}) f.Allow(call);
    f.ok = f.ok && seccomp_rule_add(f.ctx, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), 0) == 0;
  }
  // fstat of a descriptor is newfstatat with an empty name.
  f.Allow(SCMP_SYS(newfstatat), SCMP_A3(SCMP_CMP_EQ, AT_EMPTY_PATH));
  // Memory, but no page that may be run: nothing injected can be made code.
  f.Allow(SCMP_SYS(mmap), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
  f.Allow(SCMP_SYS(mprotect), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
  // send() on the session socket, which names no address.
  f.Allow(SCMP_SYS(sendto), SCMP_A4(SCMP_CMP_EQ, 0));
  for (int command : {F_GETFL, F_GETFD, F_SETFD, F_DUPFD_CLOEXEC})
    f.Allow(SCMP_SYS(fcntl), SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(command)));
}

}  // namespace

std::string LeaveRoot() {
  if (geteuid() == 0 || getuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    if (uid == 0) return "the user nobody is root";
    if (setgroups(0, nullptr) != 0) return Failed("setgroups");
    if (setresgid(gid, gid, gid) != 0) return Failed("setresgid");
    if (setresuid(uid, uid, uid) != 0) return Failed("setresuid");
    if (setuid(0) == 0 || getuid() == 0 || geteuid() == 0) return "root could not be given up";
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return Failed("no new privileges");
  // Set after the change of user, which sets it back.
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return Failed("not dumpable");
  if (!Limit(RLIMIT_CORE, 0)) return Failed("no core dumps");
  return "";
}

std::string ShutSandbox() {
  if (!kAddressSanitizer && !Limit(RLIMIT_AS, kMostSessionMemory)) return Failed("address-space limit");
  if (!Limit(RLIMIT_FSIZE, kMostSessionFileBytes)) return Failed("file-size limit");
  if (!Limit(RLIMIT_NOFILE, 128)) return Failed("descriptor limit");
  if (!Limit(RLIMIT_CPU, kSessionCpuSeconds)) return Failed("CPU limit");
#if defined(TSVR_ADDRESS_SANITIZER)
  __sanitizer_sandbox_on_notify(nullptr);
#endif
  Filter f;
  AllowDecoding(f);
  if (!f.ok) return "the system-call filter could not be built";
  const int loaded = seccomp_load(f.ctx);
  if (loaded != 0) return std::string("the system-call filter could not be loaded: ") + std::strerror(-loaded);
  return "";
}

}  // namespace tsvr::decoder
