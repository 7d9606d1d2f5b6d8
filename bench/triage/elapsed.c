// SPDX-License-Identifier: MIT
// The clock of the triage benchmarks: the wall time of a command, from just before the
// fork to just after its exit is reaped, with nothing of a shell or of a clock program
// in it.
//
//   elapsed [-n COUNT] OUTPUT COMMAND [ARG...]
//
// Runs COMMAND COUNT times (once by default), its standard output into OUTPUT (made
// anew each run), its standard error thrown away, and prints the seconds one run took
// on average. Exit status 0 once the runs are done, whatever COMMAND returned; 2 on bad
// arguments.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void RunOnce(const char* output, char** command) {
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (out < 0 || null < 0 || dup2(out, 1) < 0 || dup2(null, 2) < 0) _exit(126);
    execvp(command[0], command);
    _exit(127);
  }
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  if (child < 0 || (WIFEXITED(status) && WEXITSTATUS(status) >= 126))
    fprintf(stderr, "elapsed: could not run %s\n", command[0]);
}

int main(int argc, char** argv) {
  int first = 1;
  long count = 1;
  if (argc > 2 && strcmp(argv[1], "-n") == 0) {
    count = atol(argv[2]);
    first = 3;
  }
  if (count < 1 || argc - first < 2) {
    fprintf(stderr, "usage: elapsed [-n COUNT] OUTPUT COMMAND [ARG...]\n");
    return 2;
  }
  const double start = Now();
  for (long i = 0; i < count; ++i) RunOnce(argv[first], argv + first + 1);
  printf("%.6f\n", (Now() - start) / (double)count);
  return 0;
}
