//! Compiles the C++ core (the sources listed in src/sources.txt) into the
//! static library `quorvec_core` and links it, with the C++ standard library,
//! into the proc-macro crate.
//!
//! Only the standard library is used: no crates, no cmake, no network. The
//! compiler, its extra flags and the archiver are found the way the `cc`
//! crate finds them (`CXX_<target>`, `CXX_<target_with_underscores>`,
//! `HOST_CXX`, `CXX`, and the same for `CXXFLAGS`, `AR` and `CXXSTDLIB`), so
//! a user's settings for C++ build scripts serve here too. The sources are
//! grouped into a fixed number of unity translation units, so that the
//! library's bytes do not depend on the number of jobs, and the units are
//! compiled by concurrent compiler processes, each holding one of cargo's
//! jobserver tokens. When that fails, the compiler is probed with a small
//! C++17 program, so that a missing or too old compiler fails the build with
//! one message that says what to do.
//!
//! The modules: `env` looks the variables up, `tool` splits and runs the
//! compiler and archiver commands and probes a compiler, `jobs` holds
//! cargo's jobserver and the parallel compile loop, `unity` reads the source
//! list and writes the unity files, and `link` archives the objects and
//! chooses the C++ standard library to link.
//!
//! This build script is compiled before anything of the core can start, on
//! every clean build of a user's crate, so it is kept plain: few macros, no
//! generics or closures of its own, every error through `fail`.

mod env;
mod jobs;
mod link;
mod tool;
mod unity;

use std::io::Write;
use std::path::PathBuf;

/// The optimisation level of the core. One constant, chosen by measuring a
/// clean build of a user crate (bench/clean_build.sh) against expansion time
/// (BENCHMARKS.md, section 2): -Og builds faster than -O1, and what it loses
/// in expansion time is small beside rustc's own work on the output.
pub const OPT_LEVEL: &str = "-Og";

/// Flags every translation unit is compiled with, before the user's
/// CXXFLAGS (so that a user's flag, `-std=c++20` say, wins), `-I` and the
/// file. The core is C++17, and the standard headers cost less to compile
/// in that mode than in C++20's (BENCHMARKS.md, section 2).
pub const CXX_FLAGS: [&str; 3] = ["-std=c++17", "-fPIC", OPT_LEVEL];

/// The name of the archive, `lib<LIB_NAME>.a` in OUT_DIR.
pub const LIB_NAME: &str = "quorvec_core";

/// How many unity translation units the sources are grouped into, whatever
/// the number of jobs: the same tree always gives the same objects. Chosen
/// by measuring clean builds at -j2 and -j8 (BENCHMARKS.md, section 2).
pub const UNITS: usize = 2;

fn main() {
    let root = PathBuf::from(std::env::var_os("CARGO_MANIFEST_DIR").unwrap_or_default());
    let out_dir = PathBuf::from(std::env::var_os("OUT_DIR").unwrap_or_default());
    let src_dir = root.join("src");
    let list_path = src_dir.join("sources.txt");
    // A proc macro runs on the host, so its target is the host.
    let mut target = std::env::var("TARGET").unwrap_or_default();
    if target.is_empty() {
        target = std::env::var("HOST").unwrap_or_default();
    }

    // cl.exe takes other flags than the GNU-style compilers the core is
    // built with: stop before anything runs, saying what works instead.
    if std::env::var("CARGO_CFG_TARGET_ENV").unwrap_or_default() == "msvc"
        || target.ends_with("-msvc")
    {
        fail(&format!(
            "error: quorvec-derive does not support MSVC yet (target `{}`): its C++ core is \
             built with a GNU-style C++17 compiler (g++ or clang++) and `ar`, which the MSVC \
             toolchain does not provide.\n\
             Build with Rust's GNU toolchain for Windows instead, with MinGW-w64's g++ on PATH: \
             `rustup toolchain install stable-x86_64-pc-windows-gnu`, then \
             `cargo +stable-x86_64-pc-windows-gnu build` (or build under WSL).",
            target
        ));
    }

    let mut out = String::from("cargo:rerun-if-env-changed=RUSTC_WRAPPER\ncargo:rerun-if-changed=");
    out += &list_path.to_string_lossy();
    out.push('\n');
    let sources = unity::read_source_list(&root, &list_path);
    // Headers are not listed; any header under src/ may be included.
    let mut watched = sources.clone();
    unity::collect_headers(&src_dir, &mut watched);
    for path in &watched {
        out += "cargo:rerun-if-changed=";
        out += &path.to_string_lossy();
        out.push('\n');
    }

    // The variables as the cc crate reads them: the first one set wins.
    let (cxx_var, cxx_text) = env::lookup("CXX", &target, false, &mut out);
    let (flags_var, flags_text) = env::lookup("CXXFLAGS", &target, true, &mut out);
    let (ar_var, ar_text) = env::lookup("AR", &target, false, &mut out);
    let (stdlib_var, stdlib_text) = env::lookup("CXXSTDLIB", &target, true, &mut out);
    let flags: Vec<String> = flags_text.split_whitespace().map(String::from).collect();

    // One translation unit per compiler process: the sources are spread over
    // `UNITS` unity files that #include them, balanced by size, so that the
    // standard headers are parsed once per process instead of once per
    // source. (CMake compiles all sources as one unity file too, so a name
    // clash between sources fails the tests, whatever the grouping here.)
    let units = unity::write_unity_files(&out_dir, &sources, UNITS);
    let mut jobs = jobs::Jobs::from_env();

    // The core is compiled straight away with CXX, or else with the first
    // candidate, and the probe runs only when that fails: a build without a
    // usable compiler still ends with the probe's one message (or, without
    // CXX, goes on with the first candidate that passes it), but a good
    // build does not wait for a compiler run of its own first.
    let mut cxx = tool::tool(if cxx_text.is_empty() {
        tool::CXX_CANDIDATES[0]
    } else {
        &cxx_text
    });
    let mut failures = jobs::compile(&cxx, &flags, &units, &src_dir, &mut jobs);
    if !failures.is_empty() {
        let chosen = tool::choose_compiler(&cxx_var, &cxx_text, &target, &out_dir);
        if chosen != cxx.text {
            cxx = tool::tool(&chosen);
            failures = jobs::compile(&cxx, &flags, &units, &src_dir, &mut jobs);
        }
    }
    if !failures.is_empty() {
        // The probe passed, so the compiler takes C++17; an older compiler
        // may still lack what the core uses, or a flag of the user's may be
        // what it refuses.
        failures += &format!(
            "error: the C++ core failed to compile with `{}`{}{}{}; quorvec-derive is tested with {}",
            cxx.text,
            if cxx_var.is_empty() {
                String::new()
            } else {
                format!(" (from {})", cxx_var)
            },
            tool::compiler_version(&cxx),
            if flags_text.is_empty() {
                String::new()
            } else {
                format!(" and {}=`{}`", flags_var, flags_text)
            },
            tool::SUPPORTED_COMPILERS
        );
        fail(&failures);
    }

    let apple = std::env::var("CARGO_CFG_TARGET_VENDOR").unwrap_or_default() == "apple";
    link::archive(&out_dir, &units, &ar_var, &ar_text, apple);
    link::link_lines(
        &mut out,
        &out_dir,
        &cxx,
        &flags,
        &stdlib_var,
        &stdlib_text,
        apple,
    );
    let _ = std::io::stdout().write_all(out.as_bytes());
}

/// Prints `message` and ends the build script with a failure.
fn fail(message: &str) -> ! {
    let _ = std::io::stderr().write_all(message.as_bytes());
    let _ = std::io::stderr().write_all(b"\n");
    std::process::exit(1)
}
