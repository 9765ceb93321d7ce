// The one place where the core calls the operating system: a thread with a
// stack of a chosen size, for the inputs whose parse recurses deeper than
// the caller's stack may allow.
#ifndef QUORVEC_UTILS_PLATFORM_H
#define QUORVEC_UTILS_PLATFORM_H

#include <cstddef>

namespace qv {

// Runs fn(arg) on a new thread whose stack holds at least `stack_bytes`
// (rounded up as the system requires) and waits for it to end. Returns false,
// without calling fn, when no such thread can be started. fn cannot throw:
// nothing could catch the exception on that thread.
bool run_on_stack(size_t stack_bytes, void (*fn)(void*) noexcept, void* arg) noexcept;

}  // namespace qv

#endif
