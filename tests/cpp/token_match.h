// GoogleTest helpers that compare a token stream with Rust text: the text is
// lexed and the two streams are compared token by token, ignoring spans and
// spacing, so generated output can be checked against readable Rust.
#ifndef QUORVEC_TESTS_TOKEN_MATCH_H
#define QUORVEC_TESTS_TOKEN_MATCH_H

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "abi/text_runs.h"
#include "syntax/lexer.h"
#include "syntax/printer.h"
#include "syntax/tokens.h"

namespace qv {

// Succeeds when every text run of `ts` (text_runs) is what the bridge may
// hand rustc as source: each run's tokens are at the call site, and its
// text (append_run_text) lexes back to exactly those tokens, spacing
// included.
inline ::testing::AssertionResult RunsLexBack(const TokenStream& ts) {
  for (const TextRun& run : text_runs(ts)) {
    std::string text;
    append_run_text(ts, run, text);
    LexResult back = lex(text);
    if (!back.ok()) return ::testing::AssertionFailure() << "the text run `" << text << "` does not lex";
    std::string diff;
    bool same = same_tokens(back.tokens, 0, back.tokens.size(), ts, run.begin, run.end, &diff);
    for (uint32_t k = 0; same && k < back.tokens.size(); ++k) {
      const Token& t = ts[run.begin + k];
      if (t.span != kCallSite) diff = "token " + std::to_string(k) + " is not at the call site";
      if (t.kind == TokenKind::Punct && t.spacing != back.tokens[k].spacing) {
        diff = "punct " + std::to_string(k) + " lexes back with the other spacing";
      }
      same = diff.empty();
    }
    if (!same) return ::testing::AssertionFailure() << "the text run `" << text << "` lexes back differently: " << diff;
  }
  return ::testing::AssertionSuccess();
}

// Succeeds when the tokens [begin, end) of `actual` are the tokens of
// `expected_rust`. Every stream compared so also has its text runs checked
// (RunsLexBack), which puts every generator output of the tests through
// that check. On failure the message holds the first difference and
// both sequences printed as text; when `expected_rust` itself does not lex,
// the lexer's error.
inline ::testing::AssertionResult TokensAre(const TokenStream& actual, uint32_t begin, uint32_t end,
                                            std::string_view expected_rust) {
  LexResult expected = lex(expected_rust);
  if (!expected.ok()) {
    return ::testing::AssertionFailure() << "the expected text does not lex: " << expected.error->message << " at byte "
                                         << expected.error->offset << "\n  expected text: " << expected_rust;
  }
  std::string diff;
  if (same_tokens(actual, begin, end, expected.tokens, 0, expected.tokens.size(), &diff)) {
    return RunsLexBack(actual);
  }
  return ::testing::AssertionFailure() << diff << "\n  actual:   " << print(actual, begin, end)
                                       << "\n  expected: " << print(expected.tokens);
}

inline ::testing::AssertionResult TokensAre(const TokenStream& actual, std::string_view expected_rust) {
  return TokensAre(actual, 0, actual.size(), expected_rust);
}

inline ::testing::AssertionResult TokensAre(const TokenRange& actual, std::string_view expected_rust) {
  if (actual.ts == nullptr) return ::testing::AssertionFailure() << "the token range has no stream";
  return TokensAre(*actual.ts, actual.begin, actual.end, expected_rust);
}

// A one-line summary of every token, spacing included, for tests of the
// lexer itself: identifiers as written (`r#` for raw ones), punctuation as
// its character with a `j` after a joint one, literals as L(text), group
// delimiters as their characters and none-delimited groups as « and ».
inline std::string TokenSummary(const TokenStream& ts) {
  std::string out;
  for (uint32_t i = 0; i < ts.size(); ++i) {
    const Token& t = ts[i];
    if (i > 0) out += ' ';
    switch (t.kind) {
      case TokenKind::Ident:
        if (t.raw) out += "r#";
        out += ts.text(i);
        break;
      case TokenKind::Literal:
        out += "L(";
        out += ts.text(i);
        out += ')';
        break;
      case TokenKind::Punct:
        out += static_cast<char>(t.a);
        if (t.spacing == Spacing::Joint) out += 'j';
        break;
      case TokenKind::Open:
        out += t.delim == Delimiter::Paren     ? "("
               : t.delim == Delimiter::Bracket ? "["
               : t.delim == Delimiter::Brace   ? "{"
                                               : "\xC2\xAB";
        break;
      case TokenKind::Close:
        out += t.delim == Delimiter::Paren     ? ")"
               : t.delim == Delimiter::Bracket ? "]"
               : t.delim == Delimiter::Brace   ? "}"
                                               : "\xC2\xBB";
        break;
    }
  }
  return out;
}

}  // namespace qv

#endif
