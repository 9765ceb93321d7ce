/*
 * Checks that token streams turned into text by print() lex back to the same tokens, and that
 * same_tokens() and TokensAre() tell streams apart and say where. The streams come from lexing
 * Rust snippets or are pushed token by token, as for none-delimited groups and joint slashes.
 * Round trips are judged both by TokenSummary, which sees spacing, and by same_tokens, which looks
 * at kinds, texts and delimiters. Printing and comparing take half-open index ranges, so a test
 * can pick the contents of a group without its delimiters.
 */
#include "syntax/printer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/lexer.h"
#include "test_support.h"
#include "token_match.h"

namespace qv {
namespace {

// Snippets whose printed text must lex back to the very same tokens,
// spacing included.
const std::vector<std::string> kRoundTrips = {
    "#[repr(C, packed)] pub struct Foo<'a, T: ?Sized + 'a> where T: Clone { a: &'a [u8], b: "
    "core::marker::PhantomData<T> }",
    "impl<'a> Foo<'a> { pub fn f(&self) -> Option<&'a str> { self.x.get(0..=2).map(|s| s.0.1) } }",
    "/// Doc with \"quotes\" and #hashes \"#\n//! inner\n/** block */ /*! inner block */ struct S;",
    "let r#type = r##\"raw \"# string\"##; let b = br##\"x\"##; let c = c\"c\"; let cr = cr#\"y\"#;",
    "x += 1 << 2; y >>= 3; a != b && c || !d; p -> q => r :: s; ..= ... .. ;",
    "'a' '\\'' '\\u{1F600}' b'x' \"s\\\"t\" 1u8 1.5e-3f64 0x_FF 1..2 1.0.max(2.) x.0",
    "'r#a 'static '_ r#foo $crate::x! { $($t:tt)* } #![no_std] ? @ ~ ^ % ;",
    "a+/* c */=b //c\n* /",
    "((([[{{}}]])))() [] {} {()}",
    "caf\xC3\xA9 '\xE2\x82\xAC' \"\xE2\x82\xAC\"",
};

TEST(PrinterTest, PrintedTextLexesToTheSameTokens) {
  for (const std::string& src : kRoundTrips) {
    TokenStream first = lexed(src);
    const std::string text = print(first);
    // Calling lex() directly keeps the error at hand, so a failure can show the printed text
    // beside it. The message reads again.error only when the assertion fails, which is when there
    // is an error to read.
    LexResult again = lex(text);
    ASSERT_TRUE(again.ok()) << "printed: " << text << "\nerror: " << again.error->message << " at "
                            << again.error->offset;
    // TokenSummary includes spacing, which same_tokens ignores.
    EXPECT_EQ(TokenSummary(again.tokens), TokenSummary(first)) << "source:  " << src << "\nprinted: " << text;
    std::string diff;
    EXPECT_TRUE(same_tokens(again.tokens, 0, again.tokens.size(), first, 0, first.size(), &diff)) << diff;
    // Printing is stable: the printed text prints as itself.
    EXPECT_EQ(print(again.tokens), text);
  }
}

// The table pins the spacing: one space between tokens, but none after a joint punct or just
// inside parentheses and brackets, and one just inside braces unless they are empty. A doc comment
// is already an attribute once lexed, which is why `/// d` comes out in attribute form.
TEST(PrinterTest, PrintsTheExpectedText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a::b", "a :: b"},     {"f(x, y)", "f (x , y)"}, {"[1, 2]", "[1 , 2]"}, {"{ }", "{}"},
      {"{a}", "{ a }"},       {"{ ( ) }", "{ () }"},    {"f()", "f ()"},       {"&'a T", "& 'a T"},
      {"x  +=\n1", "x += 1"}, {"r#type", "r#type"},     {"'r#a", "'r#a"},      {"/// d", "# [doc = r\" d\"]"},
      {"#![x]", "#! [x]"},    {"a -> b", "a -> b"},
  };
  for (const auto& [src, expected] : cases) EXPECT_EQ(print(lexed(src)), expected) << "source: " << src;
}

TEST(PrinterTest, PrintsARange) {
  TokenStream ts = lexed("f(a, b) c");
  // f ( a , b ) c
  EXPECT_EQ(print(ts, 2, 5), "a , b");
  // The end index is exclusive: 6 takes in the closing parenthesis at 5 and stops before `c`.
  EXPECT_EQ(print(ts, 1, 6), "(a , b)");
  // The stream has seven tokens, so an end of 100 is cut to 7 and only token 6 is left.
  EXPECT_EQ(print(ts, 6, 100), "c");
  // A range whose begin lies after its end is empty, not an error.
  EXPECT_EQ(print(ts, 5, 2), "");
}

TEST(PrinterTest, NoneDelimitedGroupPrintsOnlyItsContents) {
  TokenStream ts;
  ts.push_ident("x", 0);
  ts.push_punct('=', Spacing::Alone, 0);
  // The group holds `1 + 2` together as one operand of `*`. Text has no sign for such a group, so
  // in the printed form `*` binds to the 2 alone.
  uint32_t g = ts.open(Delimiter::None, 0);
  ts.push_literal("1", 0);
  ts.push_punct('+', Spacing::Alone, 0);
  ts.push_literal("2", 0);
  ts.close(g, 0);
  ts.push_punct('*', Spacing::Alone, 0);
  ts.push_literal("3", 0);
  EXPECT_EQ(print(ts), "x = 1 + 2 * 3");
  // The group does not come back: the text lexes as its contents.
  EXPECT_EQ(TokenSummary(lexed(print(ts))), "x = L(1) + L(2) * L(3)");
}

TEST(PrinterTest, HandBuiltSlashesDoNotOpenComments) {
  TokenStream ts;
  ts.push_ident("a", 0);
  ts.push_puncts("//", 0);
  ts.push_puncts("/*", 0);
  ts.push_ident("b", 0);
  const std::string text = print(ts);
  EXPECT_EQ(text, "a / / / * b");
  EXPECT_EQ(TokenSummary(lexed(text)), "a / / / * b");
}

TEST(PrinterTest, DeepNestingPrintsWithoutRecursion) {
  // 100000 open brackets and as many closing ones give 200000 tokens. One call per nesting level
  // could exhaust the stack here, in the printer as well as in the lexer and the comparison.
  constexpr uint32_t kDepth = 100000;
  std::string src(kDepth, '[');
  src.append(kDepth, ']');
  TokenStream ts = lexed(src);
  const std::string text = print(ts);
  EXPECT_EQ(text, src);
  TokenStream again = lexed(text);
  EXPECT_TRUE(same_tokens(ts, 0, ts.size(), again, 0, again.size(), nullptr));
}

// One pair of sources to compare. Where `same` is true the diff must stay empty, so diff_parts is
// left empty too.
struct CompareCase {
  std::string actual, expected;
  bool same;
  std::vector<std::string> diff_parts;  // substrings the diff must contain
};

// Literals are compared by their written form, so `"x"` and `r"x"` differ although their values
// agree. When one stream is a prefix of the other, the difference is at the shorter length, as
// token 2 for `a b` against `a b c`. The excerpt shows six tokens on either side of the
// difference: at token 10 it runs from 4 to 16, with dots for what is cut off.
TEST(PrinterTest, SameTokensComparesKindsTextsAndDelimiters) {
  const std::vector<CompareCase> cases = {
      {"a::b", "a : : b", true, {}},
      {"f(x,y)", "f ( x , y )", true, {}},
      {"/// d", "#[doc = r\" d\"]", true, {}},
      {"a b c", "a x c", false, {"token 1", "identifier `b`", "identifier `x`", "a >>b<< c", "a >>x<< c"}},
      {"r#a", "a", false, {"token 0", "identifier `r#a`", "identifier `a`"}},
      {"(a)", "[a]", false, {"token 0", "`(`", "`[`"}},
      {"\"x\"", "r\"x\"", false, {"literal `\"x\"`", "literal `r\"x\"`"}},
      {"1u8", "1", false, {"literal `1u8`", "literal `1`"}},
      {"+", "-", false, {"punct `+`", "punct `-`"}},
      {"a", "'a'", false, {"identifier `a`", "literal `'a'`"}},
      {"a b", "a b c", false, {"token 2", "actual has 2 tokens, expected 3", "end of tokens", "identifier `c`"}},
      {"a b c", "a b", false, {"token 2", "actual has 3 tokens, expected 2", "identifier `c`", "end of tokens"}},
      {"0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19",
       "0 1 2 3 4 5 6 7 8 9 x 11 12 13 14 15 16 17 18 19",
       false,
       {"token 10", "... 4 5 6 7 8 9 >>10<< 11 12 13 14 15 16 ...", "... 4 5 6 7 8 9 >>x<< 11 12 13 14 15 16 ..."}},
  };
  for (const CompareCase& c : cases) {
    TokenStream a = lexed(c.actual), b = lexed(c.expected);
    std::string diff;
    EXPECT_EQ(same_tokens(a, 0, a.size(), b, 0, b.size(), &diff), c.same) << c.actual << " vs " << c.expected;
    // The diff is optional: a null pointer must give the same verdict.
    EXPECT_EQ(same_tokens(a, 0, a.size(), b, 0, b.size(), nullptr), c.same);
    for (const std::string& part : c.diff_parts) {
      EXPECT_NE(diff.find(part), std::string::npos) << "diff lacks `" << part << "`:\n" << diff;
    }
    if (c.same) {
      EXPECT_TRUE(diff.empty());
    }
  }
}

TEST(PrinterTest, SameTokensIgnoresSpansAndComparesRanges) {
  // The second argument shifts the spans, so the two streams hold `a` and `b` under different
  // spans and only a comparison that ignores spans can match them.
  LexResult a = lex("x (a b) y", 1);
  LexResult b = lex("a   b", 500);
  ASSERT_TRUE(a.ok() && b.ok());
  // x ( a b ) y: the contents of the group are tokens 2..4.
  EXPECT_TRUE(same_tokens(a.tokens, 2, 4, b.tokens, 0, b.tokens.size(), nullptr));
  // Tokens 1 to 4 include the parentheses, four tokens against two.
  EXPECT_FALSE(same_tokens(a.tokens, 1, 5, b.tokens, 0, b.tokens.size(), nullptr));
}

// Both streams print as `a`, so comparing texts would miss the group; the token comparison stops
// at its Open token, at index 0.
TEST(PrinterTest, SameTokensSeesNoneDelimitedGroups) {
  TokenStream grouped;
  uint32_t g = grouped.open(Delimiter::None, 0);
  grouped.push_ident("a", 0);
  grouped.close(g, 0);
  TokenStream plain = lexed("a");
  std::string diff;
  EXPECT_FALSE(same_tokens(grouped, 0, grouped.size(), plain, 0, plain.size(), &diff));
  EXPECT_NE(diff.find("start of a none-delimited group"), std::string::npos) << diff;
}

TEST(TokenMatchTest, TokensAreReportsTheDifference) {
  TokenStream ts = lexed("unsafe impl ULE for Foo {}");
  EXPECT_TRUE(TokensAre(ts, "unsafe impl ULE for Foo { }"));
  EXPECT_TRUE(TokensAre(TokenRange{&ts, 1, 3}, "impl ULE"));

  ::testing::AssertionResult wrong = TokensAre(ts, "unsafe impl VarULE for Foo {}");
  EXPECT_FALSE(wrong);
  const std::string message = wrong.message();
  EXPECT_NE(message.find("identifier `ULE`"), std::string::npos) << message;
  EXPECT_NE(message.find("expected: unsafe impl VarULE for Foo {}"), std::string::npos) << message;
  EXPECT_NE(message.find("actual:   unsafe impl ULE for Foo {}"), std::string::npos) << message;

  ::testing::AssertionResult bad = TokensAre(ts, "\"unterminated");
  // Expected text that does not lex gives a failed result carrying the lexer's message, not a
  // comparison with an empty stream.
  EXPECT_FALSE(bad);
  EXPECT_NE(std::string(bad.message()).find("unterminated double quote string"), std::string::npos);
}

}  // namespace
}  // namespace qv
