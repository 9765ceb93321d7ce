/*
 * Checks the lexer by running source text through `lex` and comparing the resulting tokens, or the
 * error, with what is expected. Two tables carry most of the cases: one pairs source with a
 * printed summary of its tokens, the other pairs bad source with a message and a byte offset. A
 * result is tested with `ok()` before its error is read, since the error is meaningful just for a
 * failed run. The remaining tests cover what the summary does not show: spans, the pairing of
 * delimiters, deep nesting and the mapping from offsets to lines and columns.
 */
#include "syntax/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "token_match.h"

namespace qv {
namespace {

// In the summary, tokens are separated by spaces, literals are wrapped in `L(...)`, and a `j`
// after a punctuation character marks it as joint with the next one. So `a::b` is written `a :j :
// b`, and the lifetime `'a` is written `'j a`.
struct LexCase {
  // Some literals in the table are split in two because a C++ hex escape takes as many hex digits
  // as follow. In `\xBC` followed by `ber`, the `b` and `e` would otherwise become part of the
  // escape.
  std::string source;
  // For doc comments the raw string gets one more hash than the longest run of hashes after a
  // quote in the text. A text containing `"##` needs three, a plain `"hi"` needs one, and `#x`
  // without a quote needs none.
  std::string expected;  // TokenSummary of the stream
};

// Source text and the tokens rustc hands a macro for it.
const std::vector<LexCase> kLexCases = {
    // Identifiers: keywords and `_` are plain identifiers.
    {"fn foo _ self Self _x x1", "fn foo _ self Self _x x1"},
    {"r#type r#foo r#fn", "r#type r#foo r#fn"},
    {"caf\xC3\xA9 \xC3\xBC"
     "ber",
     "caf\xC3\xA9 \xC3\xBC"
     "ber"},
    {"r b c br cr rb", "r b c br cr rb"},
    // Lifetimes are a joint `'` and an identifier; chars are literals.
    {"'a 'static '_", "'j a 'j static 'j _"},
    {"&'a T", "& 'j a T"},
    {"<'a, 'b: 'a>", "< 'j a , 'j b : 'j a >"},
    {"'r#a", "'j r#a"},
    {"'a' 'b", "L('a') 'j b"},
    {R"('\'' '\\' '"' '\n' '\x7f' '\u{1F600}' '\u{10_FFFF}')",
     R"(L('\'') L('\\') L('"') L('\n') L('\x7f') L('\u{1F600}') L('\u{10_FFFF}'))"},
    {"'\xE2\x82\xAC' '\xE2\x82\xAC", "L('\xE2\x82\xAC') 'j \xE2\x82\xAC"},
    {R"(b'x' b'\xff' b'\'' b'"')", R"(L(b'x') L(b'\xff') L(b'\'') L(b'"'))"},
    {"'a'..='z'", "L('a') .j .j = L('z')"},
    // Strings keep their exact text, escapes and line continuations included.
    {R"("a\"b\\" "" "tab\there")", R"(L("a\"b\\") L("") L("tab\there"))"},
    {"\"line\\\n     continued\"", "L(\"line\\\n     continued\")"},
    {"\"two\nlines\"", "L(\"two\nlines\")"},
    {R"("x"suffix 'c'sfx)", R"(L("x"suffix) L('c'sfx))"},
    {R"(b"bytes\x80\0" c"c str\xff" c"\u{e9}")", R"(L(b"bytes\x80\0") L(c"c str\xff") L(c"\u{e9}"))"},
    // Raw strings with any number of hashes.
    {R"(r"a\b" r#"a "quoted" b"# r##"a "# b"##)", R"(L(r"a\b") L(r#"a "quoted" b"#) L(r##"a "# b"##))"},
    {R"(br"x" br#"y"# cr"z" cr##"w"##)", R"(L(br"x") L(br#"y"#) L(cr"z") L(cr##"w"##))"},
    {R"(r#"a"##)", R"(L(r#"a"#) #)"},
    {"r\"multi\nline\"", "L(r\"multi\nline\")"},
    // Numbers: bases, separators, suffixes, exponents.
    {"3u8 1_6i32 0x03 0b11 0o17 0xFF_u8 0 0u8", "L(3u8) L(1_6i32) L(0x03) L(0b11) L(0o17) L(0xFF_u8) L(0) L(0u8)"},
    {"1.0 1e10 1.5e-3f64 1f32 1E+5 0.5 1_000.000_1 0e0 2.",
     "L(1.0) L(1e10) L(1.5e-3f64) L(1f32) L(1E+5) L(0.5) "
     "L(1_000.000_1) L(0e0) L(2.)"},
    {"0x1e5 0x1f32", "L(0x1e5) L(0x1f32)"},
    // A dot followed by a dot or an identifier does not start a fraction.
    {"1.foo()", "L(1) . foo ( )"},
    {"1..2 1..=2", "L(1) .j . L(2) L(1) .j .j = L(2)"},
    {"1.e5", "L(1) . e5"},
    {"x.0.1 t.0", "x . L(0.1) t . L(0)"},
    // Punctuation: one token per character, joint when an operator continues.
    {"a::b->c=>d", "a :j : b -j > c =j > d"},
    {"+= <<= ..= != && || ...", "+j = <j <j = .j .j = !j = &j & |j | .j .j ."},
    {"$x ? @ ~ # ; , ^ % | !", "$ x ? @ ~ # ; , ^ % | !"},
    {"x?;", "x ?j ;"},
    {"#[derive(Debug)]", "# [ derive ( Debug ) ]"},
    {"#![no_std]", "#j ! [ no_std ]"},
    {"+'a -'b'", "+ 'j a - L('b')"},
    {"+// comment\n= +/* c */= * /", "+ = + = * /"},
    {"a*/b", "a *j / b"},
    // Comments, nested block comments, and the forms that are not doc comments.
    {"a // c\nb", "a b"},
    {"a /* x /* y */ z */ b", "a b"},
    {"/**/ a /***/ b //// c\n/*** d */ e", "a b e"},
    {"a // unterminated comment at the end", "a"},
    // Doc comments become attributes with a raw string literal.
    {"/// text", "# [ doc = L(r\" text\") ]"},
    {"//! inner", "# ! [ doc = L(r\" inner\") ]"},
    {"/** block */", "# [ doc = L(r\" block \") ]"},
    {"/*! in */", "# ! [ doc = L(r\" in \") ]"},
    {"///", "# [ doc = L(r\"\") ]"},
    {"/// say \"hi\"", "# [ doc = L(r#\" say \"hi\"\"#) ]"},
    {"/// a \"#b \"##c #d", "# [ doc = L(r###\" a \"#b \"##c #d\"###) ]"},
    {"/// #x", "# [ doc = L(r\" #x\") ]"},
    {"/// crlf\r\nx", "# [ doc = L(r\" crlf\") ] x"},
    {"/** a\r\n b */", "# [ doc = L(r\" a\n b \") ]"},
    {"/** a /* b */ c */", "# [ doc = L(r\" a /* b */ c \") ]"},
    {"///! still outer", "# [ doc = L(r\"! still outer\") ]"},
    // Groups and whitespace, including non-ASCII whitespace and a byte order mark.
    {"(a [b] {c})", "( a [ b ] { c } )"},
    {"()[]{}", "( ) [ ] { }"},
    {"a\xE2\x80\xA8"
     "b\xC2\x85"
     "c\r\nd\t\x0B\x0C"
     "e",
     "a b c d e"},
    {"\xEF\xBB\xBF fn", "fn"},
    {"", ""},
};

TEST(LexerTest, TokensOfTrickyForms) {
  for (const LexCase& c : kLexCases) {
    // Several rows depend on what is next to a token. `'a'` is a character but `'a` a lifetime;
    // `1.0` is one number but `1.foo` is three tokens; `x.0.1` yields the single literal `0.1`.
    // Joint marking needs direct contact: `+=` is joint, but a comment between `+` and `=` breaks
    // it, and a following quote, as in `&'a`, does not make the `&` joint.
    LexResult r = lex(c.source);
    ASSERT_TRUE(r.ok()) << "source: " << c.source << "\nerror: " << r.error->message << " at " << r.error->offset;
    EXPECT_EQ(TokenSummary(r.tokens), c.expected) << "source: " << c.source;
  }
}

struct ErrorCase {
  std::string source;
  // Counted in bytes from 0, not in characters. An escape error points at its backslash: in
  // `"ok\z"` that is byte 3, after the quote, `o` and `k`.
  uint32_t offset;
  std::string message;
};

// The offset depends on the kind of error. An unterminated or unclosed form is reported where it
// opens, so `{ [ ]` gives 0, while a wrong closer is reported at itself, so `{ ( }` gives 4. A bad
// digit is reported at the digit, 4 in `0b102`, but an unsupported float at the start of the
// number. The 256 hashes are one more than the limit. The last rows are invalid UTF-8: a stray
// byte, an encoded surrogate and an overlong form.
const std::vector<ErrorCase> kErrorCases = {
    {"x \"abc", 2, "unterminated double quote string"},
    {"b\"abc", 0, "unterminated double quote byte string"},
    {"c\"abc", 0, "unterminated C string"},
    {"'  ", 0, "unterminated character literal"},
    {"b'a", 0, "unterminated byte constant"},
    {"''", 0, "empty character literal"},
    {"'ab'", 0, "character literal may only contain one codepoint"},
    {"'\\n\\n'", 0, "character literal may only contain one codepoint"},
    {"'''", 1, "character constant must be escaped: `'`"},
    {"'\t'", 1, "character constant must be escaped: `\\t`"},
    {"'\\q'", 1, "unknown character escape: `q`"},
    {"\"ok\\z\"", 3, "unknown character escape: `z`"},
    {"\"\\u{D800}\"", 1, "invalid unicode character escape"},
    {"'\\u{110000}'", 1, "invalid unicode character escape"},
    {"'\\u{1234567}'", 1, "overlong unicode escape"},
    {"'\\u{}'", 1, "empty unicode escape"},
    {"'\\u{_1}'", 1, "invalid start of unicode escape"},
    {"'\\u41'", 1, "incorrect unicode escape sequence"},
    {"\"\\x80\"", 1, "out of range hex escape"},
    {"\"\\x4\"", 1, "invalid character in numeric character escape"},
    {"b\"\xC3\xA9\"", 2, "non-ASCII character in byte string literal"},
    {"br\"\xC3\xA9\"", 3, "non-ASCII character in raw byte string literal"},
    {"b'\xC3\xA9'", 2, "non-ASCII character in byte literal"},
    {"b'\\u{41}'", 2, "unicode escape in byte string"},
    {"c\"a\\0\"", 3, "null characters in C string literals are not supported"},
    {"c\"\\x00\"", 2, "null characters in C string literals are not supported"},
    {"\"a\rb\"", 2, "bare CR not allowed in string, use \\r instead"},
    {"r\"a\rb\"", 3, "bare CR not allowed in raw string"},
    {"/* /* */", 0, "unterminated block comment"},
    {"a /** x", 2, "unterminated block doc-comment"},
    {"/// a\rb", 5, "bare CR not allowed in doc-comment"},
    {"(]", 1, "mismatched closing delimiter: `]`"},
    {"{ ( }", 4, "mismatched closing delimiter: `}`"},
    {"a )", 2, "unexpected closing delimiter: `)`"},
    {"(a", 0, "unclosed delimiter `(`"},
    {"{ [ ] ( ]", 8, "mismatched closing delimiter: `]`"},
    {"{ [ ]", 0, "unclosed delimiter `{`"},
    {"a \\ b", 2, "unknown start of token: \\"},
    {"a `b`", 2, "unknown start of token: `"},
    {"a\x01", 1, "unknown start of token: \\u{1}"},
    {"r#\"abc\"", 0, "unterminated raw string"},
    {"r#!\"x\"#", 2, "found invalid character; only `#` is allowed in raw string delimitation: !"},
    {"r" + std::string(256, '#') + "\"x\"" + std::string(256, '#'), 0,
     "too many `#` symbols: raw strings may be delimited by up to 255 `#` symbols"},
    {"r#crate", 0, "`crate` cannot be a raw identifier"},
    {"x r#_", 2, "`_` cannot be a raw identifier"},
    {"r#self", 0, "`self` cannot be a raw identifier"},
    {"'r#super", 0, "`super` cannot be a raw identifier"},
    {"0x", 0, "no valid digits found for number"},
    {"0b_", 0, "no valid digits found for number"},
    {"1e", 0, "expected at least one digit in exponent"},
    {"1.0e+", 0, "expected at least one digit in exponent"},
    {"0b102", 4, "invalid digit for a base 2 literal"},
    {"0o78", 3, "invalid digit for a base 8 literal"},
    {"0x1.5", 0, "hexadecimal float literal is not supported"},
    {"0b1e5", 0, "binary float literal is not supported"},
    {"'1a", 0, "lifetimes cannot start with a number"},
    {"foo\"bar\"", 0, "prefix `foo` is unknown"},
    {"x k#y", 2, "prefix `k` is unknown"},
    {"c'a'", 0, "prefix `c` is unknown"},
    {"ok \xFF", 3, "stream did not contain valid UTF-8"},
    {"\xED\xA0\x80", 0, "stream did not contain valid UTF-8"},
    {"\xC0\xAF", 0, "stream did not contain valid UTF-8"},
};

TEST(LexerTest, ErrorsHaveMessageAndOffset) {
  for (const ErrorCase& c : kErrorCases) {
    LexResult r = lex(c.source);
    // On an unexpected success the summary shows how the source was read. Stopping here also keeps
    // the lines below from reading an error that is not there.
    ASSERT_FALSE(r.ok()) << "source: " << c.source << "\nlexed as: " << TokenSummary(r.tokens);
    EXPECT_EQ(r.error->message, c.message) << "source: " << c.source;
    EXPECT_EQ(r.error->offset, c.offset) << "source: " << c.source;
    // A failed run returns no partial stream: for `a )` the `a` has been read before the error,
    // yet the tokens must be empty.
    EXPECT_TRUE(r.tokens.empty()) << "source: " << c.source;
  }
}

TEST(LexerTest, RawStringWithMostHashesIsAccepted) {
  // 255 is the largest count accepted; the error table has the case of 256.
  const std::string hashes(255, '#');
  LexResult r = lex("r" + hashes + "\"a\"" + hashes);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.tokens.size(), 1u);
  // The literal keeps its delimiters: 255 hashes on either side plus `r`, two quotes and `a`,
  // which makes 514 bytes.
  EXPECT_EQ(r.tokens.text(0).size(), 255u * 2 + 4);
}

TEST(LexerTest, SpansAreFirstSpanPlusByteOffset) {
  // Offsets:          0123456789012345678901234
  const std::string src = "fn f<'a>(x: &'a u8) {}";
  // Two starting values show that the span is a sum and not just the offset: `u8` at byte 16 must
  // get 17 and then 1016.
  for (SpanId first : {SpanId{1}, SpanId{1000}}) {
    LexResult r = lex(src, first);
    ASSERT_TRUE(r.ok());
    // A lifetime takes two entries, one for the quote and one for its name, so `'a` gives 5 and 6,
    // and later 13 and 14.
    const std::vector<uint32_t> offsets = {0, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 16, 18, 20, 21};
    ASSERT_EQ(r.tokens.size(), offsets.size()) << TokenSummary(r.tokens);
    for (uint32_t i = 0; i < offsets.size(); ++i) {
      EXPECT_EQ(r.tokens[i].span, first + offsets[i]) << "token " << i;
    }
  }
}

TEST(LexerTest, DocAttributeTokensCarryTheCommentSpan) {
  LexResult r = lex("x\n  /// doc\ny", 1);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(TokenSummary(r.tokens), "x # [ doc = L(r\" doc\") ] y");
  // Tokens 1 to 6 are the attribute made from the comment, from `#` to `]`. They share the span of
  // the comment's start, byte 4 after `x`, the newline and two spaces. The `y` that follows is
  // back at its own byte, 12.
  for (uint32_t i = 1; i <= 6; ++i) EXPECT_EQ(r.tokens[i].span, 1u + 4) << "token " << i;
  EXPECT_EQ(r.tokens[7].span, 1u + 12);
}

TEST(LexerTest, GroupsAreBalancedWithPartners) {
  LexResult r = lex("a (b [c] {}) d");
  ASSERT_TRUE(r.ok());
  const TokenStream& ts = r.tokens;
  // a ( b [ c ] { } ) d
  ASSERT_EQ(ts.size(), 10u);
  // The partners sit at 1 and 8 for the parentheses, 3 and 5 for the brackets, and 6 and 7 for the
  // empty braces. The link is checked from the closing side too, at 8.
  EXPECT_EQ(ts[1].a, 8u);
  EXPECT_EQ(ts[8].a, 1u);
  EXPECT_EQ(ts[3].a, 5u);
  EXPECT_EQ(ts[6].a, 7u);
  // Stepping on from an opening delimiter passes over the whole group, so from 1 the next position
  // is 9, the `d`.
  EXPECT_EQ(ts.next(1), 9u);
  EXPECT_EQ(ts[5].delim, Delimiter::Bracket);
  EXPECT_EQ(ts[6].delim, Delimiter::Brace);
}

TEST(LexerTest, DeepNestingNeedsNoRecursion) {
  // Deep enough that a lexer using one stack frame per level would be at risk of running out of
  // stack.
  constexpr uint32_t kDepth = 100000;
  std::string src(kDepth, '(');
  src += 'x';
  src.append(kDepth, ')');
  LexResult r = lex(src);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.tokens.size(), 2 * kDepth + 1);
  // The outermost pair is 0 and 200000, the innermost 99999 and 100001, with `x` between them at
  // 100000.
  EXPECT_EQ(r.tokens[0].a, 2 * kDepth);
  EXPECT_EQ(r.tokens[kDepth - 1].a, kDepth + 1);
  EXPECT_EQ(r.tokens.text(kDepth), "x");

  // With one closer missing, the inner parentheses still find their partners and the outermost
  // stays open, so the error is at offset 0.
  src.pop_back();
  LexResult unclosed = lex(src);
  ASSERT_FALSE(unclosed.ok());
  EXPECT_EQ(unclosed.error->message, "unclosed delimiter `(`");
  EXPECT_EQ(unclosed.error->offset, 0u);
}

TEST(LexerTest, LineColumnCountsCodePoints) {
  const std::string src = "ab\nc\xC3\xA9z\n\nd";
  struct Case {
    size_t offset;
    uint32_t line, column;
  };
  for (const Case& c : std::vector<Case>{
           {0, 1, 1}, {2, 1, 3}, {3, 2, 1}, {6, 2, 3}, {7, 2, 4}, {8, 3, 1}, {9, 4, 1}, {10, 4, 2}, {999, 4, 2}}) {
    LineColumn lc = line_column(src, c.offset);
    EXPECT_EQ(lc.line, c.line) << "offset " << c.offset;
    EXPECT_EQ(lc.column, c.column) << "offset " << c.offset;
  }
}

TEST(LexerTest, ErrorOffsetMapsToLineAndColumn) {
  // A string may run over line ends, so this one swallows the rest of the text, closing brace
  // included. The error is the unterminated string and not the unclosed brace.
  const std::string src = "struct S {\n    a: u8,\n    b: \"oops,\n}";
  LexResult r = lex(src);
  ASSERT_FALSE(r.ok());
  LineColumn lc = line_column(src, r.error->offset);
  EXPECT_EQ(lc.line, 3u);
  EXPECT_EQ(lc.column, 8u);
}

}  // namespace
}  // namespace qv
