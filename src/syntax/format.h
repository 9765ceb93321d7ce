// The formatting printer: tokens to Rust text laid out as a Rust developer
// would write it, for people reading an expansion.
#ifndef QUORVEC_SYNTAX_FORMAT_H
#define QUORVEC_SYNTAX_FORMAT_H

#include <string>

#include "syntax/tokens.h"

namespace qv {

// Prints the whole of `ts` as formatted Rust, close to what rustfmt prints:
// attributes on their own lines, one item or statement per line, four-space
// indentation by braces, struct definitions, struct literals and match arms
// one member per line, `where` clauses in rustfmt's layout, and the usual
// spacing (none inside `::`, before `,` `;` `.` `?`, after unary operators,
// `&` or inside generic brackets). Top-level items are separated by a blank
// line. Tokens are neither added nor removed: lexing the text gives back the
// same tokens as print() (kinds, texts, delimiters; none-delimited groups
// print as their contents), and two punctuation characters that were apart
// are never printed so that they would lex as one joint operator. Lines are
// not wrapped at a width, so a long expression stays on one line. Nesting
// deeper than the formatter follows is printed as print() does, on one
// line. Never throws except std::bad_alloc.
std::string format(const TokenStream& ts);

}  // namespace qv

#endif
