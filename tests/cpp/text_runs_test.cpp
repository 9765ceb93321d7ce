// Tests of text_runs: which stretches of an output stream the bridge may
// hand rustc as source text. A run must lex back to exactly its tokens, so
// the cases are the tokens that text cannot carry or that a run boundary
// would change: joint sequences and lifetimes cut by a user token, negative
// literals, none-delimited groups, groups with a user delimiter, and a
// joint punct that text would make alone.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "abi/text_runs.h"
#include "lib.h"
#include "syntax/lexer.h"
#include "syntax/printer.h"
#include "syntax/tokens.h"
#include "test_support.h"
#include "token_match.h"

namespace qv {
namespace {

// The lexed tokens of `src`, all at the call site except those at the given
// indices, which keep the lexer's span (1 + byte offset) as user tokens do.
TokenStream with_user_tokens(std::string_view src, std::initializer_list<uint32_t> user) {
  TokenStream in = lexed(src);
  TokenStream out;
  std::vector<uint32_t> open;
  auto span = [&](uint32_t i) {
    for (uint32_t u : user)
      if (u == i) return in[i].span;
    return kCallSite;
  };
  for (uint32_t i = 0; i < in.size(); ++i) {
    const Token& t = in[i];
    switch (t.kind) {
      case TokenKind::Ident:
        out.push_ident(in.text(i), span(i), t.raw);
        break;
      case TokenKind::Literal:
        out.push_literal(in.text(i), span(i));
        break;
      case TokenKind::Punct:
        out.push_punct(static_cast<char>(t.a), t.spacing, span(i));
        break;
      case TokenKind::Open:
        open.push_back(out.open(t.delim, span(i)));
        break;
      case TokenKind::Close:
        out.close(open.back(), span(i));
        open.pop_back();
        break;
    }
  }
  return out;
}

// The printed form of each text, as print() spaces tokens.
std::vector<std::string> printed(std::initializer_list<const char*> texts) {
  std::vector<std::string> out;
  for (const char* t : texts) out.push_back(print(lexed(t)));
  return out;
}

// Each run printed, in order (print() spaces tokens as the expected texts are).
std::vector<std::string> run_texts(const TokenStream& ts) {
  std::vector<std::string> out;
  for (const TextRun& run : text_runs(ts)) out.push_back(print(ts, run.begin, run.end));
  return out;
}

using Texts = std::vector<std::string>;

TEST(TextRunsTest, RunsStopWhereTextWouldChangeTheTokens) {
  struct Case {
    const char* what;
    const char* src;
    std::initializer_list<uint32_t> user;
    std::initializer_list<const char*> runs;
  };
  const Case cases[] = {
      {"all generated: one run",
       "impl A for B { fn f(&self) -> u8 { 0 } }",
       {},
       {"impl A for B { fn f(&self) -> u8 { 0 } }"}},
      {"a user token splits the level", "impl A for B { }", {3}, {"impl A for", "{}"}},
      // `a::B` with the user's `B`: the `::` is a complete sequence, so it stays.
      {"complete joint sequence before a user token", "a::B", {3}, {"a::"}},
      // `a::B` with the user's second `:`: the joint first `:` leaves the run.
      {"joint sequence cut by a user token", "a::B", {2}, {"a", "B"}},
      {"arrow cut", "f() -> T", {4}, {"f()", "T"}},
      {"fat arrow cut", "x => y", {2}, {"x", "y"}},
      {"range cut", "a ..= b", {3}, {"a", "b"}},
      // The user's `:` is joint to the generated `:`: that one does not start a run.
      {"joint sequence continued after a user token", "a::B c", {1}, {"a", "B c"}},
      // A lifetime's quote and name stay together.
      {"lifetime name from the user", "&'a T", {2}, {"&", "T"}},
      {"lifetime quote from the user", "&'a T", {1}, {"&", "T"}},
      {"lifetime inside a run", "fn f<'a>(x: &'a u8) {}", {}, {"fn f<'a>(x: &'a u8) {}"}},
      {"raw identifiers", "let r#type = r#match;", {}, {"let r#type = r#match;"}},
      {"doc attribute", "#[doc = \"text */ here\"] struct S;", {}, {"#[doc = \"text */ here\"] struct S;"}},
      {"literals of every form",
       "f(1u8, 2.5e3, b'x', \"s\", r#\"raw\"#, 'c')",
       {},
       {"f(1u8, 2.5e3, b'x', \"s\", r#\"raw\"#, 'c')"}},
      // A group belongs to a run only with both delimiters at the call site.
      {"group with a user open", "a (b c) d", {1}, {"a", "b c", "d"}},
      {"group with a user close", "a (b c) d", {4}, {"a", "b c", "d"}},
      {"user token deep inside", "x { y ( z ) w } v", {4}, {"x", "y", "w", "v"}},
      {"user-only stream", "a b", {0, 1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TokenStream ts = with_user_tokens(c.src, c.user);
    EXPECT_EQ(run_texts(ts), printed(c.runs));
    EXPECT_TRUE(RunsLexBack(ts));
  }
}

// Tokens that only a hand-built stream has, which text cannot carry.
TEST(TextRunsTest, TokensTextCannotCarryAreLeftOut) {
  // A negative literal is one token here but two for rustc's lexer.
  TokenStream neg;
  neg.push_ident("x", kCallSite);
  neg.push_punct('=', Spacing::Alone, kCallSite);
  neg.push_literal("-1", kCallSite);
  neg.push_punct(';', Spacing::Alone, kCallSite);
  EXPECT_EQ(run_texts(neg), (Texts{"x =", ";"}));

  // A none-delimited group would come back as its bare contents.
  TokenStream none;
  none.push_ident("a", kCallSite);
  uint32_t o = none.open(Delimiter::None, kCallSite);
  none.push_ident("b", kCallSite);
  none.push_ident("c", kCallSite);
  none.close(o, kCallSite);
  none.push_ident("d", kCallSite);
  EXPECT_EQ(run_texts(none), (Texts{"a", "b c", "d"}));

  // A joint punct before an identifier, a literal, a group end or a quote
  // lexes back alone; a joint `/` before `/` or `*` would open a comment.
  const char* joint_before[] = {"x", "1", ")", "'", "/", "*"};
  for (const char* next : joint_before) {
    SCOPED_TRACE(next);
    TokenStream ts;
    uint32_t g = ts.open(Delimiter::Paren, kCallSite);
    ts.push_ident("a", kCallSite);
    ts.push_punct(std::string_view(next) == "/" || std::string_view(next) == "*" ? '/' : '+', Spacing::Joint,
                  kCallSite);
    if (std::string_view(next) == "x") ts.push_ident("x", kCallSite);
    if (std::string_view(next) == "1") ts.push_literal("1", kCallSite);
    if (std::string_view(next) == "'") {
      ts.push_punct('\'', Spacing::Joint, kCallSite);
      ts.push_ident("b", kCallSite);
    }
    if (std::string_view(next) == "/" || std::string_view(next) == "*")
      ts.push_punct(next[0], Spacing::Alone, kCallSite);
    ts.close(g, kCallSite);
    std::vector<TextRun> runs = text_runs(ts);
    EXPECT_TRUE(RunsLexBack(ts));
    // The group as a whole is never text; `a` is.
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0].begin, 1u);
    EXPECT_EQ(runs[0].end, 2u);
  }

  // A quote that starts no lifetime, and characters rustc has no punct for.
  TokenStream odd;
  odd.push_punct('\'', Spacing::Alone, kCallSite);
  odd.push_ident("a", kCallSite);
  odd.push_punct('`', Spacing::Alone, kCallSite);
  odd.push_ident("b", kCallSite);
  EXPECT_EQ(run_texts(odd), (Texts{"a", "b"}));
}

// Every macro's output on typical and erroneous inputs: its runs lex back
// exactly, and the runs cover most of it.
TEST(TextRunsTest, GeneratorOutputsLexBack) {
  struct Case {
    Macro which;
    const char* args;
    const char* src;
  };
  const Case cases[] = {
      {Macro::ULE, "",
       "#[repr(C, packed)] pub struct S { pub a: u8, b: RawBytesULE<4>, c: [u16; 2], d: <T as Tr>::A }"},
      {Macro::ULE, "", "#[repr(transparent)] struct W(pub(crate) &'static [u8]);"},
      {Macro::ULE, "", "#[repr(C)] struct S { a: u8 }"},
      {Macro::ULE, "", "fn f() {}"},
      {Macro::VarULE, "", "#[repr(C, packed)] struct V { a: u8, b: RawBytesULE<2>, rest: [u8] }"},
      {Macro::VarULE, "", "#[repr(C, packed)] struct V { s: str }"},
      {Macro::MakeULE, "SampleULE",
       "#[quorvec::derive(Debug, Hash)] #[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord)] struct Sample { a: u16, "
       "r#b: i32 }"},
      {Macro::MakeULE, "KindULE", "#[repr(u8)] #[derive(Clone, Copy, PartialEq, Eq)] enum Kind { A = 0, B = 1, C }"},
      {Macro::MakeVarULE, "PersonULE",
       "#[quorvec::derive(Debug, Hash)] #[derive(Clone, PartialEq, Eq, PartialOrd, Ord, Hash)] pub struct Person<'a> { "
       "pub age: u8, pub id: u32, pub name: Cow<'a, str> }"},
      {Macro::MakeVarULE, "RecordULE",
       "#[derive(Clone, PartialEq, Eq)] struct Record<'a> { title: Cow<'a, str>, id: u16, blob: Cow<'a, [u8]>, "
       "words: VarQuorVec<'a, str>, #[quorvec::varule(PersonULE)] owner: Person<'a>, text: &'a str, bytes: &'a [u8] "
       "}"},
      {Macro::MakeVarULE, "SULE", "struct S { a: u8, b: u16 }"},
      {Macro::MakeULE, "", "struct S { a: u8 }"},
      {Macro::MakeULE, "A, B", "struct S { a: u8 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    TokenStream out = expand(c.which, lexed(c.args), lexed(c.src));
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(RunsLexBack(out));
    size_t in_runs = 0, generated = 0;
    for (const TextRun& run : text_runs(out)) in_runs += run.end - run.begin;
    for (const Token& t : out.tokens()) generated += t.span == kCallSite;
    EXPECT_LE(in_runs, generated);
    // Nearly every generated token travels as text (a few sit next to user tokens in joint sequences).
    EXPECT_GE(in_runs * 10, generated * 8) << print(out);
  }
}

}  // namespace
}  // namespace qv
