//! Compiles the C++ core (the sources listed in src/sources.txt) into the
//! static library `quorvec_core` and links it, with the C++ standard library,
//! into the proc-macro crate.
//!
//! Only the standard library is used: no crates, no cmake, no network. The
//! sources are grouped into one unity translation unit per available job and
//! the units are compiled by concurrent compiler processes. When that fails,
//! the compiler is probed with a small C++20 program, so that a missing or
//! too old compiler fails the build with one message that says what to do.
//!
//! This file is compiled before anything of the core can start, on every
//! clean build of a user's crate, so it is kept plain: few macros, no
//! generics or closures of its own, every error through `fail`.

use std::env;
use std::fs;
use std::io::Write;
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Stdio};

/// The optimisation level of the core. One constant, chosen by measuring a
/// clean build of a user crate (bench/clean_build.sh) against expansion time:
/// -Og builds about a fifth faster than -O1 and expands in single-digit
/// microseconds, which rustc's own work on the output dwarfs.
const OPT_LEVEL: &str = "-Og";

/// Flags every translation unit is compiled with, before `-I` and the file.
const CXX_FLAGS: [&str; 3] = ["-std=c++20", "-fPIC", OPT_LEVEL];

/// The name of the archive, `lib<LIB_NAME>.a` in OUT_DIR.
const LIB_NAME: &str = "quorvec_core";

/// Sources of src/sources.txt that only the command-line tool and the tests
/// use, which the proc macro never links: left out here, they cost a user's
/// build nothing. (Should the macro come to need one, `--no-undefined`
/// below makes the missing symbol a link error that names it.)
const TOOL_ONLY_SOURCES: [&str; 1] = ["src/syntax/format.cpp"];

/// The compilers tried in turn when CXX is not set.
const CXX_CANDIDATES: [&str; 3] = ["c++", "g++", "clang++"];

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
    let root = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").unwrap_or_default());
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").unwrap_or_default());
    let src_dir = root.join("src");
    let list_path = src_dir.join("sources.txt");

    let mut out = String::from(
        "cargo:rerun-if-env-changed=CXX\ncargo:rerun-if-env-changed=AR\ncargo:rerun-if-changed=",
    );
    out += &list_path.to_string_lossy();
    out.push('\n');
    let sources = read_source_list(&root, &list_path);
    // Headers are not listed; any header under src/ may be included.
    let mut watched = sources.clone();
    collect_headers(&src_dir, &mut watched);
    for path in &watched {
        out += "cargo:rerun-if-changed=";
        out += &path.to_string_lossy();
        out.push('\n');
    }

    // One translation unit per compiler process: the sources are spread over
    // `jobs` unity files that #include them, balanced by size, so that the
    // standard headers are parsed once per process instead of once per
    // source. (CMake compiles all sources as one unity file too, so a name
    // clash between sources fails the tests, whatever the grouping here.)
    let mut jobs = job_count();
    if jobs > sources.len() {
        jobs = sources.len();
    }
    let units = write_unity_files(&out_dir, &sources, jobs);

    // The core is compiled straight away with CXX, or else with the first
    // candidate, and the probe runs only when that fails: a build without a
    // usable compiler still ends with the probe's one message (or, without
    // CXX, goes on with the first candidate that passes it), but a good
    // build does not wait for a compiler run of its own first. CXX may carry
    // a launcher or extra words ("ccache g++"): the first word is the
    // program, the rest are passed before our flags.
    let cxx_env = env::var("CXX").unwrap_or_default();
    let cxx_env = cxx_env.trim();
    let mut cxx = if cxx_env.is_empty() {
        CXX_CANDIDATES[0]
    } else {
        cxx_env
    }
    .to_string();
    let mut failures = compile(&cxx, &units, &src_dir);
    if !failures.is_empty() {
        let chosen = choose_compiler(cxx_env, &out_dir);
        if chosen != cxx {
            cxx = chosen;
            failures = compile(&cxx, &units, &src_dir);
        }
    }
    if !failures.is_empty() {
        // The probe passed, so the compiler takes C++20; an older compiler
        // may still lack what the core uses.
        failures += &format!(
            "error: the C++ core failed to compile with `{}`{}; quorvec-derive is tested with {}",
            cxx,
            compiler_version(&cxx),
            SUPPORTED_COMPILERS
        );
        fail(&failures);
    }

    // `ar crs` adds to an existing archive; start from an empty one so that
    // objects of sources removed from the list do not linger.
    let archive = out_dir.join(format!("lib{}.a", LIB_NAME));
    let _ = fs::remove_file(&archive);
    let ar = env::var("AR").unwrap_or_default();
    let ar = if ar.trim().is_empty() {
        "ar"
    } else {
        ar.trim()
    };
    let mut cmd = Command::new(ar);
    cmd.arg("crs").arg(&archive);
    for unit in &units {
        cmd.arg(unit.with_extension("o"));
    }
    let why = match cmd.output() {
        Ok(output) if output.status.success() => String::new(),
        Ok(output) => describe_failure(&cmd, &output.status, &output.stdout, &output.stderr),
        Err(e) => e.to_string(),
    };
    if !why.is_empty() {
        fail(&format!(
            "error: archiving the core with `{}` failed: {}",
            ar, why
        ));
    }

    out += "cargo:rustc-link-search=native=";
    out += &out_dir.to_string_lossy();
    out += "\ncargo:rustc-link-lib=static=";
    out += LIB_NAME;
    out += "\ncargo:rustc-link-lib=";
    out += cxx_stdlib(&cxx);
    out.push('\n');
    // A proc macro is a shared library, which the linker lets keep undefined
    // symbols; rustc would then fail to load it with a bare "can't find crate
    // for `quorvec_derive`". Make a symbol missing from the core (a source
    // not listed in src/sources.txt) a link error that names it instead.
    if env::var("CARGO_CFG_TARGET_OS").unwrap_or_default() == "linux" {
        out += "cargo:rustc-link-arg=-Wl,--no-undefined\n";
    }
    let _ = std::io::stdout().write_all(out.as_bytes());
}

/// Prints `message` and ends the build script with a failure.
fn fail(message: &str) -> ! {
    let _ = std::io::stderr().write_all(message.as_bytes());
    let _ = std::io::stderr().write_all(b"\n");
    std::process::exit(1)
}

/// Splits a compiler command (CXX may carry extra words) into a `Command`
/// for its first word with the rest as the first arguments.
fn command(cxx: &str) -> Command {
    let mut words = cxx.split_whitespace();
    let mut cmd = Command::new(words.next().unwrap_or(cxx));
    for word in words {
        cmd.arg(word);
    }
    cmd
}

/// Compiles each unit into the object beside it with `cxx`, all compiler
/// processes at once (there are as many units as jobs). Returns what the
/// failed units' compilers said, empty when every unit compiled.
fn compile(cxx: &str, units: &[PathBuf], include: &Path) -> String {
    let mut running: Vec<(Command, Option<Child>)> = Vec::new();
    let mut failures = String::new();
    for unit in units {
        let mut cmd = command(cxx);
        cmd.args(CXX_FLAGS)
            .arg("-I")
            .arg(include)
            .arg("-c")
            .arg(unit)
            .arg("-o")
            .arg(unit.with_extension("o"))
            .stdout(Stdio::piped())
            .stderr(Stdio::piped());
        let child = match cmd.spawn() {
            Ok(child) => Some(child),
            Err(e) => {
                failures += &format!("error: could not run `{}`: {}\n", cxx, e);
                None
            }
        };
        running.push((cmd, child));
    }
    for (unit, (cmd, child)) in units.iter().zip(running) {
        let Some(child) = child else { continue };
        let why = match child.wait_with_output() {
            Ok(output) if output.status.success() => continue,
            Ok(output) => describe_failure(&cmd, &output.status, &output.stdout, &output.stderr),
            Err(e) => format!("could not run `{}`: {}", cxx, e),
        };
        failures += &format!("error: compiling {} failed:\n{}\n", unit.display(), why);
    }
    failures
}

/// Returns the compiler command to build the core with: CXX when set, else
/// the first of `CXX_CANDIDATES` that compiles the C++20 probe. When none
/// does, prints one message that names what was tried, the compilers we
/// support and how to set CXX, and ends the build script.
fn choose_compiler(from_env: &str, out_dir: &Path) -> String {
    let probe = out_dir.join("probe_cxx20.cpp");
    if let Err(e) = fs::write(&probe, PROBE_SOURCE) {
        fail(&format!("error: cannot write {}: {}", probe.display(), e));
    }
    let candidates: &[&str] = if from_env.is_empty() {
        &CXX_CANDIDATES
    } else {
        &[from_env]
    };
    let mut tried = String::new();
    for &cxx in candidates {
        let output = command(cxx)
            .arg("-std=c++20")
            .arg("-fsyntax-only")
            .arg(&probe)
            .output();
        match output {
            Ok(output) if output.status.success() => return cxx.to_string(),
            Ok(output) => {
                tried += &format!(
                    "  `{}`: does not compile C++20 with -std=c++20{}\n",
                    cxx,
                    compiler_version(cxx)
                );
                let mut said = String::from_utf8_lossy(&output.stdout).into_owned();
                said.push_str(&String::from_utf8_lossy(&output.stderr));
                for line in said.lines().filter(|l| !l.trim().is_empty()).take(6) {
                    tried += "      ";
                    tried += line;
                    tried.push('\n');
                }
            }
            Err(e) if e.kind() == std::io::ErrorKind::NotFound => {
                tried += &format!("  `{}`: not found\n", cxx)
            }
            Err(e) => tried += &format!("  `{}`: cannot be run: {}\n", cxx, e),
        }
    }
    fail(&format!(
        "error: quorvec-derive needs a C++20 compiler ({}) to build its C++ core, and {}\n{}\
         Install g++ 12 or clang++ 14 (or newer), or set CXX to such a compiler, \
         e.g. `CXX=g++-12 cargo build` or `CXX=clang++-14 cargo build`.",
        SUPPORTED_COMPILERS,
        if from_env.is_empty() {
            "none was found (CXX is not set):".to_string()
        } else {
            format!("CXX=`{}` is not one:", from_env)
        },
        tried
    ))
}

/// " (VERSION)", the first line of `cxx --version`, when it prints one.
fn compiler_version(cxx: &str) -> String {
    match command(cxx).arg("--version").output() {
        Ok(output) => match String::from_utf8_lossy(&output.stdout).lines().next() {
            Some(line) if !line.trim().is_empty() => format!(" (it is {})", line.trim()),
            _ => String::new(),
        },
        Err(_) => String::new(),
    }
}

/// Reads src/sources.txt: one path per line relative to the repository root;
/// blank lines, lines starting with `#` and `TOOL_ONLY_SOURCES` are skipped.
fn read_source_list(root: &Path, list_path: &Path) -> Vec<PathBuf> {
    let text = match fs::read_to_string(list_path) {
        Ok(text) => text,
        Err(e) => fail(&format!(
            "error: cannot read {}: {}",
            list_path.display(),
            e
        )),
    };
    let mut sources = Vec::new();
    for line in text.lines() {
        let line = line.trim();
        if line.is_empty() || line.starts_with('#') || TOOL_ONLY_SOURCES.contains(&line) {
            continue;
        }
        let source = root.join(line);
        if !source.is_file() {
            fail(&format!(
                "error: {} lists {}, which does not exist",
                list_path.display(),
                source.display()
            ));
        }
        sources.push(source);
    }
    if sources.is_empty() {
        fail(&format!(
            "error: {} lists no C++ sources",
            list_path.display()
        ));
    }
    sources
}

/// Writes `groups` unity files `unity_<i>.cpp` into `out_dir` and returns
/// their paths. Each unit is a run of consecutive sources of the list of
/// about equal total size: a source goes to the unit in whose share of the
/// bytes its middle falls. Related sources stand together in the list, so a
/// unit instantiates fewer of the templates that another one also compiles.
fn write_unity_files(out_dir: &Path, sources: &[PathBuf], groups: usize) -> Vec<PathBuf> {
    let groups = groups.max(1) as u64;
    let mut sizes = Vec::new();
    let mut total = 0u64;
    for source in sources {
        let size = fs::metadata(source).map_or(0, |m| m.len());
        sizes.push(size);
        total += size;
    }
    // A share that no source's middle falls in (a source larger than a
    // share) gets no unit.
    let mut texts: Vec<String> = Vec::new();
    let mut last_unit = u64::MAX;
    let mut before = 0u64;
    for (source, size) in sources.iter().zip(sizes) {
        let unit = ((before + size / 2) * groups / total.max(1)).min(groups - 1);
        if unit != last_unit {
            texts.push(String::from(
                "// Generated by build.rs: one unity translation unit.\n",
            ));
            last_unit = unit;
        }
        let text = texts.last_mut().expect("a unit was just started");
        *text += &format!("#include \"{}\"\n", source.display());
        before += size;
    }
    let mut units = Vec::new();
    for (i, text) in texts.iter().enumerate() {
        let path = out_dir.join(format!("unity_{}.cpp", i));
        // Rewriting an unchanged file would only cost a rebuild of nothing.
        if fs::read_to_string(&path).ok().as_deref() != Some(text.as_str()) {
            if let Err(e) = fs::write(&path, text) {
                fail(&format!("error: cannot write {}: {}", path.display(), e));
            }
        }
        units.push(path);
    }
    units
}

/// Appends every `.h` file under `dir`, recursively, to `out`.
fn collect_headers(dir: &Path, out: &mut Vec<PathBuf>) {
    let Ok(entries) = fs::read_dir(dir) else {
        return;
    };
    for entry in entries.flatten() {
        let path = entry.path();
        if path.is_dir() {
            collect_headers(&path, out);
        } else if path.extension().is_some_and(|e| e == "h") {
            out.push(path);
        }
    }
}

/// How many compiler processes may run at once: cargo's NUM_JOBS, or else
/// the machine's parallelism.
fn job_count() -> usize {
    match env::var("NUM_JOBS")
        .ok()
        .and_then(|s| s.trim().parse::<usize>().ok())
    {
        Some(n) if n > 0 => n,
        _ => std::thread::available_parallelism().map_or(1, |n| n.get()),
    }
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

/// The command line, its exit status and everything the process printed.
fn describe_failure(
    cmd: &Command,
    status: &std::process::ExitStatus,
    stdout: &[u8],
    stderr: &[u8],
) -> String {
    format!(
        "command: {:?}\nstatus: {}\n{}{}",
        cmd,
        status,
        String::from_utf8_lossy(stdout),
        String::from_utf8_lossy(stderr)
    )
}
