//! Running compilers in parallel within cargo's limits: the jobserver's
//! slots (`Jobs`) and the loop that compiles the unity units.

use std::env;
use std::fs::{self, File};
use std::io::{Read, Write};
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Stdio};

use crate::tool::{command, describe_failure, Tool};
use crate::CXX_FLAGS;

/// The right to run compiler processes beside cargo's own jobs. Under cargo
/// that is its jobserver: a pipe (or named FIFO) holding one byte per free
/// job slot beyond the one the build script itself holds. A byte read is a
/// slot taken and is written back when its compiler ends. Without a usable
/// jobserver, up to NUM_JOBS compilers run at once.
pub struct Jobs {
    /// The jobserver's read and write ends, opened anew by this process.
    server: Option<(File, File)>,
    /// The jobserver's read end ended or broke: no more slots come from it
    /// (those taken are still given back).
    dry: bool,
    /// Without a jobserver: how many compilers may run at once.
    limit: usize,
}

impl Jobs {
    pub fn from_env() -> Jobs {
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
    pub fn try_acquire(&mut self, running: usize) -> Option<u8> {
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
    pub fn release(&mut self, token: u8) {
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
///
/// That takes Linux's (and Android's) /dev/fd and the `O_NONBLOCK` value
/// below, which the architectures left out define otherwise. Elsewhere the
/// descriptors cannot be reopened non-blocking without system calls of our
/// own: None, and NUM_JOBS holds. The condition is written once, on the
/// block that does the work.
#[allow(unreachable_code)]
fn open_jobserver(makeflags: &str) -> Option<(File, File)> {
    #[cfg(all(
        any(target_os = "linux", target_os = "android"),
        not(any(
            target_arch = "mips",
            target_arch = "mips64",
            target_arch = "sparc",
            target_arch = "sparc64"
        ))
    ))]
    {
        return reopen(makeflags);

        fn reopen(makeflags: &str) -> Option<(File, File)> {
            use std::fs::OpenOptions;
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
    }
    let _ = makeflags;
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
pub fn compile(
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
