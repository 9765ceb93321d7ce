// The printer: tokens back to Rust text, and a token-by-token comparison.
#ifndef QUORVEC_SYNTAX_PRINTER_H
#define QUORVEC_SYNTAX_PRINTER_H

#include <cstdint>
#include <string>

#include "syntax/tokens.h"

namespace qv {

// Prints the tokens [begin, end) of `ts` as Rust text (end is clamped to the
// stream's size). Tokens are separated by one space, except: none after a
// joint punct, none just inside parentheses and brackets, and `{}` for an
// empty brace group. A raw identifier prints with `r#`. A none-delimited
// group prints only its contents, so it comes back from the lexer as those
// contents, not as a group. Lexing the text of a lexed stream gives the same
// tokens back: kinds, texts, delimiters and spacing. For hand-built streams
// two things cannot be represented and are lost: a joint punct followed by a
// non-punct lexes as alone (except the `'` of a lifetime), and a joint `/`
// before `/` or `*` is printed with a space so that it does not open a
// comment. A `'` punct is only printable as the start of a lifetime.
std::string print(const TokenStream& ts, uint32_t begin, uint32_t end);
std::string print(const TokenStream& ts);

// True when the token sequences a[ab, ae) and b[bb, be) are the same tokens:
// same kinds, delimiters, identifier and literal texts (exactly, so `"x"`
// differs from `r"x"`), raw flags and punct characters. Spans and spacing are
// ignored. On a mismatch, when `diff` is not null, it receives a description
// of the first difference with a few tokens of context on each side; `a` is
// called the actual and `b` the expected sequence there.
bool same_tokens(const TokenStream& a, uint32_t ab, uint32_t ae, const TokenStream& b, uint32_t bb, uint32_t be,
                 std::string* diff);

}  // namespace qv

#endif
