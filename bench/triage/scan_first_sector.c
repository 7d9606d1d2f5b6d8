// SPDX-License-Identifier: MIT
// The least a boot sector scan can do, in plain C: the second baseline of the triage
// benchmark. Walks DIR on one thread, then on THREADS threads opens each file, reads
// its first 512 bytes with pread, looks for each of the signatures with memmem (all of
// them, every time) and closes it. Prints the path of every file where one matched.
//
//   scan_first_sector THREADS DIR SIGNATURES
//
// SIGNATURES is the benchmark's ClamAV database (name:0:0,504:hex lines), whose hex
// fields are the 32 signatures. Exit status 0, or 2 on bad arguments or input.
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kSector = 512, kMaxSignatures = 64, kMaxSignature = 64 };

struct Signature {
  unsigned char bytes[kMaxSignature];
  size_t size;
};

static struct Signature signatures[kMaxSignatures];
static size_t signatureCount;

static char** paths;
static size_t pathCount, pathCapacity;
static atomic_size_t next;
static unsigned char* found;  // one flag a path, each written by the thread that read it

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The hex field after the last ':' of each line.
static int ReadSignatures(const char* file) {
  FILE* f = fopen(file, "r");
  if (!f) return 0;
  char line[512];
  while (signatureCount < kMaxSignatures && fgets(line, sizeof line, f)) {
    const char* hex = strrchr(line, ':');
    if (!hex) continue;
    struct Signature* s = &signatures[signatureCount];
    s->size = 0;
    for (++hex; HexValue(hex[0]) >= 0 && HexValue(hex[1]) >= 0 && s->size < kMaxSignature; hex += 2)
      s->bytes[s->size++] = (unsigned char)(HexValue(hex[0]) * 16 + HexValue(hex[1]));
    if (s->size) ++signatureCount;
  }
  fclose(f);
  return signatureCount > 0;
}

static void Add(char* path) {
  if (pathCount == pathCapacity) {
    pathCapacity = pathCapacity ? 2 * pathCapacity : 4096;
    paths = realloc(paths, pathCapacity * sizeof *paths);
    if (!paths) exit(2);
  }
  paths[pathCount++] = path;
}

static void Walk(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return;
  const size_t length = strlen(dir);
  for (struct dirent* e; (e = readdir(d));) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    char* path = malloc(length + strlen(e->d_name) + 2);
    if (!path) exit(2);
    sprintf(path, "%s/%s", dir, e->d_name);
    if (e->d_type == DT_DIR) {
      Walk(path);
      free(path);
    } else if (e->d_type == DT_REG) {
      Add(path);
    } else {
      free(path);
    }
  }
  closedir(d);
}

static int Matches(const unsigned char* sector, size_t size) {
  int matched = 0;
  for (size_t i = 0; i < signatureCount; ++i)
    if (memmem(sector, size, signatures[i].bytes, signatures[i].size)) matched = 1;
  return matched;
}

static void* Work(void* unused) {
  (void)unused;
  unsigned char sector[kSector];
  for (size_t i; (i = atomic_fetch_add(&next, 1)) < pathCount;) {
    const int fd = open(paths[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t got = pread(fd, sector, sizeof sector, 0);
    close(fd);
    if (got > 0) found[i] = (unsigned char)Matches(sector, (size_t)got);
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 4 || atoi(argv[1]) < 1) {
    fprintf(stderr, "usage: scan_first_sector THREADS DIR SIGNATURES\n");
    return 2;
  }
  if (!ReadSignatures(argv[3])) {
    fprintf(stderr, "scan_first_sector: no signatures in %s\n", argv[3]);
    return 2;
  }
  const int threads = atoi(argv[1]);
  Walk(argv[2]);
  found = calloc(pathCount ? pathCount : 1, 1);
  pthread_t* pool = calloc((size_t)threads, sizeof *pool);
  if (!found || !pool) return 2;
  int started = 1;
  while (started < threads && pthread_create(&pool[started], NULL, Work, NULL) == 0) ++started;
  Work(NULL);
  for (int t = 1; t < started; ++t) pthread_join(pool[t], NULL);
  for (size_t i = 0; i < pathCount; ++i)
    if (found[i]) printf("%s\n", paths[i]);
  return 0;
}
