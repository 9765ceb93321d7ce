//! Compiles the C++ core (the sources listed in src/sources.txt) into the
//! static library `quorvec_core` and links it, with the C++ standard library,
//! into the proc-macro crate.
//!
//! Only the standard library is used: no crates, no cmake, no network. The
//! sources are grouped into one unity translation unit per available job and
//! the units are compiled by concurrent compiler processes. When that fails,
//! the compiler is probed with a small C++20 program, so that a missing or
//! too old compiler fails the build with one message that says what to do.

use std::env;
use std::fs;
use std::io::Write;
use std::path::{Path, PathBuf};
use std::process::{Command, Output, Stdio};

/// The optimisation level of the core. One constant, chosen by measuring a
/// clean build of a user crate (bench/clean_build.sh) against expansion time:
/// -Og builds about a fifth faster than -O1 and expands in single-digit
/// microseconds, which rustc's own work on the output dwarfs.
const OPT_LEVEL: &str = "-Og";

/// Flags every translation unit is compiled with, before `-I` and the file.
const CXX_FLAGS: &[&str] = &["-std=c++20", "-fPIC", OPT_LEVEL];

/// The name of the archive, `lib<LIB_NAME>.a` in OUT_DIR.
const LIB_NAME: &str = "quorvec_core";

/// Sources of src/sources.txt that only the command-line tool and the tests
/// use, which the proc macro never links: left out here, they cost a user's
/// build nothing. (Should the macro come to need one, `--no-undefined`
/// below makes the missing symbol a link error that names it.)
const TOOL_ONLY_SOURCES: &[&str] = &["src/syntax/format.cpp"];

/// The compilers tried in turn when CXX is not set.
const CXX_CANDIDATES: &[&str] = &["c++", "g++", "clang++"];

/// The oldest compilers the tests build the core with.
const SUPPORTED_COMPILERS: &str = "g++ 12 or clang++ 14, or newer";

/// The probe: C++20 that the core relies on (concepts, consteval,
/// designated initializers, a C++20 standard library, asked through
/// <version> so that no large header is parsed). -fsyntax-only checks it in
/// a few hundredths of a second.
const PROBE_SOURCE: &str = r#"// Written by build.rs: does the compiler accept C++20?
#include <version>
#if !defined(__cpp_lib_starts_ends_with) || __cpp_lib_starts_ends_with < 201711L
#error "the C++ standard library lacks C++20's string_view::starts_with"
#endif

template <class T>
concept Doubling = requires(T v) { v * 2; };

template <Doubling T>
consteval T twice(T v) { return v * 2; }

struct Pair { int a; int b; };
constexpr Pair kPair{.a = 1, .b = twice(1)};

static_assert(twice(21) == 42 && kPair.b == 2);
"#;

fn main() {
    let root = PathBuf::from(
        env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR is set by cargo"),
    );
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR is set by cargo"));
    let src_dir = root.join("src");

    let list_path = src_dir.join("sources.txt");
    println!("cargo:rerun-if-changed={}", list_path.display());
    println!("cargo:rerun-if-env-changed=CXX");
    println!("cargo:rerun-if-env-changed=AR");

    let sources = read_source_list(&root, &list_path);
    for source in &sources {
        println!("cargo:rerun-if-changed={}", source.display());
    }
    // Headers are not listed; any header under src/ may be included.
    let mut headers = Vec::new();
    collect_headers(&src_dir, &mut headers);
    headers.sort();
    for header in &headers {
        println!("cargo:rerun-if-changed={}", header.display());
    }

    // One translation unit per compiler process: the sources are spread over
    // `jobs` unity files that #include them, balanced by size, so that the
    // standard headers are parsed once per process instead of once per
    // source. (CMake compiles all sources as one unity file too, so a name
    // clash between sources fails the tests, whatever the grouping here.)
    let jobs = job_count().min(sources.len()).max(1);
    let units = write_unity_files(&out_dir, &sources, jobs);
    let objects: Vec<PathBuf> = (0..units.len())
        .map(|i| out_dir.join(format!("unity_{}.o", i)))
        .collect();

    // The core is compiled straight away with CXX, or else with the first
    // candidate, and the probe runs only when that fails: a build without a
    // usable compiler still ends with the probe's one message (or, without
    // CXX, goes on with the first candidate that passes it), but a good
    // build does not wait for a compiler run of its own first. CXX may carry
    // a launcher or extra words ("ccache g++"): the first word is the
    // program, the rest are passed before our flags.
    let cxx_env = env::var("CXX").ok().filter(|s| !s.trim().is_empty());
    let mut cxx = cxx_env
        .clone()
        .unwrap_or_else(|| CXX_CANDIDATES[0].to_string());
    let mut failures = compile(&cxx, &units, &objects, &src_dir);
    if !failures.is_empty() {
        let chosen = choose_compiler(cxx_env.as_deref(), &out_dir);
        if chosen != cxx {
            cxx = chosen;
            failures = compile(&cxx, &units, &objects, &src_dir);
        }
    }
    if !failures.is_empty() {
        let mut words = cxx.split_whitespace();
        let program = words.next().unwrap_or(&cxx);
        let prefix: Vec<&str> = words.collect();
        let stderr = std::io::stderr();
        let mut err = stderr.lock();
        for (source, message) in &failures {
            let _ = writeln!(
                err,
                "error: compiling {} failed:\n{}",
                source.display(),
                message
            );
        }
        // The probe passed, so the compiler takes C++20; an older compiler
        // may still lack what the core uses.
        let _ = writeln!(
            err,
            "error: {} C++ source file(s) of the core failed to compile with `{}`{}; \
             quorvec-derive is tested with {}",
            failures.len(),
            cxx,
            compiler_version(program, &prefix)
                .map(|v| format!(" ({})", v))
                .unwrap_or_default(),
            SUPPORTED_COMPILERS
        );
        drop(err);
        std::process::exit(1);
    }

    // `ar crs` adds to an existing archive; start from an empty one so that
    // objects of sources removed from the list do not linger.
    let archive = out_dir.join(format!("lib{}.a", LIB_NAME));
    let _ = fs::remove_file(&archive);
    let ar = env::var("AR")
        .ok()
        .filter(|s| !s.trim().is_empty())
        .unwrap_or_else(|| "ar".to_string());
    let mut cmd = Command::new(&ar);
    cmd.arg("crs").arg(&archive).args(&objects);
    match cmd.output() {
        Ok(output) if output.status.success() => {}
        Ok(output) => panic!(
            "archiving the core failed:\n{}",
            describe_failure(&cmd, &output)
        ),
        Err(e) => panic!("could not run `{}`: {}", ar, e),
    }

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static={}", LIB_NAME);
    println!("cargo:rustc-link-lib={}", cxx_stdlib(&cxx));

    // A proc macro is a shared library, which the linker lets keep undefined
    // symbols; rustc would then fail to load it with a bare "can't find crate
    // for `quorvec_derive`". Make a symbol missing from the core (a source
    // not listed in src/sources.txt) a link error that names it instead.
    if env::var("CARGO_CFG_TARGET_OS").is_ok_and(|os| os == "linux") {
        println!("cargo:rustc-link-arg=-Wl,--no-undefined");
    }
}

/// Compiles each unit into its object with `cxx`, all compiler processes at
/// once (there are as many units as jobs), and returns the units that failed
/// with what their compiler said.
fn compile(
    cxx: &str,
    units: &[PathBuf],
    objects: &[PathBuf],
    include: &Path,
) -> Vec<(PathBuf, String)> {
    let mut words = cxx.split_whitespace();
    let program = words.next().unwrap_or(cxx);
    let prefix: Vec<&str> = words.collect();
    let mut failures = Vec::new();
    let mut running = Vec::new();
    for (unit, object) in units.iter().zip(objects) {
        let mut cmd = Command::new(program);
        cmd.args(&prefix)
            .args(CXX_FLAGS)
            .arg("-I")
            .arg(include)
            .arg("-c")
            .arg(unit)
            .arg("-o")
            .arg(object)
            .stdout(Stdio::piped())
            .stderr(Stdio::piped());
        match cmd.spawn() {
            Ok(child) => running.push((unit, cmd, child)),
            Err(e) => failures.push((unit.clone(), format!("could not run `{}`: {}", program, e))),
        }
    }
    for (unit, cmd, child) in running {
        match child.wait_with_output() {
            Ok(output) if output.status.success() => {}
            Ok(output) => failures.push((unit.clone(), describe_failure(&cmd, &output))),
            Err(e) => failures.push((unit.clone(), format!("could not run `{}`: {}", program, e))),
        }
    }
    failures.sort();
    failures
}

/// Why a compiler could not be used.
enum ProbeFailure {
    /// The program does not exist (or cannot be run).
    Missing(String),
    /// It ran and failed on the C++20 probe: its version line and output.
    Rejected { version: String, output: String },
}

/// Returns the compiler command to build the core with: CXX when set, else
/// the first of `CXX_CANDIDATES` that compiles the C++20 probe. When none
/// does, prints one message that names what was tried, the compilers we
/// support and how to set CXX, and ends the build script.
fn choose_compiler(from_env: Option<&str>, out_dir: &Path) -> String {
    let probe = out_dir.join("probe_cxx20.cpp");
    if fs::read_to_string(&probe).ok().as_deref() != Some(PROBE_SOURCE) {
        fs::write(&probe, PROBE_SOURCE)
            .unwrap_or_else(|e| panic!("cannot write {}: {}", probe.display(), e));
    }
    let candidates: Vec<&str> = match from_env {
        Some(cxx) => vec![cxx],
        None => CXX_CANDIDATES.to_vec(),
    };
    let mut tried = Vec::new();
    for cxx in candidates {
        match probe_compiler(cxx, &probe) {
            Ok(()) => return cxx.to_string(),
            Err(failure) => tried.push((cxx, failure)),
        }
    }

    let mut message = format!(
        "error: quorvec-derive needs a C++20 compiler ({}) to build its C++ core, and {}\n",
        SUPPORTED_COMPILERS,
        match from_env {
            Some(cxx) => format!("CXX=`{}` is not one:", cxx),
            None => "none was found (CXX is not set):".to_string(),
        }
    );
    for (cxx, failure) in &tried {
        match failure {
            ProbeFailure::Missing(why) => message.push_str(&format!("  `{}`: {}\n", cxx, why)),
            ProbeFailure::Rejected { version, output } => {
                message.push_str(&format!(
                    "  `{}`: does not compile C++20 with -std=c++20{}\n",
                    cxx,
                    if version.is_empty() {
                        String::new()
                    } else {
                        format!(" (it is {})", version)
                    }
                ));
                for line in output.lines().filter(|l| !l.trim().is_empty()).take(6) {
                    message.push_str(&format!("      {}\n", line));
                }
            }
        }
    }
    message.push_str(
        "Install g++ 12 or clang++ 14 (or newer), or set CXX to such a compiler, \
         e.g. `CXX=g++-12 cargo build` or `CXX=clang++-14 cargo build`.\n",
    );
    let _ = std::io::stderr().write_all(message.as_bytes());
    std::process::exit(1);
}

/// Compiles the probe with `cxx` (which may hold extra words, as CXX may).
fn probe_compiler(cxx: &str, probe: &Path) -> Result<(), ProbeFailure> {
    let mut words = cxx.split_whitespace();
    let program = words.next().unwrap_or(cxx);
    let prefix: Vec<&str> = words.collect();
    let output = Command::new(program)
        .args(&prefix)
        .args(["-std=c++20", "-fsyntax-only"])
        .arg(probe)
        .output();
    match output {
        Ok(output) if output.status.success() => Ok(()),
        Ok(output) => {
            let version = compiler_version(program, &prefix).unwrap_or_default();
            Err(ProbeFailure::Rejected {
                version,
                output: format!(
                    "{}{}",
                    String::from_utf8_lossy(&output.stdout),
                    String::from_utf8_lossy(&output.stderr)
                ),
            })
        }
        Err(e) if e.kind() == std::io::ErrorKind::NotFound => {
            Err(ProbeFailure::Missing("not found".to_string()))
        }
        Err(e) => Err(ProbeFailure::Missing(format!("cannot be run: {}", e))),
    }
}

/// The first line of `program --version`, when it prints one.
fn compiler_version<S: AsRef<std::ffi::OsStr>>(program: &str, prefix: &[S]) -> Option<String> {
    let output = Command::new(program)
        .args(prefix)
        .arg("--version")
        .output()
        .ok()?;
    String::from_utf8_lossy(&output.stdout)
        .lines()
        .next()
        .map(str::to_string)
}

/// Reads src/sources.txt: one path per line relative to the repository root;
/// blank lines, lines starting with `#` and `TOOL_ONLY_SOURCES` are skipped.
fn read_source_list(root: &Path, list_path: &Path) -> Vec<PathBuf> {
    let text = fs::read_to_string(list_path)
        .unwrap_or_else(|e| panic!("cannot read {}: {}", list_path.display(), e));
    let sources: Vec<PathBuf> = text
        .lines()
        .map(str::trim)
        .filter(|line| !line.is_empty() && !line.starts_with('#'))
        .filter(|line| !TOOL_ONLY_SOURCES.contains(line))
        .map(|line| root.join(line))
        .collect();
    if sources.is_empty() {
        panic!("{} lists no C++ sources", list_path.display());
    }
    for source in &sources {
        if !source.is_file() {
            panic!(
                "{} lists {}, which does not exist",
                list_path.display(),
                source.display()
            );
        }
    }
    sources
}

/// Writes `groups` unity files into `out_dir`, each including a share of
/// `sources` of about equal total size, and returns their paths.
fn write_unity_files(out_dir: &Path, sources: &[PathBuf], groups: usize) -> Vec<PathBuf> {
    let mut by_size: Vec<(u64, &PathBuf)> = sources
        .iter()
        .map(|s| (fs::metadata(s).map_or(0, |m| m.len()), s))
        .collect();
    by_size.sort_by(|a, b| b.0.cmp(&a.0).then_with(|| a.1.cmp(b.1)));
    let mut bins: Vec<(u64, Vec<&PathBuf>)> = vec![(0, Vec::new()); groups];
    for (size, source) in by_size {
        let lightest = bins
            .iter_mut()
            .min_by_key(|bin| bin.0)
            .expect("at least one group");
        lightest.0 += size;
        lightest.1.push(source);
    }
    bins.iter()
        .enumerate()
        .map(|(i, (_, members))| {
            let mut text = String::from("// Generated by build.rs: one unity translation unit.\n");
            for source in members {
                text.push_str(&format!("#include \"{}\"\n", source.display()));
            }
            let path = out_dir.join(format!("unity_{}.cpp", i));
            // Rewriting an unchanged file would only cost a rebuild of nothing.
            if fs::read_to_string(&path).ok().as_deref() != Some(text.as_str()) {
                fs::write(&path, text)
                    .unwrap_or_else(|e| panic!("cannot write {}: {}", path.display(), e));
            }
            path
        })
        .collect()
}

/// Appends every `.h` file under `dir`, recursively, to `out`.
fn collect_headers(dir: &Path, out: &mut Vec<PathBuf>) {
    let entries = match fs::read_dir(dir) {
        Ok(entries) => entries,
        Err(_) => return,
    };
    for entry in entries.flatten() {
        let path = entry.path();
        let is_dir = entry.file_type().is_ok_and(|t| t.is_dir());
        if is_dir {
            collect_headers(&path, out);
        } else if path.extension().is_some_and(|e| e == "h") {
            out.push(path);
        }
    }
}

/// How many compiler processes may run at once: cargo's NUM_JOBS, or else
/// the machine's parallelism.
fn job_count() -> usize {
    env::var("NUM_JOBS")
        .ok()
        .and_then(|s| s.trim().parse::<usize>().ok())
        .filter(|&n| n > 0)
        .unwrap_or_else(|| std::thread::available_parallelism().map_or(1, |n| n.get()))
}

/// The C++ standard library to link: libc++ on Apple targets and when CXX
/// asks for it explicitly, libstdc++ everywhere else (g++, and clang++ on
/// Linux, which uses libstdc++ by default).
fn cxx_stdlib(cxx: &str) -> &'static str {
    let target_os = env::var("CARGO_CFG_TARGET_OS").unwrap_or_default();
    if target_os == "macos" || target_os == "ios" || cxx.contains("-stdlib=libc++") {
        "c++"
    } else {
        "stdc++"
    }
}

/// The command line and everything the failed process printed.
fn describe_failure(cmd: &Command, output: &Output) -> String {
    format!(
        "command: {:?}\nstatus: {}\n{}{}",
        cmd,
        output.status,
        String::from_utf8_lossy(&output.stdout),
        String::from_utf8_lossy(&output.stderr)
    )
}
