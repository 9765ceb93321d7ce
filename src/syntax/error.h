// The error value: a list of messages that converts into compile_error! invocations.
#ifndef QUORVEC_SYNTAX_ERROR_H
#define QUORVEC_SYNTAX_ERROR_H

#include <string>
#include <vector>

#include "syntax/tokens.h"

namespace qv {

// One message, reported by rustc between two spans.
struct ErrorMessage {
  SpanId start;
  SpanId end;
  std::string text;
};

// A non-empty list of messages. Generators make single-span errors; the
// parser may combine several.
struct Error {
  std::vector<ErrorMessage> messages;

  static Error at(SpanId span, std::string text) { return Error{{ErrorMessage{span, span, std::move(text)}}}; }

  // Appends "::core::compile_error! { "TEXT" }" for every message: the path
  // and the `!` carry the start span, the brace group and the literal the end span.
  void to_tokens(TokenStream& out) const;
  TokenStream to_tokens() const {
    TokenStream out;
    to_tokens(out);
    return out;
  }
};

// Writes `text` as the source text of a Rust string literal, quotes included.
std::string escape_string_literal(std::string_view text);

}  // namespace qv

#endif
