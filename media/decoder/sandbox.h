// SPDX-License-Identifier: MIT
// The decoder's sandbox: what a process that parses a stranger's file may still do.
//
// A session process holds its input files and its socket, opened for it by the
// program. Once shut in, it may read and write those descriptors and memory files of
// its own, take memory up to a bound and end; it may not open, create or remove a
// file, start a program, make or connect a socket, signal or trace another process,
// or change its limits. Whatever it tries beyond that ends it at once (SIGSYS), and
// the program reports the input as damaged.
#pragma once

#include <string>

// Whether this is a build with AddressSanitizer (gcc says so in one way, clang in another).
#if defined(__SANITIZE_ADDRESS__)
#define TSVR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TSVR_ADDRESS_SANITIZER 1
#endif
#endif

namespace tsvr::decoder {

// The address space a session may take: a 64 MB container, its decoded diskette and
// the library's own tables, with room to spare.
constexpr unsigned long long kMostSessionMemory = 1ull << 30;
// What it may write into a file of its own (a scratch file, an encoded diskette).
constexpr unsigned long long kMostSessionFileBytes = 256ull << 20;
constexpr int kSessionCpuSeconds = 30;

// For the zygote, once, before any input reaches it: run as root, it becomes the
// unprivileged user nobody (its groups dropped); then no new privileges for it and
// its sessions, and no core dumps or tracing by another process of that user. Gives
// "" or what failed (then it must not serve).
std::string LeaveRoot();

// For a session process, before it reads its job: the limits of memory, file size,
// descriptors and CPU time, and the system-call filter. Gives "" or what failed.
std::string ShutSandbox();

}  // namespace tsvr::decoder
