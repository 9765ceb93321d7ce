//! The C ABI of src/abi/abi.h as Rust sees it, declared to match it exactly
//! (the test below compiles a C++ program against the header and compares).

use std::os::raw::{c_char, c_int};

pub const QV_IDENT: u8 = 0;
pub const QV_RAW_IDENT: u8 = 1;
pub const QV_PUNCT: u8 = 2;
pub const QV_LITERAL: u8 = 3;
pub const QV_OPEN: u8 = 4;
pub const QV_CLOSE: u8 = 5;
pub const QV_TEXT: u8 = 6;
pub const QV_SAME: u8 = 7;
pub const QV_KEEP: u8 = 8;

/// The bit of an output span id that makes the token the macro's own code
/// (call-site hygiene, so that no lint fires on it) at the place of the id
/// without it; input span ids stay below it.
pub const QV_AT_CALL_SITE: u32 = 0x8000_0000;

pub const QV_PAREN: u8 = 0;
pub const QV_BRACE: u8 = 1;
pub const QV_BRACKET: u8 = 2;
pub const QV_NONE: u8 = 3;

pub const QV_ALONE: u8 = 0;
pub const QV_JOINT: u8 = 1;

pub const QV_MACRO_ULE: u32 = 0;
pub const QV_MACRO_VARULE: u32 = 1;
pub const QV_MACRO_MAKE_ULE: u32 = 2;
pub const QV_MACRO_MAKE_VARULE: u32 = 3;

#[repr(C)]
#[derive(Clone, Copy)]
pub struct QvToken {
    pub kind: u8,
    pub flag: u8,
    pub reserved: u16,
    pub span: u32,
    pub text_off: u32,
    pub text_len: u32,
}

#[repr(C)]
pub struct QvStream {
    pub tokens: *const QvToken,
    pub len: usize,
    pub text: *const c_char,
    pub text_len: usize,
}

#[repr(C)]
pub struct QvResult {
    pub tokens: *mut QvToken,
    pub len: usize,
    pub text: *mut c_char,
    pub text_len: usize,
    pub message: *mut c_char,
    pub message_len: usize,
}

extern "C" {
    pub fn qv_expand(which: u32, args: QvStream, item: QvStream, out: *mut QvResult) -> c_int;
    pub fn qv_free(res: *mut QvResult);
}

/// The mirror above against the header itself: a C++ program compiled with
/// src/abi/abi.h prints every constant and the size, alignment and field
/// offsets of every struct, and the test compares them with the Rust side's.
/// It also fails when the header declares a `QV_` constant that is not
/// mirrored here.
#[cfg(test)]
mod tests {
    use super::*;
    use std::mem::{align_of, offset_of, size_of};
    use std::path::Path;
    use std::process::Command;

    /// `(C++ expression, the value Rust has for it)`.
    fn facts() -> Vec<(String, u64)> {
        let mut facts = Vec::new();
        macro_rules! constants {
            ($($name:ident),* $(,)?) => {
                $(facts.push((stringify!($name).to_string(), u64::from($name)));)*
            };
        }
        constants!(
            QV_IDENT,
            QV_RAW_IDENT,
            QV_PUNCT,
            QV_LITERAL,
            QV_OPEN,
            QV_CLOSE,
            QV_TEXT,
            QV_SAME,
            QV_KEEP,
            QV_AT_CALL_SITE,
            QV_PAREN,
            QV_BRACE,
            QV_BRACKET,
            QV_NONE,
            QV_ALONE,
            QV_JOINT,
            QV_MACRO_ULE,
            QV_MACRO_VARULE,
            QV_MACRO_MAKE_ULE,
            QV_MACRO_MAKE_VARULE,
        );
        macro_rules! layout {
            ($ty:ident { $($field:ident),* $(,)? }) => {
                facts.push((format!("sizeof({})", stringify!($ty)), size_of::<$ty>() as u64));
                facts.push((format!("alignof({})", stringify!($ty)), align_of::<$ty>() as u64));
                $(facts.push((
                    format!("offsetof({}, {})", stringify!($ty), stringify!($field)),
                    offset_of!($ty, $field) as u64,
                ));
                facts.push((
                    format!("sizeof((({}*)0)->{})", stringify!($ty), stringify!($field)),
                    {
                        fn size_of_field<T, F>(_: fn(&T) -> &F) -> usize {
                            size_of::<F>()
                        }
                        size_of_field(|v: &$ty| &v.$field) as u64
                    },
                ));)*
            };
        }
        layout!(QvToken {
            kind,
            flag,
            reserved,
            span,
            text_off,
            text_len
        });
        layout!(QvStream {
            tokens,
            len,
            text,
            text_len
        });
        layout!(QvResult {
            tokens,
            len,
            text,
            text_len,
            message,
            message_len
        });
        facts
    }

    /// The `QV_` names the header declares: enumerators and macros.
    fn declared_constants(header: &str) -> Vec<String> {
        let mut names = Vec::new();
        for line in header.lines() {
            let line = line.trim_start();
            let line = line.strip_prefix("#define ").unwrap_or(line);
            let mut rest = line;
            while let Some(at) = rest.find("QV_") {
                let name: String = rest[at..]
                    .chars()
                    .take_while(|c| c.is_ascii_uppercase() || c.is_ascii_digit() || *c == '_')
                    .collect();
                let after = rest[at + name.len()..].trim_start();
                let defined = after.starts_with('=') && !after.starts_with("==")
                    || line.starts_with(name.as_str()) && after.starts_with("0x");
                if defined && !name.ends_with("_H") {
                    names.push(name.clone());
                }
                rest = &rest[at + name.len()..];
            }
        }
        names
    }

    #[test]
    fn mirror_matches_the_header() {
        let root = Path::new(env!("CARGO_MANIFEST_DIR"));
        let header = std::fs::read_to_string(root.join("src/abi/abi.h")).expect("src/abi/abi.h");
        let facts = facts();

        let mirrored: Vec<&str> = facts.iter().map(|(name, _)| name.as_str()).collect();
        let declared = declared_constants(&header);
        assert!(
            declared.len() >= 20,
            "the header's constants were not found: {declared:?}"
        );
        for name in &declared {
            assert!(
                mirrored.contains(&name.as_str()),
                "abi.h declares {name}, which src/bridge/abi.rs does not mirror"
            );
        }

        let mut program = String::from(
            "#include <cstddef>\n#include <cstdio>\n#include \"abi/abi.h\"\nint main() {\n",
        );
        let mut expected = String::new();
        for (expr, value) in &facts {
            program += &format!(
                "  std::printf(\"%s %llu\\n\", \"{expr}\", static_cast<unsigned long long>({expr}));\n"
            );
            expected += &format!("{expr} {value}\n");
        }
        program += "}\n";

        let dir = std::env::temp_dir().join(format!("quorvec-derive-abi-{}", std::process::id()));
        std::fs::create_dir_all(&dir).expect("a temporary directory");
        let source = dir.join("abi_facts.cpp");
        let binary = dir.join("abi_facts");
        std::fs::write(&source, program).expect("the C++ program written");
        let cxx = std::env::var("CXX").unwrap_or_else(|_| "c++".to_string());
        let mut words = cxx.split_whitespace();
        let compiled = Command::new(words.next().unwrap_or("c++"))
            .args(words)
            .arg("-std=c++17")
            .arg("-I")
            .arg(root.join("src"))
            .arg(&source)
            .arg("-o")
            .arg(&binary)
            .output()
            .expect("the C++ compiler runs");
        assert!(
            compiled.status.success(),
            "the C++ program did not compile:\n{}",
            String::from_utf8_lossy(&compiled.stderr)
        );
        let run = Command::new(&binary)
            .output()
            .expect("the C++ program runs");
        let _ = std::fs::remove_dir_all(&dir);
        assert!(run.status.success());
        let printed = String::from_utf8_lossy(&run.stdout);
        for (got, want) in printed.lines().zip(expected.lines()) {
            assert_eq!(
                got, want,
                "abi.h (left) and src/bridge/abi.rs (right) differ"
            );
        }
        assert_eq!(printed.lines().count(), expected.lines().count());
    }
}
