/* An LD_PRELOAD library that gives a Linux process the thread-stack rule of
 * macOS on Apple silicon: pthread_attr_setstacksize fails with EINVAL for a
 * size that is not a multiple of the 16 KiB page, and sysconf(_SC_PAGESIZE)
 * answers 16384.
 *
 * The page size is reported only to code in a shared object or program whose
 * file name (without its directory) contains $QV_SHIM_CALLER (default
 * "quorvec", as in libquorvec_derive-*.so): rustc's allocator, built for
 * 4 KiB pages, refuses to start when told of larger ones.
 *
 * With QV_SHIM_LOG set, every answer is appended to that file, one line each:
 * "pagesize 16384", "stacksize N ok" or "stacksize N EINVAL". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kApplePage = 16384 };

static void shim_log(const char *what, size_t n, const char *result) {
  const char *path = getenv("QV_SHIM_LOG");
  if (!path || !*path) return;
  FILE *f = fopen(path, "a");
  if (!f) return;
  if (result)
    fprintf(f, "%s %zu %s\n", what, n, result);
  else
    fprintf(f, "%s %zu\n", what, n);
  fclose(f);
}

long sysconf(int name) {
  static long (*real)(int);
  if (name == _SC_PAGESIZE) {
    const char *caller = getenv("QV_SHIM_CALLER");
    Dl_info info;
    if (dladdr(__builtin_return_address(0), &info) && info.dli_fname) {
      const char *slash = strrchr(info.dli_fname, '/');
      const char *base = slash ? slash + 1 : info.dli_fname;
      if (strstr(base, caller && *caller ? caller : "quorvec")) {
        shim_log("pagesize", kApplePage, NULL);
        return kApplePage;
      }
    }
  }
  if (!real) real = (long (*)(int))dlsym(RTLD_NEXT, "sysconf");
  return real(name);
}

int pthread_attr_setstacksize(pthread_attr_t *attr, size_t size) {
  static int (*real)(pthread_attr_t *, size_t);
  if (size % kApplePage != 0) {
    shim_log("stacksize", size, "EINVAL");
    return EINVAL;
  }
  if (!real) real = (int (*)(pthread_attr_t *, size_t))dlsym(RTLD_NEXT, "pthread_attr_setstacksize");
  int rc = real(attr, size);
  shim_log("stacksize", size, rc == 0 ? "ok" : "failed");
  return rc;
}
