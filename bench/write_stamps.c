// farm_write_stamps.so, loaded into a farm run by LD_PRELOAD: stamps the moments at which the
// program's own write(1, ...) calls put out three of its lines, whatever standard output is
// (/dev/null included), so that the bench can time parts of a run without reading its output.
//
//   employing  the write that carries "Employing workers..." (the values are filled by then)
//   last       the write that carries the last hand-out line, "Farmer: 0 bytes to go..."
//   total      the write that carries "Total sum of generated values"
//
// Each stamp is CLOCK_MONOTONIC in seconds, taken when the write has returned. At exit the three
// go to the file that FARM_STAMPS names, as "employing last total", -1 for a line never seen.
//
// The scan costs the writing thread almost nothing, so that what is timed is the program's own
// pace: "Employing workers..." is looked for only until it is seen (among the prompts' short
// writes), the last hand-out line only as the last "Farmer: " of each write, found from the
// write's end (a hand-out line is never followed by more than a few reports within one block),
// and the total only after the last hand-out line. A line cut between two writes is not seen,
// and the bench then reports the stamp as missing rather than taking a wrong one.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const char EMPLOYING[] = "Employing workers...";
static const char HANDOUT[] = "Farmer: ";
static const char LAST_HANDOUT[] = "Farmer: 0 bytes to go...";
static const char TOTAL[] = "Total sum of generated values";

static pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;  // the stamps below
static double employing = -1, last = -1, total = -1;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// The last "Farmer: " in text, or NULL.
static const char* last_handout(const char* text, size_t size) {
  const char* end = text + size;
  for (const char* p = end; (p = memrchr(text, 'F', (size_t)(p - text))) != NULL;) {
    if ((size_t)(end - p) >= sizeof HANDOUT - 1 && memcmp(p, HANDOUT, sizeof HANDOUT - 1) == 0) {
      return p;
    }
  }
  return NULL;
}

static void stamp(const char* text, size_t size, double at) {
  if (employing < 0) {
    const char* found = memmem(text, size, EMPLOYING, sizeof EMPLOYING - 1);
    if (found == NULL) {
      return;
    }
    employing = at;
    size -= (size_t)(found - text);
    text = found;
  }
  if (last < 0) {
    const char* handout = last_handout(text, size);
    size_t rest = handout ? size - (size_t)(handout - text) : 0;
    if (handout == NULL || rest < sizeof LAST_HANDOUT - 1 ||
        memcmp(handout, LAST_HANDOUT, sizeof LAST_HANDOUT - 1) != 0) {
      return;
    }
    last = at;
    text = handout;
    size = rest;
  }
  if (total < 0 && memmem(text, size, TOTAL, sizeof TOTAL - 1) != NULL) {
    total = at;
  }
}

ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*real)(int, const void*, size_t) = NULL;
  if (real == NULL) {
    // Through an object pointer: ISO C has no cast from dlsym's void* to a function pointer.
    *(void**)&real = dlsym(RTLD_NEXT, "write");
  }
  ssize_t written = real(fd, data, size);
  if (fd == STDOUT_FILENO && written > 0) {
    double at = now();
    pthread_mutex_lock(&guard);
    stamp(data, (size_t)written, at);
    pthread_mutex_unlock(&guard);
  }
  return written;
}

__attribute__((destructor)) static void report(void) {
  const char* path = getenv("FARM_STAMPS");
  if (path == NULL) {
    return;
  }
  FILE* file = fopen(path, "w");
  if (file == NULL) {
    return;
  }
  fprintf(file, "%.9f %.9f %.9f\n", employing, last, total);
  fclose(file);
}
