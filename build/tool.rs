//! The compiler and archiver as commands: a variable's value split into an
//! optional launcher, the program and its extra arguments; and the probe
//! that says whether a compiler takes C++17.

use std::env;
use std::fs;
use std::path::Path;
use std::process::{Command, Stdio};

use crate::env::variable_names;
use crate::fail;

/// The compilers tried in turn when no CXX variable is set.
pub const CXX_CANDIDATES: [&str; 3] = ["c++", "g++", "clang++"];

/// Programs recognised as the first word of CXX that run the compiler named
/// by the second word (by file stem, so `/usr/bin/ccache` counts).
pub const LAUNCHERS: [&str; 3] = ["ccache", "sccache", "distcc"];

/// The oldest compilers the tests build the core with.
pub const SUPPORTED_COMPILERS: &str = "g++ 11 or clang++ 13, or newer";

/// The probe: C++17 that the core relies on (structured bindings,
/// `if constexpr`, inline variables, if with an initializer, and the C++17
/// library's `std::optional` and `std::string_view`). -fsyntax-only checks it
/// without generating code (its time: BENCHMARKS.md, section 5).
pub const PROBE_SOURCE: &str = r#"// Written by the build script: does the compiler accept C++17?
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

/// A program as a variable names it: an optional launcher (ccache, ...),
/// the program, and the extra words passed before our arguments.
pub struct Tool {
    /// The variable's value as given, for messages.
    pub text: String,
    /// The launcher that runs `program`, or empty.
    pub launcher: String,
    pub program: String,
    pub args: Vec<String>,
}

impl Tool {
    pub fn plain(program: &str) -> Tool {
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
pub fn split_tool(text: &str, launchers: bool) -> Tool {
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
pub fn tool(text: &str) -> Tool {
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

pub fn is_launcher(word: &str) -> bool {
    let stem = Path::new(word).file_stem().unwrap_or_default();
    LAUNCHERS.iter().any(|l| stem == *l)
}

/// A `Command` for `tool`: its launcher, or else its program, then the
/// program and its extra arguments.
pub fn command(tool: &Tool) -> Command {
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

/// Returns the compiler command to build the core with: the one `var` set
/// to `from_env` when a CXX variable is set, else the first of
/// `CXX_CANDIDATES` that compiles the C++17 probe. When none does, prints
/// one message that names what was tried, the variables consulted, the
/// compilers we support and how to set CXX, and ends the build script.
pub fn choose_compiler(var: &str, from_env: &str, target: &str, out_dir: &Path) -> String {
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
pub fn compiler_version(cxx: &Tool) -> String {
    match command(cxx).arg("--version").stdin(Stdio::null()).output() {
        Ok(output) => match String::from_utf8_lossy(&output.stdout).lines().next() {
            Some(line) if !line.trim().is_empty() => format!(" (it is {})", line.trim()),
            _ => String::new(),
        },
        Err(_) => String::new(),
    }
}

/// The command line, its exit status and everything the process printed.
pub fn describe_failure(cmd: &Command, status: &std::process::ExitStatus, said: &str) -> String {
    format!("command: {:?}\nstatus: {}\n{}", cmd, status, said)
}
