//! Proc macros for generating `ULE`, `VarULE` impls and types for the `quorvec` crate

// This file is only the bridge between rustc and the C++ core (src/abi.h):
// it flattens token streams into the core's token table, calls `qv_expand`,
// and builds the output from what the core returns: one source text that
// rustc lexes in a single call for the generated code, with the user's own
// token trees and the tokens that carry a user's span put in between. It
// knows nothing about structs, attributes or messages.

extern crate proc_macro;

use proc_macro::{
    token_stream, Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree,
};
use std::fmt::Write;
use std::os::raw::{c_char, c_int};
use std::str::FromStr;

/// Full docs for this proc macro can be found on the [`quorvec`](https://docs.rs/quorvec) crate.
#[proc_macro_derive(ULE)]
pub fn ule_derive(input: TokenStream) -> TokenStream {
    expand(QV_MACRO_ULE, TokenStream::new(), input)
}

/// Full docs for this proc macro can be found on the [`quorvec`](https://docs.rs/quorvec) crate.
#[proc_macro_derive(VarULE)]
pub fn varule_derive(input: TokenStream) -> TokenStream {
    expand(QV_MACRO_VARULE, TokenStream::new(), input)
}

/// Full docs for this proc macro can be found on the [`quorvec`](https://docs.rs/quorvec) crate.
#[proc_macro_attribute]
pub fn make_ule(attr: TokenStream, item: TokenStream) -> TokenStream {
    expand(QV_MACRO_MAKE_ULE, attr, item)
}

/// Full docs for this proc macro can be found on the [`quorvec`](https://docs.rs/quorvec) crate.
#[proc_macro_attribute]
pub fn make_varule(attr: TokenStream, item: TokenStream) -> TokenStream {
    expand(QV_MACRO_MAKE_VARULE, attr, item)
}

// ---------------------------------------------------------------------------
// The C ABI of src/abi.h, declared to match it exactly.

const QV_IDENT: u8 = 0;
const QV_RAW_IDENT: u8 = 1;
const QV_PUNCT: u8 = 2;
const QV_LITERAL: u8 = 3;
const QV_OPEN: u8 = 4;
const QV_CLOSE: u8 = 5;
const QV_TEXT: u8 = 6;
const QV_SAME: u8 = 7;
const QV_KEEP: u8 = 8;

/// The bit of an output span id that makes the token the macro's own code
/// (call-site hygiene, so that no lint fires on it) at the place of the id
/// without it; input span ids stay below it.
const QV_AT_CALL_SITE: u32 = 0x8000_0000;

const QV_PAREN: u8 = 0;
const QV_BRACE: u8 = 1;
const QV_BRACKET: u8 = 2;
const QV_NONE: u8 = 3;

const QV_ALONE: u8 = 0;
const QV_JOINT: u8 = 1;

const QV_MACRO_ULE: u32 = 0;
const QV_MACRO_VARULE: u32 = 1;
const QV_MACRO_MAKE_ULE: u32 = 2;
const QV_MACRO_MAKE_VARULE: u32 = 3;

#[repr(C)]
#[derive(Clone, Copy)]
struct QvToken {
    kind: u8,
    flag: u8,
    reserved: u16,
    span: u32,
    text_off: u32,
    text_len: u32,
}

#[repr(C)]
struct QvStream {
    tokens: *const QvToken,
    len: usize,
    text: *const c_char,
    text_len: usize,
}

#[repr(C)]
struct QvResult {
    tokens: *mut QvToken,
    len: usize,
    text: *mut c_char,
    text_len: usize,
    message: *mut c_char,
    message_len: usize,
}

extern "C" {
    fn qv_expand(which: u32, args: QvStream, item: QvStream, out: *mut QvResult) -> c_int;
    fn qv_free(res: *mut QvResult);
}

// ---------------------------------------------------------------------------
// One call.

/// Runs macro `which` of the core on `args` and `item` and returns its output,
/// or panics with the core's message when a broken invariant ended the call.
fn expand(which: u32, args: TokenStream, item: TokenStream) -> TokenStream {
    // Both streams share one span table and one text buffer; each keeps its
    // own token table.
    let mut table = Flattener::new();
    let args_tokens = table.flatten(args);
    let item_tokens = table.flatten(item);
    let (spans, text, trees) = table.finish();

    let mut result = ResultGuard(QvResult {
        tokens: std::ptr::null_mut(),
        len: 0,
        text: std::ptr::null_mut(),
        text_len: 0,
        message: std::ptr::null_mut(),
        message_len: 0,
    });
    // SAFETY: both streams point into vectors and a string that outlive the
    // call and whose lengths are given exactly; `result.0` is a valid,
    // zeroed QvResult the core fills in. qv_expand never unwinds into Rust
    // (it catches every C++ exception, see abi.h).
    let status = unsafe {
        qv_expand(
            which,
            stream_of(&args_tokens, &text),
            stream_of(&item_tokens, &text),
            &mut result.0,
        )
    };

    if status != 0 {
        // SAFETY: on failure the core stores message/message_len; the bytes
        // stay valid until qv_free, which runs when `result` drops, after
        // they were copied here.
        let message = String::from_utf8_lossy(unsafe {
            raw_slice(result.0.message as *const u8, result.0.message_len)
        })
        .into_owned();
        drop(result);
        panic!("{}", message);
    }

    // SAFETY: on success the core stores the output table and its text; both
    // stay valid until qv_free, which runs when `result` drops, after the
    // token stream below was built from them.
    let (tokens, out_text) = unsafe {
        (
            raw_slice(result.0.tokens as *const QvToken, result.0.len),
            raw_slice(result.0.text as *const u8, result.0.text_len),
        )
    };
    let output = rebuild(tokens, out_text, &spans, trees);
    drop(result);
    output
}

/// Owns a QvResult and releases it with qv_free when dropped, so the core's
/// buffers are freed on every path, a panic while rebuilding included.
struct ResultGuard(QvResult);

impl Drop for ResultGuard {
    fn drop(&mut self) {
        // SAFETY: the QvResult is either still zeroed or was filled in by
        // qv_expand; qv_free accepts both and is called exactly once.
        unsafe { qv_free(&mut self.0) }
    }
}

/// A QvStream view of a token table and the shared text buffer.
fn stream_of(tokens: &[QvToken], text: &str) -> QvStream {
    QvStream {
        tokens: tokens.as_ptr(),
        len: tokens.len(),
        text: text.as_ptr() as *const c_char,
        text_len: text.len(),
    }
}

/// The slice of `len` elements at `ptr`; empty when `len` is 0, whatever
/// `ptr` is (the core may hand back null for an empty buffer).
///
/// SAFETY: when `len` is nonzero, `ptr` must point to `len` initialised
/// elements that stay valid and unmodified for the chosen lifetime.
unsafe fn raw_slice<'a, T>(ptr: *const T, len: usize) -> &'a [T] {
    if len == 0 || ptr.is_null() {
        &[]
    } else {
        std::slice::from_raw_parts(ptr, len)
    }
}

// ---------------------------------------------------------------------------
// TokenStream -> token table.

/// Builds token tables from token streams. Spans are kept here, in rustc's
/// own type; the table carries span ids (index + 1; 0 is the call site).
/// Beside each span is the token tree it came from (none for a group's
/// close), which the output hands back where the core copied it unchanged.
///
/// This runs for every input token in the user's build profile, usually
/// unoptimised, where each small call is a real call: it is written as
/// plain pushes into buffers reserved up front, texts written straight
/// into the shared buffer, and offsets checked against the table's 32-bit
/// fields once, in `finish`.
struct Flattener {
    spans: Vec<Span>,
    text: String,
    trees: Vec<Option<TokenTree>>,
}

impl Flattener {
    fn new() -> Flattener {
        Flattener {
            spans: Vec::with_capacity(128),
            text: String::with_capacity(512),
            trees: Vec::with_capacity(128),
        }
    }

    /// Flattens `stream` into a new token table, appending its spans and text.
    /// Iterative, with an explicit stack of open groups, so that nesting depth
    /// is bounded by memory and not by the thread's stack.
    fn flatten(&mut self, stream: TokenStream) -> Vec<QvToken> {
        let mut tokens: Vec<QvToken> = Vec::with_capacity(128);
        // Each open group: its iterator, and what its Close token needs.
        let mut stack: Vec<(token_stream::IntoIter, u8, Span)> = Vec::with_capacity(8);
        let mut iter = stream.into_iter();
        loop {
            let tree = match iter.next() {
                Some(tree) => tree,
                None => match stack.pop() {
                    Some((outer, delim, close_span)) => {
                        iter = outer;
                        self.spans.push(close_span);
                        self.trees.push(None);
                        tokens.push(QvToken {
                            kind: QV_CLOSE,
                            flag: delim,
                            reserved: 0,
                            span: self.spans.len() as u32,
                            text_off: self.text.len() as u32,
                            text_len: 0,
                        });
                        continue;
                    }
                    None => break,
                },
            };
            let text_off = self.text.len();
            let (kind, flag, span) = match tree {
                TokenTree::Group(ref group) => {
                    let delim = delimiter_flag(group.delimiter());
                    let contents = group.stream().into_iter();
                    stack.push((
                        std::mem::replace(&mut iter, contents),
                        delim,
                        group.span_close(),
                    ));
                    (QV_OPEN, delim, group.span())
                }
                TokenTree::Ident(ref ident) => {
                    // Written as `r#name` when raw; the table holds the name.
                    let _ = write!(self.text, "{}", ident);
                    let bytes = self.text.as_bytes();
                    if bytes.len() > text_off + 1
                        && bytes[text_off] == b'r'
                        && bytes[text_off + 1] == b'#'
                    {
                        self.text.replace_range(text_off..text_off + 2, "");
                        (QV_RAW_IDENT, 0, ident.span())
                    } else {
                        (QV_IDENT, 0, ident.span())
                    }
                }
                TokenTree::Punct(ref punct) => {
                    self.text.push(punct.as_char());
                    let flag = if punct.spacing() == Spacing::Joint {
                        QV_JOINT
                    } else {
                        QV_ALONE
                    };
                    (QV_PUNCT, flag, punct.span())
                }
                TokenTree::Literal(ref literal) => {
                    let _ = write!(self.text, "{}", literal);
                    (QV_LITERAL, 0, literal.span())
                }
            };
            self.spans.push(span);
            self.trees.push(Some(tree));
            tokens.push(QvToken {
                kind,
                flag,
                reserved: 0,
                span: self.spans.len() as u32,
                text_off: text_off as u32,
                text_len: (self.text.len() - text_off) as u32,
            });
        }
        tokens
    }

    /// Checks that every span id stayed below `QV_AT_CALL_SITE` and every
    /// text offset fitted its 32-bit field (the largest ones are the last),
    /// and gives the shared parts.
    fn finish(self) -> (Vec<Span>, String, Vec<Option<TokenTree>>) {
        if self.spans.len() >= QV_AT_CALL_SITE as usize || u32::try_from(self.text.len()).is_err() {
            panic!("quorvec-derive: token stream too large for the core's 32-bit table");
        }
        (self.spans, self.text, self.trees)
    }
}

fn delimiter_flag(delim: Delimiter) -> u8 {
    match delim {
        Delimiter::Parenthesis => QV_PAREN,
        Delimiter::Brace => QV_BRACE,
        Delimiter::Bracket => QV_BRACKET,
        Delimiter::None => QV_NONE,
    }
}

// ---------------------------------------------------------------------------
// Token table -> TokenStream.

/// One group of the output being built: what it holds so far (finished
/// streams, then the trees built after them), and the delimiter and span it
/// gets. A kept run joins as the stream it already is, so its tokens never
/// cross the compiler interface one by one.
struct Level {
    pieces: Vec<TokenStream>,
    trees: Vec<TokenTree>,
    delimiter: Delimiter,
    span: Option<Span>,
}

impl Level {
    fn new(delimiter: Delimiter, span: Option<Span>) -> Level {
        Level {
            pieces: Vec::new(),
            trees: Vec::new(),
            delimiter,
            span,
        }
    }

    /// Appends a kept run, after the trees built before it.
    fn keep_run(&mut self, run: TokenStream) {
        self.flush_trees();
        self.pieces.push(run);
    }

    /// Moves the trees built since the last piece into the pieces. After a
    /// run they extend the run's stream, one compiler call that appends to a
    /// stream the call owns; made into a stream of their own they would cost
    /// the same call plus one more piece for the group's join to copy
    /// (derive(ULE), 1000 items, incremental check: 8 M instructions fewer).
    fn flush_trees(&mut self) {
        if self.trees.is_empty() {
            return;
        }
        let trees = std::mem::take(&mut self.trees);
        match self.pieces.last_mut() {
            Some(last) => last.extend(trees),
            None => self.pieces.push(stream_of_trees(trees)),
        }
    }

    /// The group's contents, once its records are all read.
    fn finish(mut self) -> TokenStream {
        if self.pieces.is_empty() {
            return stream_of_trees(self.trees);
        }
        self.flush_trees();
        if self.pieces.len() == 1 {
            return self.pieces.pop().unwrap_or_default();
        }
        TokenStream::from_iter(self.pieces)
    }
}

/// The stream of `trees`. Often there is one, a token between two runs,
/// and converting one tree skips the generic collecting code, which the
/// user's profile usually leaves unoptimised. (Converting two or three
/// trees one by one costs more than collecting them, measured on
/// derive(ULE)'s output: each stream joins the group at a cost.)
fn stream_of_trees(mut trees: Vec<TokenTree>) -> TokenStream {
    if trees.len() == 1 {
        if let Some(tree) = trees.pop() {
            return TokenStream::from(tree);
        }
    }
    TokenStream::from_iter(trees)
}

// Lookups in the output table, one per record. Plain functions with
// direct indexing: the user's profile usually leaves the bridge
// unoptimised, where adaptor chains and closures are calls.

/// The span of id `id`; none for 0 (the call site) and for ids out of range.
/// An id with `QV_AT_CALL_SITE` is the call site located at the span of the
/// id without it.
fn span_at(spans: &[Span], id: u32) -> Option<Span> {
    let i = (id & !QV_AT_CALL_SITE) as usize;
    if i == 0 || i > spans.len() {
        None
    } else if id & QV_AT_CALL_SITE != 0 {
        Some(Span::call_site().located_at(spans[i - 1]))
    } else {
        Some(spans[i - 1])
    }
}

/// The bytes of a record's text, which must lie inside `text`.
fn bytes_at<'a>(text: &'a [u8], token: &QvToken) -> &'a [u8] {
    let start = token.text_off as usize;
    let len = token.text_len as usize;
    if start > text.len() || len > text.len() - start {
        panic!("quorvec-derive: the core returned a token whose text is out of range");
    }
    &text[start..start + len]
}

/// A record's text, which must be UTF-8.
fn text_at<'a>(text: &'a [u8], token: &QvToken) -> &'a str {
    match std::str::from_utf8(bytes_at(text, token)) {
        Ok(s) => s,
        Err(_) => panic!("quorvec-derive: the core returned text that is not UTF-8"),
    }
}

/// Builds the token stream of an output table (see src/abi.h), iteratively.
/// The first record's text, the output's runs, is parsed as source in one
/// call, which gives every generated token its call-site span; the other
/// records give the output in order, taking those runs in turn, adding the
/// user's own trees and the tokens built here between them, and building
/// the groups that hold such tokens. Span ids are looked up in `spans`; 0
/// and ids out of range mean the call site. A table the core should never
/// produce is a broken invariant of the core and panics with a message
/// saying so.
fn rebuild(
    tokens: &[QvToken],
    text: &[u8],
    spans: &[Span],
    mut trees: Vec<Option<TokenTree>>,
) -> TokenStream {
    let call_site = Span::call_site();
    let (first, records) = match tokens.split_first() {
        Some(split) => split,
        None => return TokenStream::new(),
    };
    if first.kind != QV_TEXT {
        panic!("quorvec-derive: the core returned a table that does not start with its source");
    }
    let source = text_at(text, first);
    // An output without runs (a compile error) needs no parsing at all.
    let mut runs = if source.is_empty() {
        TokenStream::new().into_iter()
    } else {
        let parsed = TokenStream::from_str(source).unwrap_or_else(|_| {
            panic!(
                "quorvec-derive: the core returned source that does not lex: `{}`",
                source
            )
        });
        parsed.into_iter()
    };

    // How many records still name each input tree: the last one takes the
    // tree, earlier ones clone it (a group's clone is a compiler call).
    let mut uses = vec![0u32; trees.len()];
    for token in records {
        if token.kind == QV_SAME {
            if let Some(n) = (token.span as usize)
                .checked_sub(1)
                .and_then(|i| uses.get_mut(i))
            {
                *n += 1;
            }
        }
    }

    let mut current = Level::new(Delimiter::None, None);
    let mut open: Vec<Level> = Vec::new();
    for token in records {
        match token.kind {
            QV_KEEP => match runs.next() {
                Some(TokenTree::Group(run)) => current.keep_run(run.stream()),
                _ => panic!("quorvec-derive: the core returned a source without a run where its table has one"),
            },
            QV_SAME => {
                let index = (token.span as usize).checked_sub(1);
                let tree = index.and_then(|i| {
                    let left = uses.get_mut(i)?;
                    *left -= 1;
                    let slot = trees.get_mut(i)?;
                    if *left == 0 {
                        slot.take()
                    } else {
                        slot.clone()
                    }
                });
                let tree = tree.unwrap_or_else(|| {
                    panic!("quorvec-derive: the core returned a copy of an input token that does not exist")
                });
                current.trees.push(tree);
            }
            QV_IDENT | QV_RAW_IDENT => {
                let span = span_at(spans, token.span).unwrap_or(call_site);
                let ident = if token.kind == QV_RAW_IDENT {
                    Ident::new_raw(text_at(text, token), span)
                } else {
                    Ident::new(text_at(text, token), span)
                };
                current.trees.push(ident.into());
            }
            QV_PUNCT => {
                let ch = match bytes_at(text, token) {
                    [byte] if byte.is_ascii() => char::from(*byte),
                    _ => panic!("quorvec-derive: the core returned a punctuation token that is not one character"),
                };
                let spacing = if token.flag == QV_JOINT {
                    Spacing::Joint
                } else {
                    Spacing::Alone
                };
                let mut punct = Punct::new(ch, spacing);
                if let Some(span) = span_at(spans, token.span) {
                    punct.set_span(span);
                }
                current.trees.push(punct.into());
            }
            QV_LITERAL => {
                let source = text_at(text, token);
                let mut literal: Literal = source.parse().unwrap_or_else(|_| {
                    panic!(
                        "quorvec-derive: the core returned an invalid literal `{}`",
                        source
                    )
                });
                if let Some(span) = span_at(spans, token.span) {
                    literal.set_span(span);
                }
                current.trees.push(literal.into());
            }
            QV_OPEN => {
                let delimiter = match token.flag {
                    QV_PAREN => Delimiter::Parenthesis,
                    QV_BRACE => Delimiter::Brace,
                    QV_BRACKET => Delimiter::Bracket,
                    _ => Delimiter::None,
                };
                let inner = Level::new(delimiter, span_at(spans, token.span));
                open.push(std::mem::replace(&mut current, inner));
            }
            QV_CLOSE => {
                let outside = open.pop().unwrap_or_else(|| {
                    panic!("quorvec-derive: the core returned an unbalanced token table")
                });
                let inner = std::mem::replace(&mut current, outside);
                let (delimiter, span) = (inner.delimiter, inner.span);
                let mut group = Group::new(delimiter, inner.finish());
                if let Some(span) = span {
                    group.set_span(span);
                }
                current.trees.push(group.into());
            }
            _ => panic!(
                "quorvec-derive: the core returned a token of unknown kind {}",
                token.kind
            ),
        }
    }
    if !open.is_empty() {
        panic!("quorvec-derive: the core returned an unbalanced token table");
    }
    if runs.next().is_some() {
        panic!("quorvec-derive: the core returned a source with more runs than its table");
    }
    current.finish()
}
