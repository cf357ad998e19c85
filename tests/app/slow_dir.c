/* Loaded into the real program by the smoke tests (LD_PRELOAD): listing the
   folder named by KIVO_TEST_SLOW_DIR takes 100 ms per entry, like a slow
   network drive, so background work is still running when the test looks. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int is_slow(DIR* dir) {
  const char* slow = getenv("KIVO_TEST_SLOW_DIR");
  if (slow == NULL || *slow == '\0' || dir == NULL) return 0;
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd(dir));
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  return strncmp(target, slow, strlen(slow)) == 0;
}

struct dirent* readdir(DIR* dir) {
  static struct dirent* (*real)(DIR*) = NULL;
  if (real == NULL) real = (struct dirent * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir");
  if (is_slow(dir)) usleep(100000);
  return real(dir);
}

struct dirent64* readdir64(DIR* dir) {
  static struct dirent64* (*real)(DIR*) = NULL;
  if (real == NULL) real = (struct dirent64 * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir64");
  if (is_slow(dir)) usleep(100000);
  return real(dir);
}
