/* Runs the checks of the no_std static library (src/lib.rs) from a C
 * program, where no Rust standard library is present: only the library's
 * own panic handler (which aborts) and allocator. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

uint32_t quorvec_nostd_run_checks(void);

/* The host's prebuilt `core` and `alloc` are compiled for unwinding, so their
 * unwind tables name Rust's personality routine, which std would define. The
 * library is built with panic = "abort" and nothing unwinds through it, so
 * the routine is never called; it only has to exist for the link. (A target
 * whose `core` is built to abort has no such reference.) */
void rust_eh_personality(void) { abort(); }

int main(void) {
  uint32_t failed = quorvec_nostd_run_checks();
  if (failed != 0) {
    printf("no_std checks failed: mask 0x%x (bit i = check i of CHECKS)\n", (unsigned)failed);
    return 1;
  }
  printf("no_std checks passed\n");
  return 0;
}
