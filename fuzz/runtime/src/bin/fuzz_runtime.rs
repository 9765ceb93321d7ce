//! The libFuzzer entry points of the runtime target (see the library's docs
//! for what is checked). clang's libFuzzer runtime, linked by build.rs,
//! provides `main`.
//!
//! With `QV_WRITE_SEEDS=DIR` in the environment the binary writes the seed
//! inputs into DIR and the dictionary beside it, then exits, without fuzzing.

#![no_main]

use std::os::raw::{c_char, c_int};
use std::panic;

/// Runs one input. A failed check (a panic) aborts the process, which
/// libFuzzer reports as a crash and saves the input for.
#[no_mangle]
pub extern "C" fn LLVMFuzzerTestOneInput(data: *const u8, size: usize) -> c_int {
    let input: &[u8] = if size == 0 {
        &[]
    } else {
        // SAFETY: libFuzzer passes `size` readable bytes at `data`, which stay
        // valid and unchanged for the duration of the call.
        unsafe { std::slice::from_raw_parts(data, size) }
    };
    if panic::catch_unwind(|| quorvec_fuzz_runtime::run(input)).is_err() {
        std::process::abort();
    }
    0
}

/// Called once by libFuzzer before fuzzing: writes the seeds when asked to.
#[no_mangle]
pub extern "C" fn LLVMFuzzerInitialize(_argc: *mut c_int, _argv: *mut *mut *mut c_char) -> c_int {
    if let Some(dir) = std::env::var_os("QV_WRITE_SEEDS") {
        match quorvec_fuzz_runtime::write_seeds(std::path::Path::new(&dir)) {
            Ok(count) => {
                println!("wrote {count} seeds to {}", dir.to_string_lossy());
                std::process::exit(0);
            }
            Err(error) => {
                eprintln!(
                    "cannot write the seeds to {}: {error}",
                    dir.to_string_lossy()
                );
                std::process::exit(1);
            }
        }
    }
    0
}
