//! The archive of the core's objects, and the lines that link it and the
//! C++ standard library into the proc macro.

use std::env;
use std::fs;
use std::path::{Path, PathBuf};

use crate::tool::{command, describe_failure, split_tool, Tool};
use crate::{fail, LIB_NAME};

/// Archives the objects beside `units` into `lib<LIB_NAME>.a` in `out_dir`
/// with the archiver `ar_text` names (from the variable `ar_var`; `ar` when
/// empty), ending the build script with a message when that fails.
pub fn archive(out_dir: &Path, units: &[PathBuf], ar_var: &str, ar_text: &str, apple: bool) {
    // `ar crs` adds to an existing archive; start from an empty one so that
    // objects of sources removed from the list do not linger. `D` (zero
    // dates and ids) keeps the archive's bytes the same from build to build;
    // Apple's ar takes ZERO_AR_DATE for that instead.
    let archive = out_dir.join(format!("lib{}.a", LIB_NAME));
    let _ = fs::remove_file(&archive);
    let ar = if ar_text.is_empty() {
        Tool::plain("ar")
    } else {
        split_tool(ar_text, false)
    };
    let mut cmd = command(&ar);
    if apple {
        cmd.arg("crs").env("ZERO_AR_DATE", "1");
    } else {
        cmd.arg("crsD");
    }
    cmd.arg(&archive);
    for unit in units {
        cmd.arg(unit.with_extension("o"));
    }
    let why = match cmd.output() {
        Ok(output) if output.status.success() => String::new(),
        Ok(output) => {
            let mut said = String::from_utf8_lossy(&output.stdout).into_owned();
            said += &String::from_utf8_lossy(&output.stderr);
            describe_failure(&cmd, &output.status, &said)
        }
        Err(e) => e.to_string(),
    };
    if !why.is_empty() {
        fail(&format!(
            "error: archiving the core with `{}`{} failed: {}",
            ar.text,
            if ar_var.is_empty() {
                String::new()
            } else {
                format!(" (from {})", ar_var)
            },
            why
        ));
    }
}

/// Appends the `cargo:` lines that link the archive and, unless CXXSTDLIB
/// (`stdlib_var`, set to `stdlib_text`) says none, the C++ standard library,
/// and on Linux the flag that makes a symbol missing from the core a link
/// error.
pub fn link_lines(
    out: &mut String,
    out_dir: &Path,
    cxx: &Tool,
    flags: &[String],
    stdlib_var: &str,
    stdlib_text: &str,
    apple: bool,
) {
    *out += "cargo:rustc-link-search=native=";
    *out += &out_dir.to_string_lossy();
    *out += "\ncargo:rustc-link-lib=static=";
    *out += LIB_NAME;
    out.push('\n');
    // CXXSTDLIB names the C++ standard library to link, or, set and empty,
    // none; otherwise the platform's default or the one the flags ask for.
    let stdlib = if stdlib_var.is_empty() {
        cxx_stdlib(cxx, flags, apple)
    } else {
        stdlib_text.trim().to_string()
    };
    if !stdlib.is_empty() {
        *out += "cargo:rustc-link-lib=";
        *out += &stdlib;
        out.push('\n');
    }
    // A proc macro is a shared library, which the linker lets keep undefined
    // symbols; rustc would then fail to load it with a bare "can't find crate
    // for `quorvec_derive`". Make a symbol missing from the core (a source
    // not listed in src/sources.txt) a link error that names it instead.
    if env::var("CARGO_CFG_TARGET_OS").unwrap_or_default() == "linux" {
        *out += "cargo:rustc-link-arg=-Wl,--no-undefined\n";
    }
}

/// The C++ standard library to link when CXXSTDLIB does not say: the last
/// `-stdlib=` among CXX's words and CXXFLAGS, else libc++ on Apple
/// platforms, FreeBSD and OpenBSD, whose compilers use it by default, and
/// libstdc++ everywhere else (g++, and clang++ on Linux).
fn cxx_stdlib(cxx: &Tool, flags: &[String], apple: bool) -> String {
    let mut asked = "";
    for word in cxx.args.iter().chain(flags) {
        if let Some(lib) = word.strip_prefix("-stdlib=") {
            asked = lib;
        }
    }
    let target_os = env::var("CARGO_CFG_TARGET_OS").unwrap_or_default();
    if asked == "libc++"
        || (asked.is_empty() && (apple || target_os == "freebsd" || target_os == "openbsd"))
    {
        "c++".to_string()
    } else {
        "stdc++".to_string()
    }
}
