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
//! This file is compiled before anything of the core can start, on every
//! clean build of a user's crate, so it is kept plain: few macros, no
//! generics or closures of its own, every error through `fail`.

use std::env;
use std::fs::{self, File, OpenOptions};
use std::io::{Read, Write};
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Stdio};

/// The optimisation level of the core. One constant, chosen by measuring a
/// clean build of a user crate (bench/clean_build.sh) against expansion time:
/// -Og builds about a fifth faster than -O1 and expands in single-digit
/// microseconds, which rustc's own work on the output dwarfs.
const OPT_LEVEL: &str = "-Og";

/// Flags every translation unit is compiled with, before the user's
/// CXXFLAGS (so that a user's flag, `-std=c++20` say, wins), `-I` and the
/// file. The core is C++17, and the standard headers cost about a third
/// less to compile in that mode than in C++20's.
const CXX_FLAGS: [&str; 3] = ["-std=c++17", "-fPIC", OPT_LEVEL];

/// The name of the archive, `lib<LIB_NAME>.a` in OUT_DIR.
const LIB_NAME: &str = "quorvec_core";

/// How many unity translation units the sources are grouped into, whatever
/// the number of jobs: the same tree always gives the same objects. Chosen
/// by measuring clean builds at -j2 and -j8 (BENCHMARKS.md, section 2).
const UNITS: usize = 2;

/// The compilers tried in turn when no CXX variable is set.
const CXX_CANDIDATES: [&str; 3] = ["c++", "g++", "clang++"];

/// Programs recognised as the first word of CXX that run the compiler named
/// by the second word (by file stem, so `/usr/bin/ccache` counts).
const LAUNCHERS: [&str; 3] = ["ccache", "sccache", "distcc"];

/// The oldest compilers the tests build the core with.
const SUPPORTED_COMPILERS: &str = "g++ 11 or clang++ 13, or newer";

/// The probe: C++17 that the core relies on (structured bindings,
/// `if constexpr`, inline variables, if with an initializer, and the C++17
/// library's `std::optional` and `std::string_view`). -fsyntax-only checks it
/// in a few hundredths of a second.
const PROBE_SOURCE: &str = r#"// Written by build.rs: does the compiler accept C++17?
#include <optional>
#include <string_view>
#if !defined(__cpp_lib_optional) || !defined(__cpp_lib_string_view)
#error "the C++ standard library lacks C++17's std::optional or std::string_view"
#endif

struct Pair { int a; int b; };
inline constexpr Pair kPair{1, 2};

template <class T>
constexpr int width(T v) {
  if constexpr (sizeof(T) > 4) return 8; else return static_cast<int>(sizeof(v));
}

constexpr int sum() {
  auto [a, b] = kPair;
  if (std::optional<int> c = a + b; c) return *c;
  return 0;
}

static_assert(sum() == 3 && width(1) == 4 && std::string_view("core").size() == 4);
"#;

fn main() {
    let root = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").unwrap_or_default());
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").unwrap_or_default());
    let src_dir = root.join("src");
    let list_path = src_dir.join("sources.txt");
    // A proc macro runs on the host, so its target is the host.
    let mut target = env::var("TARGET").unwrap_or_default();
    if target.is_empty() {
        target = env::var("HOST").unwrap_or_default();
    }

    // cl.exe takes other flags than the GNU-style compilers the core is
    // built with: stop before anything runs, saying what works instead.
    if env::var("CARGO_CFG_TARGET_ENV").unwrap_or_default() == "msvc" || target.ends_with("-msvc") {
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
    let sources = read_source_list(&root, &list_path);
    // Headers are not listed; any header under src/ may be included.
    let mut watched = sources.clone();
    collect_headers(&src_dir, &mut watched);
    for path in &watched {
        out += "cargo:rerun-if-changed=";
        out += &path.to_string_lossy();
        out.push('\n');
    }

    // The variables as the cc crate reads them: the first one set wins.
    let (cxx_var, cxx_text) = lookup("CXX", &target, false, &mut out);
    let (flags_var, flags_text) = lookup("CXXFLAGS", &target, true, &mut out);
    let (ar_var, ar_text) = lookup("AR", &target, false, &mut out);
    let (stdlib_var, stdlib_text) = lookup("CXXSTDLIB", &target, true, &mut out);
    let flags: Vec<String> = flags_text.split_whitespace().map(String::from).collect();

    // One translation unit per compiler process: the sources are spread over
    // `UNITS` unity files that #include them, balanced by size, so that the
    // standard headers are parsed once per process instead of once per
    // source. (CMake compiles all sources as one unity file too, so a name
    // clash between sources fails the tests, whatever the grouping here.)
    let units = write_unity_files(&out_dir, &sources, UNITS);
    let mut jobs = Jobs::from_env();

    // The core is compiled straight away with CXX, or else with the first
    // candidate, and the probe runs only when that fails: a build without a
    // usable compiler still ends with the probe's one message (or, without
    // CXX, goes on with the first candidate that passes it), but a good
    // build does not wait for a compiler run of its own first.
    let mut cxx = tool(if cxx_text.is_empty() {
        CXX_CANDIDATES[0]
    } else {
        &cxx_text
    });
    let mut failures = compile(&cxx, &flags, &units, &src_dir, &mut jobs);
    if !failures.is_empty() {
        let chosen = choose_compiler(&cxx_var, &cxx_text, &target, &out_dir);
        if chosen != cxx.text {
            cxx = tool(&chosen);
            failures = compile(&cxx, &flags, &units, &src_dir, &mut jobs);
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
            compiler_version(&cxx),
            if flags_text.is_empty() {
                String::new()
            } else {
                format!(" and {}=`{}`", flags_var, flags_text)
            },
            SUPPORTED_COMPILERS
        );
        fail(&failures);
    }

    // `ar crs` adds to an existing archive; start from an empty one so that
    // objects of sources removed from the list do not linger. `D` (zero
    // dates and ids) keeps the archive's bytes the same from build to build;
    // Apple's ar takes ZERO_AR_DATE for that instead.
    let archive = out_dir.join(format!("lib{}.a", LIB_NAME));
    let _ = fs::remove_file(&archive);
    let apple = env::var("CARGO_CFG_TARGET_VENDOR").unwrap_or_default() == "apple";
    let ar = if ar_text.is_empty() {
        Tool::plain("ar")
    } else {
        split_tool(&ar_text, false)
    };
    let mut cmd = command(&ar);
    if apple {
        cmd.arg("crs").env("ZERO_AR_DATE", "1");
    } else {
        cmd.arg("crsD");
    }
    cmd.arg(&archive);
    for unit in &units {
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

    out += "cargo:rustc-link-search=native=";
    out += &out_dir.to_string_lossy();
    out += "\ncargo:rustc-link-lib=static=";
    out += LIB_NAME;
    out.push('\n');
    // CXXSTDLIB names the C++ standard library to link, or, set and empty,
    // none; otherwise the platform's default or the one the flags ask for.
    let stdlib = if stdlib_var.is_empty() {
        cxx_stdlib(&cxx, &flags, apple)
    } else {
        stdlib_text.trim().to_string()
    };
    if !stdlib.is_empty() {
        out += "cargo:rustc-link-lib=";
        out += &stdlib;
        out.push('\n');
    }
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

/// The names `var` is looked up by for `target`, first to last:
/// `<var>_<target>`, `<var>_<target with underscores>`, `HOST_<var>`,
/// `<var>` (the second only when it differs from the first).
fn variable_names(var: &str, target: &str) -> Vec<String> {
    let mut names = Vec::new();
    if !target.is_empty() {
        names.push(format!("{}_{}", var, target));
        let underscored = target.replace('-', "_");
        if underscored != target {
            names.push(format!("{}_{}", var, underscored));
        }
    }
    names.push(format!("HOST_{}", var));
    names.push(var.to_string());
    names
}

/// Returns the first of `var`'s names that is set, and its value; ("", "")
/// when none is. A value of only blanks counts as unset unless `keep_empty`
/// (for flags and CXXSTDLIB, where an empty value says "none"). Adds a
/// `rerun-if-env-changed` line for every name to `out`.
fn lookup(var: &str, target: &str, keep_empty: bool, out: &mut String) -> (String, String) {
    let mut found = (String::new(), String::new());
    for name in variable_names(var, target) {
        *out += "cargo:rerun-if-env-changed=";
        *out += &name;
        out.push('\n');
        if !found.0.is_empty() {
            continue;
        }
        if let Some(value) = env::var_os(&name) {
            let value = value.to_string_lossy().trim().to_string();
            if keep_empty || !value.is_empty() {
                found = (name, value);
            }
        }
    }
    found
}

/// A program as a variable names it: an optional launcher (ccache, ...),
/// the program, and the extra words passed before our arguments.
struct Tool {
    /// The variable's value as given, for messages.
    text: String,
    /// The launcher that runs `program`, or empty.
    launcher: String,
    program: String,
    args: Vec<String>,
}

impl Tool {
    fn plain(program: &str) -> Tool {
        Tool {
            text: program.to_string(),
            launcher: String::new(),
            program: program.to_string(),
            args: Vec::new(),
        }
    }
}

/// Splits a tool variable's value. A value that names an existing file is
/// the program, spaces and all ("/opt/my tools/g++"). Otherwise the words
/// are the program and its extra arguments, and with `launchers` a first
/// word that is a known launcher runs the second.
fn split_tool(text: &str, launchers: bool) -> Tool {
    let mut tool = Tool::plain(text);
    if Path::new(text).is_file() {
        return tool;
    }
    let words: Vec<&str> = text.split_whitespace().collect();
    let mut first = 0;
    if launchers && words.len() > 1 && is_launcher(words[0]) {
        tool.launcher = words[0].to_string();
        first = 1;
    }
    if let Some(program) = words.get(first) {
        tool.program = program.to_string();
        tool.args = words[first + 1..].iter().map(|w| w.to_string()).collect();
    }
    tool
}

/// The C++ compiler `text` names, run through RUSTC_WRAPPER when that is
/// sccache and the text names no launcher of its own: a build cached by
/// sccache caches its C++ too.
fn tool(text: &str) -> Tool {
    let mut tool = split_tool(text, true);
    if tool.launcher.is_empty() {
        if let Some(wrapper) = env::var_os("RUSTC_WRAPPER") {
            let stem = Path::new(&wrapper)
                .file_stem()
                .unwrap_or_default()
                .to_owned();
            if stem == "sccache" {
                tool.launcher = wrapper.to_string_lossy().into_owned();
            }
        }
    }
    tool
}

fn is_launcher(word: &str) -> bool {
    let stem = Path::new(word).file_stem().unwrap_or_default();
    LAUNCHERS.iter().any(|l| stem == *l)
}

/// A `Command` for `tool`: its launcher, or else its program, then the
/// program and its extra arguments.
fn command(tool: &Tool) -> Command {
    if tool.launcher.is_empty() {
        let mut cmd = Command::new(&tool.program);
        cmd.args(&tool.args);
        cmd
    } else {
        let mut cmd = Command::new(&tool.launcher);
        cmd.arg(&tool.program).args(&tool.args);
        cmd
    }
}

/// The right to run compiler processes beside cargo's own jobs. Under cargo
/// that is its jobserver: a pipe (or named FIFO) holding one byte per free
/// job slot beyond the one the build script itself holds. A byte read is a
/// slot taken and is written back when its compiler ends. Without a usable
/// jobserver, up to NUM_JOBS compilers run at once.
struct Jobs {
    /// The jobserver's read and write ends, opened anew by this process.
    server: Option<(File, File)>,
    /// The jobserver's read end ended or broke: no more slots come from it
    /// (those taken are still given back).
    dry: bool,
    /// Without a jobserver: how many compilers may run at once.
    limit: usize,
}

impl Jobs {
    fn from_env() -> Jobs {
        let limit = match env::var("NUM_JOBS")
            .ok()
            .and_then(|s| s.trim().parse::<usize>().ok())
        {
            Some(n) if n > 0 => n,
            _ => std::thread::available_parallelism().map_or(1, |n| n.get()),
        };
        Jobs {
            server: open_jobserver(&env::var("CARGO_MAKEFLAGS").unwrap_or_default()),
            dry: false,
            limit,
        }
    }

    /// Takes a slot for one more compiler beside the `running` ones (the
    /// first of which holds the build script's own slot), without waiting:
    /// Some(token) when there is one, None when not now.
    fn try_acquire(&mut self, running: usize) -> Option<u8> {
        let Some((read, _)) = self.server.as_mut() else {
            return if running < self.limit {
                Some(b'+')
            } else {
                None
            };
        };
        if self.dry {
            return None;
        }
        let mut token = [0u8; 1];
        match read.read(&mut token) {
            Ok(1) => Some(token[0]),
            Err(e)
                if e.kind() == std::io::ErrorKind::WouldBlock
                    || e.kind() == std::io::ErrorKind::Interrupted =>
            {
                None
            }
            // End of file or a broken descriptor: no more slots will come;
            // go on with the build script's own.
            _ => {
                self.dry = true;
                None
            }
        }
    }

    /// Gives back a slot taken by `try_acquire`.
    fn release(&mut self, token: u8) {
        if let Some((_, write)) = self.server.as_mut() {
            let _ = write.write_all(&[token]);
        }
    }
}

/// Opens the jobserver that CARGO_MAKEFLAGS names (`--jobserver-auth=R,W`,
/// the older `--jobserver-fds=R,W`, or `--jobserver-auth=fifo:PATH`), its
/// read end non-blocking. Descriptors are opened through /dev/fd, which on
/// Linux gives this process its own open file of the same pipe, with the
/// flags asked for here whatever cargo's descriptors have. Returns None
/// when there is none, or it is closed or not a pipe: then NUM_JOBS holds.
#[cfg(all(
    any(target_os = "linux", target_os = "android"),
    not(any(
        target_arch = "mips",
        target_arch = "mips64",
        target_arch = "sparc",
        target_arch = "sparc64"
    ))
))]
fn open_jobserver(makeflags: &str) -> Option<(File, File)> {
    use std::os::unix::fs::{FileTypeExt, OpenOptionsExt};
    const O_NONBLOCK: i32 = 0o4000;
    let mut auth = "";
    for word in makeflags.split_whitespace() {
        if let Some(value) = word.strip_prefix("--jobserver-auth=") {
            auth = value;
        } else if let Some(value) = word.strip_prefix("--jobserver-fds=") {
            if auth.is_empty() {
                auth = value;
            }
        }
    }
    let (read_path, write_path) = if let Some(path) = auth.strip_prefix("fifo:") {
        (PathBuf::from(path), PathBuf::from(path))
    } else {
        let (r, w) = auth.split_once(',')?;
        let r: u32 = r.parse().ok()?;
        let w: u32 = w.parse().ok()?;
        (
            PathBuf::from(format!("/dev/fd/{}", r)),
            PathBuf::from(format!("/dev/fd/{}", w)),
        )
    };
    // The read end first: a FIFO then has a reader, so opening it for
    // writing does not wait.
    let read = OpenOptions::new()
        .read(true)
        .custom_flags(O_NONBLOCK)
        .open(&read_path)
        .ok()?;
    let write = OpenOptions::new().write(true).open(&write_path).ok()?;
    let read_type = read.metadata().ok()?.file_type();
    let write_type = write.metadata().ok()?.file_type();
    if read_type.is_fifo() && write_type.is_fifo() {
        Some((read, write))
    } else {
        None
    }
}

/// Elsewhere the descriptors cannot be reopened non-blocking without
/// system calls of our own: NUM_JOBS holds.
#[cfg(not(all(
    any(target_os = "linux", target_os = "android"),
    not(any(
        target_arch = "mips",
        target_arch = "mips64",
        target_arch = "sparc",
        target_arch = "sparc64"
    ))
)))]
fn open_jobserver(_makeflags: &str) -> Option<(File, File)> {
    None
}

/// A compiler process running one unit, with the slot it holds (None: the
/// build script's own).
struct Running {
    unit: usize,
    cmd: Command,
    child: Child,
    token: Option<u8>,
}

/// Compiles each unit into the object beside it with `cxx` and `flags`, as
/// many compiler processes at once as `jobs` allows; after a failure no
/// further unit starts. Every slot taken is given back before it returns.
/// Returns what the failed units' compilers said, in the units' order,
/// empty when every unit compiled.
fn compile(
    cxx: &Tool,
    flags: &[String],
    units: &[PathBuf],
    include: &Path,
    jobs: &mut Jobs,
) -> String {
    let mut outcomes = vec![String::new(); units.len()];
    let mut running: Vec<Running> = Vec::new();
    let mut own_free = true;
    let mut next = 0;
    let mut failed = false;
    loop {
        while next < units.len() && !failed {
            let token = if own_free {
                own_free = false;
                None
            } else if let Some(token) = jobs.try_acquire(running.len()) {
                Some(token)
            } else {
                break;
            };
            // The objects name only their unit's file name (no debug
            // information is asked for), so the path of the target
            // directory is nowhere in them.
            let unit = &units[next];
            let log = unit.with_extension("log");
            let mut cmd = command(cxx);
            cmd.args(CXX_FLAGS)
                .args(flags)
                .arg("-I")
                .arg(include)
                .arg("-c")
                .arg(unit)
                .arg("-o")
                .arg(unit.with_extension("o"))
                .stdin(Stdio::null());
            // The compiler's output goes to a file, which no pipe's size
            // can make it wait on while other compilers are polled.
            let spawned = match File::create(&log) {
                Ok(stdout) => match stdout.try_clone() {
                    Ok(stderr) => cmd.stdout(stdout).stderr(stderr).spawn(),
                    Err(e) => Err(e),
                },
                Err(e) => Err(e),
            };
            match spawned {
                Ok(child) => running.push(Running {
                    unit: next,
                    cmd,
                    child,
                    token,
                }),
                Err(e) => {
                    outcomes[next] = format!("error: could not run `{}`: {}\n", cxx.text, e);
                    failed = true;
                    match token {
                        Some(token) => jobs.release(token),
                        None => own_free = true,
                    }
                }
            }
            next += 1;
        }
        if running.is_empty() {
            break;
        }
        let mut ended = false;
        let mut i = 0;
        while i < running.len() {
            let status = match running[i].child.try_wait() {
                Ok(None) => {
                    i += 1;
                    continue;
                }
                Ok(Some(status)) => Ok(status),
                Err(e) => {
                    let _ = running[i].child.kill();
                    let _ = running[i].child.wait();
                    Err(e)
                }
            };
            let job = running.swap_remove(i);
            ended = true;
            match job.token {
                Some(token) => jobs.release(token),
                None => own_free = true,
            }
            let why = match status {
                Ok(status) if status.success() => continue,
                Ok(status) => {
                    let said = fs::read_to_string(units[job.unit].with_extension("log"))
                        .unwrap_or_default();
                    describe_failure(&job.cmd, &status, &said)
                }
                Err(e) => format!("could not run `{}`: {}", cxx.text, e),
            };
            outcomes[job.unit] = format!(
                "error: compiling {} failed:\n{}\n",
                units[job.unit].display(),
                why
            );
            failed = true;
        }
        if !ended {
            std::thread::sleep(std::time::Duration::from_millis(5));
        }
    }
    outcomes.concat()
}

/// Returns the compiler command to build the core with: the one `var` set
/// to `from_env` when a CXX variable is set, else the first of
/// `CXX_CANDIDATES` that compiles the C++17 probe. When none does, prints
/// one message that names what was tried, the variables consulted, the
/// compilers we support and how to set CXX, and ends the build script.
fn choose_compiler(var: &str, from_env: &str, target: &str, out_dir: &Path) -> String {
    let probe = out_dir.join("probe_cxx17.cpp");
    if let Err(e) = fs::write(&probe, PROBE_SOURCE) {
        fail(&format!("error: cannot write {}: {}", probe.display(), e));
    }
    let candidates: &[&str] = if from_env.is_empty() {
        &CXX_CANDIDATES
    } else {
        &[from_env]
    };
    let mut tried = String::new();
    for &text in candidates {
        let cxx = tool(text);
        let output = command(&cxx)
            .arg("-std=c++17")
            .arg("-fsyntax-only")
            .arg(&probe)
            .stdin(Stdio::null())
            .output();
        match output {
            Ok(output) if output.status.success() => return text.to_string(),
            Ok(output) => {
                tried += &format!(
                    "  `{}`: does not compile C++17 with -std=c++17{}\n",
                    text,
                    compiler_version(&cxx)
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
                tried += &format!("  `{}`: not found\n", text)
            }
            Err(e) => tried += &format!("  `{}`: cannot be run: {}\n", text, e),
        }
    }
    let names = variable_names("CXX", target).join(", ");
    fail(&format!(
        "error: quorvec-derive needs a C++17 compiler ({}) to build its C++ core, and {}\n{}\
         Install g++ 11 or clang++ 13 (or newer), or set CXX to such a compiler, \
         e.g. `CXX=g++-12 cargo build` or `CXX=clang++-14 cargo build` \
         (the variables read, first to last: {}).",
        SUPPORTED_COMPILERS,
        if from_env.is_empty() {
            format!("none was found (none of {} is set):", names)
        } else {
            format!("{}=`{}` is not one:", var, from_env)
        },
        tried,
        names
    ))
}

/// " (it is VERSION)", the first line of `cxx --version`, when it prints one.
fn compiler_version(cxx: &Tool) -> String {
    match command(cxx).arg("--version").stdin(Stdio::null()).output() {
        Ok(output) => match String::from_utf8_lossy(&output.stdout).lines().next() {
            Some(line) if !line.trim().is_empty() => format!(" (it is {})", line.trim()),
            _ => String::new(),
        },
        Err(_) => String::new(),
    }
}

/// Reads src/sources.txt: one path per line relative to the repository root;
/// blank lines and lines starting with `#` are skipped.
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
        if line.is_empty() || line.starts_with('#') {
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

/// The command line, its exit status and everything the process printed.
fn describe_failure(cmd: &Command, status: &std::process::ExitStatus, said: &str) -> String {
    format!("command: {:?}\nstatus: {}\n{}", cmd, status, said)
}
