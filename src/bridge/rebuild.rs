//! Token table -> TokenStream.

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};
use std::str::FromStr;

use super::abi::{
    QvToken, QV_AT_CALL_SITE, QV_BRACE, QV_BRACKET, QV_CLOSE, QV_IDENT, QV_JOINT, QV_KEEP,
    QV_LITERAL, QV_OPEN, QV_PAREN, QV_PUNCT, QV_RAW_IDENT, QV_SAME, QV_TEXT,
};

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
    /// (measured on the incremental check of 1000 items: BENCHMARKS.md,
    /// section 3, "Directions measured").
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

/// Builds the token stream of an output table (see src/abi/abi.h), iteratively.
/// The first record's text, the output's runs, is parsed as source in one
/// call, which gives every generated token its call-site span; the other
/// records give the output in order, taking those runs in turn, adding the
/// user's own trees and the tokens built here between them, and building
/// the groups that hold such tokens. Span ids are looked up in `spans`; 0
/// and ids out of range mean the call site. A table the core should never
/// produce is a broken invariant of the core and panics with a message
/// saying so.
pub(super) fn rebuild(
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
