// Tests of the token model (TokenStream) and of the quote builder (Template):
// the tokens a template emits, the spans it gives them and keeps on
// interpolated tokens, and the group structure of the result.
#include "syntax/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/lexer.h"
#include "syntax/tokens.h"
#include "test_support.h"
#include "token_match.h"

namespace qv {
namespace {

// Every Open token's partner is its Close token and the other way round,
// with the same delimiter, properly nested.
::testing::AssertionResult Balanced(const TokenStream& ts) {
  // Indices of the groups still open, innermost last. In `(a)` token 0 is pushed, and the close at
  // 2 must point back to 0 while token 0 points on to 2.
  std::vector<uint32_t> open;
  for (uint32_t i = 0; i < ts.size(); ++i) {
    if (ts[i].kind == TokenKind::Open) open.push_back(i);
    if (ts[i].kind != TokenKind::Close) continue;
    if (open.empty()) return ::testing::AssertionFailure() << "close at " << i << " without open";
    uint32_t o = open.back();
    open.pop_back();
    // The close must belong to the innermost open group, so crossed groups fail here even if their
    // partners refer to each other.
    if (ts[o].a != i || ts[i].a != o || ts[o].delim != ts[i].delim)
      return ::testing::AssertionFailure()
             << "group " << o << ".." << i << " has partners " << ts[o].a << ", " << ts[i].a;
  }
  // Anything left on the stack was opened and never closed.
  if (!open.empty()) return ::testing::AssertionFailure() << open.size() << " groups left open";
  return ::testing::AssertionSuccess();
}

// --- TokenStream -----------------------------------------------------------------

TEST(TokenStreamTest, PunctRunsAreJointUntilTheirLastCharacter) {
  TokenStream ts;
  // Each call is a run of its own: the second `:` is alone although `-` comes next, and both
  // characters of a run share the span passed in.
  ts.push_puncts("::", 3);
  ts.push_puncts("->", 4);
  ts.push_puncts("!", 5);
  ASSERT_EQ(ts.size(), 5u);
  const Spacing expected[] = {Spacing::Joint, Spacing::Alone, Spacing::Joint, Spacing::Alone, Spacing::Alone};
  const char chars[] = {':', ':', '-', '>', '!'};
  const SpanId spans[] = {3, 3, 4, 4, 5};
  for (uint32_t i = 0; i < ts.size(); ++i) {
    EXPECT_TRUE(ts.is_punct(i, chars[i])) << i;
    EXPECT_EQ(ts[i].spacing, expected[i]) << i;
    EXPECT_EQ(ts[i].span, spans[i]) << i;
  }
}

// The indices are a 0, `{` 1, `[` 2, the literal 3, `]` 4, r 5 and `}` 6. next() steps over a
// whole group: from `{` it gives 7, the size of the stream, and from `[` it gives 5.
TEST(TokenStreamTest, GroupsRecordPartnersAndSpans) {
  TokenStream ts;
  ts.push_ident("a", 1);
  uint32_t outer = ts.open(Delimiter::Brace, 2);
  uint32_t inner = ts.open(Delimiter::Bracket, 3);
  ts.push_literal("1", 4);
  ts.close(inner, 5);
  ts.push_ident("r", 6, true);
  ts.close(outer, 7);
  EXPECT_TRUE(Balanced(ts));
  EXPECT_TRUE(TokensAre(ts, "a { [1] r#r }"));
  EXPECT_EQ(ts.next(outer), ts.size());
  EXPECT_EQ(ts.next(inner), inner + 3);
  EXPECT_EQ(ts.next(0), 1u);
  EXPECT_EQ(ts[outer].span, 2u);
  // Field `a` of an Open token is the index of its Close, which keeps the span given to close().
  EXPECT_EQ(ts[ts[outer].a].span, 7u);
  EXPECT_TRUE(ts[5].raw);
  // The text leaves out the `r#` prefix; the raw flag alone carries it.
  EXPECT_EQ(ts.text(5), "r");
  // Token 0 is an identifier and index 100 is past the end; close() throws for both, since neither
  // is an open group.
  EXPECT_THROW(ts.close(0, 0), InternalError);
  EXPECT_THROW(ts.close(100, 0), InternalError);
}

TEST(TokenStreamTest, AppendShiftsPartnersAndCopiesText) {
  TokenStream src = lexed("x (a [b] c) y");
  TokenStream out;
  out.push_ident("first", 99);
  // src.next(1) is 8, so tokens 1 to 7 are copied. They land at 1 to 7 in `out` as well, behind
  // `first`, which lets the loop below compare spans at equal indices.
  out.append(src, 1, src.next(1));  // the parenthesised group
  out.append(src, 0, 1);
  out.append(src, 3, 3);  // empty range
  EXPECT_TRUE(Balanced(out));
  EXPECT_TRUE(TokensAre(out, "first (a [b] c) x"));
  for (uint32_t i = 1; i + 1 < out.size(); ++i) EXPECT_EQ(out[i].span, src[i].span) << i;
  EXPECT_EQ(out[out.size() - 1].span, src[0].span);
}

// The helpers build raw tokens whose last two fields are, for an identifier, the offset and length
// of its text in the pool `abc`, and for a punct the character code and 0.
TEST(TokenStreamTest, AssignCheckedAcceptsOnlyWellFormedTables) {
  auto ident = [](uint32_t off, uint32_t len) {
    return Token{TokenKind::Ident, Delimiter::None, Spacing::Alone, false, 1, off, len};
  };
  auto punct = [](uint32_t c) { return Token{TokenKind::Punct, Delimiter::None, Spacing::Alone, false, 1, c, 0}; };
  // The partner indices 12345 and 777 are outside every table here. An accepted table passes
  // Balanced() only if assign_checked works out the partners itself.
  auto open = [](Delimiter d) { return Token{TokenKind::Open, d, Spacing::Alone, false, 1, 12345, 0}; };
  auto close = [](Delimiter d) { return Token{TokenKind::Close, d, Spacing::Alone, false, 1, 777, 0}; };
  struct Case {
    const char* what;
    std::vector<Token> toks;
    bool ok;
  };
  // Text must lie within the three bytes of the pool and the check must not overflow: for offset 1
  // and length 0xffffffff a 32-bit sum wraps to 0 and would look in range. In the crossed case the
  // closing parenthesis meets the brace as the innermost open group.
  const Case cases[] = {
      {"empty", {}, true},
      {"ident and group", {ident(0, 3), open(Delimiter::Paren), punct('+'), close(Delimiter::Paren)}, true},
      {"nested",
       {open(Delimiter::None), open(Delimiter::Brace), close(Delimiter::Brace), close(Delimiter::None)},
       true},
      {"unclosed", {open(Delimiter::Paren)}, false},
      {"close without open", {close(Delimiter::Paren)}, false},
      {"crossed groups",
       {open(Delimiter::Paren), open(Delimiter::Brace), close(Delimiter::Paren), close(Delimiter::Brace)},
       false},
      {"mismatched delimiter", {open(Delimiter::Paren), close(Delimiter::Bracket)}, false},
      {"text past the end", {ident(2, 2)}, false},
      {"text offset past the end", {ident(4, 0)}, false},
      {"text wrapping around", {ident(1, 0xffffffffu)}, false},
      {"empty identifier", {ident(0, 0)}, false},
      {"punct zero", {punct(0)}, false},
      {"punct not ascii", {punct(0xe9)}, false},
      {"bad kind", {Token{static_cast<TokenKind>(9), Delimiter::None, Spacing::Alone, false, 1, 0, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TokenStream ts;
    // Earlier contents must not survive: success replaces them, and a refusal leaves both the
    // tokens and the text pool empty.
    ts.push_ident("stale", 1);
    bool ok = ts.assign_checked(c.toks, "abc");
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(ts.size(), c.toks.size());
      EXPECT_TRUE(Balanced(ts));
    } else {
      EXPECT_TRUE(ts.empty());
      EXPECT_TRUE(ts.pool().empty());
    }
  }
}

// --- Template ----------------------------------------------------------------------

TEST(TemplateTest, EmitsTheLexedTokensAtTheCallSite) {
  static const Template t("unsafe impl quorvec::ule::ULE for S { fn f(x: &[u8]) -> Result<(), E> { Ok(()) } }");
  TokenStream out;
  t.expand(out, {});
  EXPECT_TRUE(TokensAre(out, "unsafe impl quorvec::ule::ULE for S { fn f(x: &[u8]) -> Result<(), E> { Ok(()) } }"));
  EXPECT_TRUE(Balanced(out));
  for (uint32_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].span, kCallSite) << i;
  // `::` and `->` keep rustc's joint spacing.
  ASSERT_EQ(out[3].kind, TokenKind::Punct);
  // Tokens 3 and 4 are the two colons after `quorvec`.
  EXPECT_EQ(out[3].spacing, Spacing::Joint);
  EXPECT_EQ(out[4].spacing, Spacing::Alone);
}

TEST(TemplateTest, InterpolatedTokensKeepTheirSpans) {
  TokenStream user = lexed("Name [u8; 2] 'a");
  static const Template t("struct #name { a: #ty, b: (#ty, u8) }");
  TokenStream out;
  // tok() on an Open token stands for the whole group: index 1 yields the five tokens of `[u8;
  // 2]`, spans 1 to 5 of the list below, once for each `#ty`.
  t.expand(out, {{"name", tok(user, 0)}, {"ty", tok(user, 1)}});
  EXPECT_TRUE(TokensAre(out, "struct Name { a: [u8; 2], b: ([u8; 2], u8) }"));
  EXPECT_TRUE(Balanced(out));
  // The interpolated tokens carry the user's spans, open and close spans of
  // the group included; everything else is at the call site.
  std::vector<SpanId> seen;
  for (uint32_t i = 0; i < out.size(); ++i)
    if (out[i].span != kCallSite) seen.push_back(out[i].span);
  const std::vector<SpanId> expected = {user[0].span, user[1].span, user[2].span, user[3].span,
                                        user[4].span, user[5].span, user[1].span, user[2].span,
                                        user[3].span, user[4].span, user[5].span};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(out[1].span, user[0].span);
  EXPECT_EQ(out[1].kind, TokenKind::Ident);
}

// A punct written right before an interpolation is not joint to the value
// that replaces it; joint sequences inside the template stay joint, and so
// does the `'` of a lifetime.
TEST(TemplateTest, PunctBeforeAnInterpolationIsAlone) {
  TokenStream user = lexed("T = x");
  static const Template t("<#ty as A>::f(a..#v, ::#v, 'a, a+#v, b::c)");
  TokenStream out;
  t.expand(out, {{"ty", tok(user, 0)}, {"v", tok(user, 2)}});
  EXPECT_TRUE(TokensAre(out, "<T as A>::f(a..x, ::x, 'a, a+x, b::c)"));
  // One letter per punct, j for joint and a for alone. In the template text the second `.` of
  // `a..#v` and the `+` of `a+#v` stand right before a `#`, itself a punct; that `#` is gone after
  // expansion, so both must come out alone.
  std::string spacing;
  for (const Token& k : out.tokens())
    if (k.kind == TokenKind::Punct) spacing += k.spacing == Spacing::Joint ? 'j' : 'a';
  // <  > : :  . .  ,  : :  ,  '  ,  +  ,  : :
  EXPECT_EQ(spacing, "ajjajaajaajaaaja");
}

// Only a `#` followed by a name is an interpolation; before `[` or `!`, with or without a space,
// it stays a token. An empty stream as argument leaves nothing behind, so `#e #f` gives a single
// X.
TEST(TemplateTest, AttributesStayAndEveryInterpolationIsReplaced) {
  TokenStream x = lexed("X");
  TokenStream empty;
  static const Template t("#[inline] #![allow(x)] # [doc] fn #f() { #f; #e #f }");
  TokenStream out;
  t.expand(out, {{"f", x}, {"e", empty}});
  EXPECT_TRUE(TokensAre(out, "#[inline] #![allow(x)] #[doc] fn X() { X; X }"));
  EXPECT_TRUE(Balanced(out));
}

// Forty groups, parentheses and brackets in turn, surround an interpolated group. One expansion
// emits 80 delimiters and the 3 tokens of `{ v }`, so the second starts at index 84, after
// `before` and the first 83. Partner indices must be right for each starting point and not count
// from the start of the template.
TEST(TemplateTest, DeeplyNestedTemplateGroupsStayBalanced) {
  std::string text, expected;
  for (int i = 0; i < 40; ++i) text += i % 2 ? "[" : "(";
  text += "#v";
  for (int i = 39; i >= 0; --i) text += i % 2 ? "]" : ")";
  expected = text;
  expected.replace(expected.find("#v"), 2, "{ v }");
  const Template t(text);
  TokenStream v = lexed("{ v }");
  TokenStream out;
  out.push_ident("before", 1);
  t.expand(out, {{"v", v}});
  t.expand(out, {{"v", v}});
  EXPECT_TRUE(Balanced(out));
  EXPECT_TRUE(TokensAre(out, "before " + expected + " " + expected));
}

// A writer, here a lambda with captures, appends in place, once per
// interpolation. A whole-stream argument is the stream as it stood when the
// arguments were made, so a writer earlier in the template that appends to
// it does not change what is interpolated.
TEST(TemplateTest, WritersAppendInPlaceAndStreamArgumentsAreFixedBeforehand) {
  TokenStream later = lexed("before");
  int calls = 0;
  // The writer is handed the output stream itself and must close the groups it opens there, or
  // those of the template around it would no longer nest.
  auto w = [&](TokenStream& out) {
    uint32_t g = out.open(Delimiter::Bracket, 5);
    out.push_ident("w", 6);
    out.close(g, 7);
    later.push_ident("appended", 9);
    ++calls;
  };
  static const Template t("x { a #w b ( #later ) } #w #later");
  TokenStream out;
  t.expand(out, {{"w", w}, {"later", later}});
  EXPECT_TRUE(Balanced(out));
  EXPECT_TRUE(TokensAre(out, "x { a [w] b ( before ) } [w] before"));
  // Token 3 is the bracket the writer opened, after `x`, `{` and `a`; its span is the writer's,
  // not the call site.
  EXPECT_EQ(out[3].span, 5u);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(TokensAre(later, "before appended appended"));
}

// A writer may be any callable object: a function object, or a lambda
// written in the argument list itself.
TEST(TemplateTest, WritersAreAnyCallable) {
  // The call operator is const, so the object can be passed as a constant. The lambda in the
  // argument list below is a temporary, which lives until the full expression with the expand()
  // call ends.
  struct Ident {
    std::string_view text;
    void operator()(TokenStream& out) const { out.push_ident(text, 3); }
  };
  const Ident a{"a"};
  static const Template t("#a + #b");
  TokenStream out;
  t.expand(out, {{"a", a}, {"b", [](TokenStream& code) { code.push_literal("1", 4); }}});
  EXPECT_TRUE(TokensAre(out, "a + 1"));
  EXPECT_EQ(out[0].span, 3u);
  EXPECT_EQ(out[2].span, 4u);
}

TEST(TemplateTest, RangeArgumentsAndOneTokenStreams) {
  TokenStream user = lexed("a b (c d) e");
  static const Template t("#r | #g | #i | #l");
  TokenStream id = ident_stream("r#type", 7);
  TokenStream lit = literal_stream("0", 8);
  TokenStream out;
  // user.next(2) is 6, just past the group, so the range covers `b (c d)`. The four arguments are
  // a range, one token tree and two streams of a single token.
  t.expand(out, {{"r", range(user, 1, user.next(2))}, {"g", tok(user, 2)}, {"i", id}, {"l", lit}});
  EXPECT_TRUE(TokensAre(out, "b (c d) | (c d) | r#type | 0"));
  ASSERT_EQ(id.size(), 1u);
  EXPECT_TRUE(id[0].raw);
  EXPECT_EQ(id.text(0), "type");
  EXPECT_EQ(id[0].span, 7u);
  // A lone `r` is an ordinary identifier: only the `r#` prefix makes one raw.
  EXPECT_FALSE(ident_stream("r")[0].raw);
  EXPECT_EQ(ident_stream("QUOR")[0].span, kCallSite);
  EXPECT_EQ(lit[0].kind, TokenKind::Literal);
  EXPECT_EQ(lit[0].span, 8u);
}

TEST(AtCallSiteTest, SameTokensEveryOneTheMacrosOwnAtItsPlace) {
  TokenStream user = lexed("x <'a, r#type> (b [1u8]) ::c y");
  // The range drops `x` and `y` at the ends, so token i of the copy comes from token i + 1 of the
  // source.
  TokenStream copy = at_call_site(range(user, 1, user.size() - 1));
  EXPECT_TRUE(TokensAre(copy, "<'a, r#type> (b [1u8]) ::c"));
  EXPECT_TRUE(Balanced(copy));
  ASSERT_EQ(copy.size(), user.size() - 2);
  for (uint32_t i = 0; i < copy.size(); ++i) {
    // kAtCallSite is a flag added to the span, so the place in the source is kept: `<`, at byte
    // offset 2, has span 3 and becomes 3 | kAtCallSite.
    EXPECT_EQ(copy[i].span, user[i + 1].span | kAtCallSite) << i;
    EXPECT_NE(user[i + 1].span, kCallSite) << i;
    // Spacing (the joint `'` and `::`) and raw identifiers stay as they were.
    EXPECT_EQ(copy[i].spacing, user[i + 1].spacing) << i;
    EXPECT_EQ(copy[i].raw, user[i + 1].raw) << i;
  }
  // A token at the call site stays there: it has no place of its own.
  TokenStream generated = ident_stream("g");
  EXPECT_EQ(at_call_site(tok(generated, 0))[0].span, kCallSite);
  EXPECT_TRUE(at_call_site(range(user, 0, 0)).empty());
}

// The two errors come at different times. A template naming an unknown argument is built without
// complaint and throws in expand(), when the name is looked up; text that does not lex already
// throws in the constructor.
TEST(TemplateTest, ErrorsAreInternalErrorsWithTheirText) {
  static const Template t("a #missing b");
  TokenStream out;
  try {
    t.expand(out, {});
    FAIL() << "no exception";
  } catch (const InternalError& e) {
    EXPECT_EQ(e.message, "quote: no argument named missing");
  }
  try {
    Template bad("a \"unterminated");
    FAIL() << "no exception";
  } catch (const InternalError& e) {
    EXPECT_EQ(e.message, "template does not lex: a \"unterminated");
  }
}

}  // namespace
}  // namespace qv
