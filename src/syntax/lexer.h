// The lexer: Rust source text to the token stream rustc would hand a macro.
#ifndef QUORVEC_SYNTAX_LEXER_H
#define QUORVEC_SYNTAX_LEXER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "syntax/tokens.h"

namespace qv {

// The first problem that stopped lexing: a message in rustc's wording where
// rustc has one, and the byte offset in the source where the problem starts.
struct LexError {
  uint32_t offset = 0;
  std::string message;
};

// The outcome of lex(): on success `tokens` holds the whole source and
// `error` is empty; on failure `tokens` is empty and `error` says why.
struct LexResult {
  TokenStream tokens;
  std::optional<LexError> error;
  bool ok() const { return !error.has_value(); }
};

// The largest source lex() accepts, in bytes. Every expansion the lexer
// makes (doc comments turned into attributes) stays within three times the
// source size, so the stream's 32-bit text offsets cannot overflow.
inline constexpr size_t kMaxLexSource = size_t{1} << 30;

// Lexes a whole Rust source file (edition 2021 rules) into the stream rustc
// would give a procedural macro: single-character punctuation with joint
// spacing when the next character continues an operator, a lifetime as a
// joint `'` then an identifier, literals kept as their exact source text,
// doc comments turned into `#[doc = r"..."]` / `#![doc = r"..."]` attributes
// whose raw string carries the fewest `#` needed. Every token's span is
// `first_span` plus the byte offset of its first character (of its own
// delimiter for Open and Close tokens, of the character after the `'` for the
// identifier of a lifetime, of the comment for every token of a doc
// attribute), so spans never collide with kCallSite when first_span > 0. The
// source must be valid UTF-8; a leading byte order mark is skipped. Nesting
// depth is limited only by memory. Stops at the first error. Never throws
// except std::bad_alloc.
LexResult lex(std::string_view source, SpanId first_span = 1);

// A position for people: line and column both count from 1, and the column
// counts code points, as rustc reports them.
struct LineColumn {
  uint32_t line = 1;
  uint32_t column = 1;
};

// The line and column of byte `offset` in `source` (an offset past the end
// is taken as the end).
LineColumn line_column(std::string_view source, size_t offset);

}  // namespace qv

#endif
