// The core's only calls to the operating system, POSIX and Windows.
//
// <windows.h> defines macros with common names; this file is the last line
// of src/sources.txt, so no source follows it in a unity unit.
#include "utils/platform.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <process.h>
#include <windows.h>

#include <climits>
#include <cstdint>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace qv {
namespace {

struct StackCall {
  void (*fn)(void*) noexcept;
  void* arg;
};

}  // namespace

#if defined(_WIN32)

namespace {

unsigned __stdcall stack_thread_main(void* p) {
  const StackCall* call = static_cast<const StackCall*>(p);
  call->fn(call->arg);
  return 0;
}

}  // namespace

bool run_on_stack(size_t stack_bytes, void (*fn)(void*) noexcept, void* arg) noexcept {
  // The size is a reservation of address space, which Windows rounds up to
  // its allocation granularity itself; _beginthreadex takes an unsigned.
  if (stack_bytes > UINT_MAX) return false;
  StackCall call{fn, arg};
  uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), stack_thread_main, &call,
                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return false;
  // Waiting on a valid handle of our own thread cannot fail.
  WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  return true;
}

#else

namespace {

void* stack_thread_main(void* p) {
  const StackCall* call = static_cast<const StackCall*>(p);
  call->fn(call->arg);
  return nullptr;
}

}  // namespace

bool run_on_stack(size_t stack_bytes, void (*fn)(void*) noexcept, void* arg) noexcept {
  // macOS takes only whole pages (16 KiB on Apple silicon), so the size is
  // rounded up to one.
  const long page = sysconf(_SC_PAGESIZE);
  const size_t page_bytes = page > 0 ? static_cast<size_t>(page) : 4096;
  if (stack_bytes > static_cast<size_t>(-1) - page_bytes) return false;
  stack_bytes = (stack_bytes + page_bytes - 1) / page_bytes * page_bytes;
  StackCall call{fn, arg};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                       pthread_create(&thread, &attr, stack_thread_main, &call) == 0;
  pthread_attr_destroy(&attr);
  // Joining a joinable thread of our own cannot fail.
  if (started) pthread_join(thread, nullptr);
  return started;
}

#endif

}  // namespace qv
