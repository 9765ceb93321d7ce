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
 * With QV_SHIM_LOG set, every answer is appended to that file, one line each
 * with the file name of the caller: "pagesize 16384 CALLER",
 * "stacksize N ok CALLER" or "stacksize N EINVAL CALLER". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kApplePage = 16384 };

/* The file name, without its directory, of the object holding `code`. */
static const char *object_name(const void *code) {
  Dl_info info;
  if (!dladdr(code, &info) || !info.dli_fname) return "?";
  const char *slash = strrchr(info.dli_fname, '/');
  return slash ? slash + 1 : info.dli_fname;
}

/* Appends "WHAT N [RESULT] CALLER" to $QV_SHIM_LOG, when it is set. */
static void shim_log(const char *what, size_t n, const char *result, const char *caller) {
  const char *path = getenv("QV_SHIM_LOG");
  if (!path || !*path) return;
  FILE *f = fopen(path, "a");
  if (!f) return;
  if (result)
    fprintf(f, "%s %zu %s %s\n", what, n, result, caller);
  else
    fprintf(f, "%s %zu %s\n", what, n, caller);
  fclose(f);
}

/* The next definition of `name`: the function this library stands in front
 * of. Looked up at the first call, since other libraries' constructors may
 * call it before this library's own would run. */
static void *next_function(void **slot, const char *name) {
  void *f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (!f) {
    f = dlsym(RTLD_NEXT, name);
    __atomic_store_n(slot, f, __ATOMIC_RELEASE);
  }
  return f;
}

static void *real_sysconf;
static void *real_setstacksize;

long sysconf(int name) {
  if (name == _SC_PAGESIZE) {
    const char *want = getenv("QV_SHIM_CALLER");
    const char *caller = object_name(__builtin_return_address(0));
    if (strstr(caller, want && *want ? want : "quorvec")) {
      shim_log("pagesize", kApplePage, NULL, caller);
      return kApplePage;
    }
  }
  long (*next)(int) = (long (*)(int))next_function(&real_sysconf, "sysconf");
  return next(name);
}

int pthread_attr_setstacksize(pthread_attr_t *attr, size_t size) {
  const char *caller = object_name(__builtin_return_address(0));
  if (size % kApplePage != 0) {
    shim_log("stacksize", size, "EINVAL", caller);
    return EINVAL;
  }
  int (*next)(pthread_attr_t *, size_t) =
      (int (*)(pthread_attr_t *, size_t))next_function(&real_setstacksize, "pthread_attr_setstacksize");
  int rc = next(attr, size);
  shim_log("stacksize", size, rc == 0 ? "ok" : "failed", caller);
  return rc;
}
