//! TokenStream -> token table.

use proc_macro::{token_stream, Delimiter, Spacing, Span, TokenStream, TokenTree};
use std::fmt::Write;

use super::abi::{
    QvToken, QV_ALONE, QV_AT_CALL_SITE, QV_BRACE, QV_BRACKET, QV_CLOSE, QV_IDENT, QV_JOINT,
    QV_LITERAL, QV_NONE, QV_OPEN, QV_PAREN, QV_PUNCT, QV_RAW_IDENT,
};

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
pub(super) struct Flattener {
    spans: Vec<Span>,
    text: String,
    trees: Vec<Option<TokenTree>>,
}

impl Flattener {
    pub(super) fn new() -> Flattener {
        Flattener {
            spans: Vec::with_capacity(128),
            text: String::with_capacity(512),
            trees: Vec::with_capacity(128),
        }
    }

    /// Flattens `stream` into a new token table, appending its spans and text.
    /// Iterative, with an explicit stack of open groups, so that nesting depth
    /// is bounded by memory and not by the thread's stack.
    pub(super) fn flatten(&mut self, stream: TokenStream) -> Vec<QvToken> {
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
    pub(super) fn finish(self) -> (Vec<Span>, String, Vec<Option<TokenTree>>) {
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
