// Text for people: an expansion laid out as a Rust developer would write
// it, and its compile errors rendered as rustc reports them.
#ifndef QUORVEC_TOOLS_FORMAT_H
#define QUORVEC_TOOLS_FORMAT_H

#include <string>
#include <string_view>
#include <vector>

#include "syntax/error.h"
#include "syntax/tokens.h"

namespace qv {

// Prints the whole of `ts` as formatted Rust, close to what rustfmt prints:
// attributes on their own lines, one item or statement per line, four-space
// indentation by braces, struct definitions, struct literals and match arms
// one member per line, `where` clauses in rustfmt's layout, and the usual
// spacing (none inside `::`, before `,` `;` `.` `?`, after unary operators,
// `&` or inside generic brackets). Lines follow rustfmt's widths: 100
// columns, and its narrower limits for call arguments, chains, struct
// literals and variants; a longer line is broken as rustfmt breaks it where
// the formatter knows how (arguments one a line, short simple ones filling
// their lines, or a last one overflowing; chains at their dots; expressions
// at their loosest operators and casts before `as`, in tight parentheses;
// values after `=` or a field's `:`; the trait arguments of a qualified
// path; `#[derive]` lists; impl headers before `for`), else it stays long.
// (A qualified path whose last trait argument ends in a punct joint to the
// `>` after it keeps its arguments on the line.) Top-level items are
// separated by a blank line. Tokens are neither added nor removed:
// lexing the text gives back the same tokens as print() (kinds, texts,
// delimiters; none-delimited groups print as their contents), and
// punctuation that forms one operator stays together while punctuation
// that was apart is never written so that it would lex as one. Nesting
// deeper than the formatter follows is printed as print() does, on one
// line. Never throws except std::bad_alloc.
std::string format(const TokenStream& ts);

// The compile errors of an expansion: every `compile_error! { "TEXT" }`
// invocation (written `::core::compile_error!`, `core::compile_error!` or
// `compile_error!`, with any delimiter around one string literal) at any
// depth, in order. `start` is the span of the path's first token, `end` the
// span of the literal, and `text` the literal's value with its escapes
// decoded. An invocation whose argument is not one string literal is not a
// message and is skipped.
std::vector<ErrorMessage> compile_errors(const TokenStream& ts);

// A source text whose tokens were lexed with spans first_span + byte offset,
// called `name` in diagnostics.
struct SpanSource {
  std::string name;
  std::string_view text;
  SpanId first_span = 1;
};

// Renders one error as rustc's short form begins, followed by the source
// line and carets under the span:
//
//   NAME:LINE:COL: error: TEXT
//   7 | #[repr(C)]
//     | ^
//
// LINE and COL count from 1, the column in code points. The carets run from
// the token at `start` to the end of the token at `end` when both are on
// one line and in order, else under the token at `start` alone; a doc
// comment counts as one token. A span that no source holds (the call site)
// renders as `NAME: error: TEXT` without a source line, NAME being the
// first source's name. Ends with a newline.
std::string render_error(const std::vector<SpanSource>& sources, const ErrorMessage& message);

}  // namespace qv

#endif
