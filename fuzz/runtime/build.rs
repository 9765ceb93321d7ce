//! Links clang's libFuzzer runtime into the `fuzz_runtime` binary (and only
//! that one: the library and its tests keep their own `main`).
//!
//! The archive is `$QV_LIBFUZZER` when set, otherwise the newest
//! `libclang_rt.fuzzer-x86_64.a` that Debian's clang packages install under
//! /usr/lib/llvm-*/lib/clang/*/lib/linux/. Without one the library still
//! builds (its tests need no fuzzer) and cargo warns that the binary will not
//! link; fuzz/run.sh checks first and skips the target.

use std::env;
use std::fs;
use std::path::{Path, PathBuf};

const ARCHIVE: &str = "libclang_rt.fuzzer-x86_64.a";

fn main() {
    println!("cargo:rerun-if-env-changed=QV_LIBFUZZER");
    println!("cargo:rerun-if-changed=build.rs");
    let archive = match env::var_os("QV_LIBFUZZER") {
        Some(path) => Some(PathBuf::from(path)).filter(|path| path.is_file()),
        None => find_archive(),
    };
    let Some(archive) = archive else {
        println!("cargo:warning=no {ARCHIVE} found (QV_LIBFUZZER, or Debian's libclang-rt-dev under /usr/lib/llvm-*): the fuzz_runtime binary will not link");
        return;
    };
    println!("cargo:rerun-if-changed={}", archive.display());
    println!(
        "cargo:rustc-link-arg-bin=fuzz_runtime={}",
        archive.display()
    );
    // libFuzzer is C++.
    println!("cargo:rustc-link-arg-bin=fuzz_runtime=-lstdc++");
}

/// The archive of the highest LLVM version found, if any.
fn find_archive() -> Option<PathBuf> {
    let mut found: Vec<(Vec<u32>, PathBuf)> = Vec::new();
    for llvm in read_dir(Path::new("/usr/lib")) {
        let Some(name) = llvm.file_name().and_then(|n| n.to_str()).map(str::to_owned) else {
            continue;
        };
        let Some(major) = name.strip_prefix("llvm-") else {
            continue;
        };
        for clang in read_dir(&llvm.join("lib/clang")) {
            let candidate = clang.join("lib/linux").join(ARCHIVE);
            if candidate.is_file() {
                let version = clang.file_name().and_then(|n| n.to_str()).unwrap_or("");
                let key = std::iter::once(major)
                    .chain(version.split('.'))
                    .map(|part| part.parse().unwrap_or(0))
                    .collect();
                found.push((key, candidate));
            }
        }
    }
    found.into_iter().max().map(|(_, path)| path)
}

fn read_dir(dir: &Path) -> Vec<PathBuf> {
    fs::read_dir(dir)
        .map(|entries| entries.filter_map(|e| e.ok()).map(|e| e.path()).collect())
        .unwrap_or_default()
}
