// Tests of the C entry point qv_expand: token tables in and out, spans kept
// on the user's tokens and the call site on generated ones, compile errors
// with their spans, malformed tables and hostile nesting answered with a
// message or an error instead of a crash. Also the error value's conversion
// into compile_error! tokens and its string escaping.
#include "abi/abi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "abi_table.h"
#include "lib.h"
#include "syntax/error.h"
#include "syntax/lexer.h"
#include "token_match.h"

namespace qv {
namespace {

Table table_of(std::string_view src) {
  LexResult r = lex(src);
  EXPECT_TRUE(r.ok()) << src.substr(0, 200);
  return table_of(r.tokens);
}

// One call of qv_expand, its result copied out and released.
struct Outcome {
  int rc = -1;
  TokenStream out;           // rc == 0: the stream the records stand for
  std::vector<QvToken> raw;  // rc == 0: the records as returned
  std::string message;       // rc == 1
};

Outcome run(uint32_t which, const Table& args, const Table& item) {
  Outcome o;
  QvResult res;
  std::memset(&res, 0xab, sizeof res);  // the core must not read what it is given
  o.rc = qv_expand(which, args.stream(), item.stream(), &res);
  if (o.rc == 0) {
    o.raw.assign(res.tokens, res.tokens + res.len);
    EXPECT_EQ(rebuild_output(o.raw, std::string_view(res.text, res.text_len), args, item, o.out), "");
    EXPECT_EQ(res.message_len, 0u);
  } else {
    o.message.assign(res.message, res.message_len);
  }
  qv_free(&res);
  EXPECT_EQ(res.tokens, nullptr);
  EXPECT_EQ(res.text, nullptr);
  EXPECT_EQ(res.message, nullptr);
  EXPECT_EQ(res.len, 0u);
  return o;
}

Outcome derive_ule(const Table& item) { return run(QV_MACRO_ULE, Table{}, item); }

std::string compile_error(std::string_view message) {
  return "::core::compile_error! { " + escape_string_literal(message) + " }";
}

// --- Valid input -------------------------------------------------------------------------

// The table that comes back is the core's output stream, record for record.
TEST(AbiTest, OutputTableIsTheCoreOutput) {
  const char* src = "#[repr(C, packed)] pub struct Pair { a: u16, pub b: [u8; 2] }";
  LexResult lexed = lex(src);
  Outcome o = derive_ule(table_of(lexed.tokens));
  ASSERT_EQ(o.rc, 0) << o.message;
  TokenStream direct = expand(Macro::ULE, TokenStream(), lexed.tokens);
  EXPECT_TRUE(TokensAre(o.out, print(direct)));
  ASSERT_EQ(o.out.size(), direct.size());
  for (uint32_t i = 0; i < direct.size(); ++i) {
    EXPECT_EQ(o.out[i].span, direct[i].span) << i;
    EXPECT_EQ(o.out[i].kind, direct[i].kind) << i;
    if (direct[i].kind == TokenKind::Punct) {
      EXPECT_EQ(o.out[i].spacing, direct[i].spacing) << i;
    }
  }
  EXPECT_TRUE(TokensAre(o.out, 0, 11, "unsafe impl quorvec::ule::ULE for Pair"));
}

// Generated code comes back as source text; the user's trees that the
// output copies unchanged come back as references to the input (a whole
// group as one record), and a token made with a user's span but new text is
// spelled out. An id that names two input tokens is never referred to.
TEST(AbiTest, RunsComeAsTextAndCopiedTreesAsTheInput) {
  const std::string src = "#[repr(C, packed)] pub struct Pair { a: u16, pub b: [u8; 2] }";
  auto span_of = [&](std::string_view marker) { return static_cast<uint32_t>(src.find(marker) + 1); };
  Outcome o = derive_ule(table_of(src));
  ASSERT_EQ(o.rc, 0) << o.message;
  size_t texts = 0, text_tokens = 0, spelled = 0;
  std::map<uint32_t, size_t> same;
  for (const QvToken& q : o.raw) {
    if (q.kind == QV_KEEP) ++texts;
    if (q.kind == QV_SAME) ++same[q.span];
    EXPECT_FALSE(q.kind == QV_OPEN && q.span == span_of("[u8")) << "the array type is rebuilt";
    // Identifiers made with a field's span (SIZE_0, OFFSET_1) are new tokens, spelled out.
    if (q.kind == QV_IDENT && q.span != kCallSite) ++spelled;
  }
  for (const Token& t : o.out.tokens()) text_tokens += t.span == kCallSite;
  EXPECT_GE(texts, 3u);
  EXPECT_GT(spelled, 4u);
  EXPECT_LT(o.raw.size() * 3, o.out.size()) << "the records should be far fewer than the tokens";
  EXPECT_EQ(same[span_of("Pair")], 2u);  // after `for` and in size_of
  EXPECT_EQ(same[span_of("u16")], 2u);   // in size_of and the field check
  EXPECT_EQ(same[span_of("[u8")], 2u);   // the whole group, twice
  EXPECT_GT(text_tokens, o.out.size() / 2);

  // `u16` given the span of `a`: that id now names two tokens.
  Table shared = table_of(src);
  for (QvToken& q : shared.toks)
    if (q.span == span_of("u16")) q.span = span_of("a:");
  Outcome d = derive_ule(shared);
  ASSERT_EQ(d.rc, 0) << d.message;
  EXPECT_TRUE(TokensAre(d.out, print(o.out)));
  for (const QvToken& q : d.raw) EXPECT_FALSE(q.kind == QV_SAME && q.span == span_of("a:"));
}

// Every token that comes back with a nonzero span is a user token with that
// span: same kind, same text, same delimiter, and for a group the opening
// and closing spans of the user's group. The one exception is the per-field
// constants, which are named after their field and carry its first span.
// All the rest is at the call site.
TEST(AbiTest, SpansRoundTripAndGeneratedTokensAreAtTheCallSite) {
  const char* src = "#[repr(transparent)] struct r#Raw { r#type: [Wrapper<'static, u8>; 0x2] }";
  LexResult lexed = lex(src);
  const TokenStream& in = lexed.tokens;
  std::map<SpanId, uint32_t> by_span;
  for (uint32_t i = 0; i < in.size(); ++i) by_span[in[i].span] = i;
  Outcome o = derive_ule(table_of(in));
  ASSERT_EQ(o.rc, 0) << o.message;
  size_t user_tokens = 0;
  std::map<std::string, size_t> seen;
  for (uint32_t i = 0; i < o.out.size(); ++i) {
    const Token& t = o.out[i];
    if (t.span == kCallSite) continue;
    if (t.kind == TokenKind::Ident && (o.out.text(i) == "SIZE_0" || o.out.text(i) == "OFFSET_0")) continue;
    ++user_tokens;
    auto found = by_span.find(t.span);
    ASSERT_NE(found, by_span.end()) << "token " << i << " has an unknown span " << t.span;
    const Token& u = in[found->second];
    ASSERT_EQ(t.kind, u.kind) << i;
    switch (t.kind) {
      case TokenKind::Ident:
        EXPECT_EQ(t.raw, u.raw) << i;
        [[fallthrough]];
      case TokenKind::Literal:
        EXPECT_EQ(o.out.text(i), in.text(found->second)) << i;
        ++seen[std::string(o.out.text(i))];
        break;
      case TokenKind::Punct:
        EXPECT_EQ(t.a, u.a) << i;
        break;
      case TokenKind::Open:
        EXPECT_EQ(t.delim, u.delim) << i;
        EXPECT_EQ(o.out[t.a].span, in[u.a].span) << "close of group " << i;
        break;
      case TokenKind::Close:
        EXPECT_EQ(t.delim, u.delim) << i;
        break;
    }
  }
  // The name twice (impl and size_of), the field type twice (size_of and
  // the check) with its literal and lifetime, and the per-field constants
  // SIZE_0 and OFFSET_0, which carry the field's first span (`r#type`).
  EXPECT_EQ(seen["Raw"], 2u);
  EXPECT_EQ(seen["Wrapper"], 2u);
  EXPECT_EQ(seen["0x2"], 2u);
  EXPECT_EQ(seen["static"], 2u);
  EXPECT_EQ(seen["type"], 0u);
  size_t field_consts = 0;
  const SpanId field_span = static_cast<SpanId>(std::string_view(src).find("r#type") + 1);
  for (uint32_t i = 0; i < o.out.size(); ++i) {
    if (o.out[i].kind != TokenKind::Ident) continue;
    std::string_view text = o.out.text(i);
    if (text == "SIZE_0" || text == "OFFSET_0") {
      EXPECT_EQ(o.out[i].span, field_span) << i;
      ++field_consts;
    }
  }
  // SIZE_0: declared, added into OFFSET_0, used in the range; OFFSET_0: declared, asserted.
  EXPECT_EQ(field_consts, 5u);
  EXPECT_GT(user_tokens, 20u);
  // Generated identifiers never borrow a user span.
  for (uint32_t i = 0; i < o.out.size(); ++i)
    if (o.out[i].kind == TokenKind::Ident && (o.out.text(i) == "impl" || o.out.text(i) == "quorvec")) {
      EXPECT_EQ(o.out[i].span, kCallSite);
    }
}

// --- Errors through the entry point ----------------------------------------------------------

// A generator error and a parse error both arrive as one compile_error!
// invocation whose every token carries the offending token's span.
TEST(AbiTest, ErrorsComeBackAsCompileErrorsAtTheirSpan) {
  struct Case {
    std::string_view src;
    std::string_view message;
    std::string_view at;
  };
  const Case cases[] = {
      {"#[repr(C)] struct S { a: u8 }",
       "derive(ULE) must be applied to a #[repr(C, packed)] or #[repr(transparent)] type", "#"},
      {"#[repr(C, packed)] struct S<T>(T);", "derive(ULE) must be applied to a struct without any generics", "<"},
      {"struct S { a: u8 u16 }", "expected `,`", "u16"},
      {"fn f() {}", "expected `struct`, `enum` or `union`", "fn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    Outcome o = derive_ule(table_of(c.src));
    ASSERT_EQ(o.rc, 0) << o.message;
    EXPECT_TRUE(TokensAre(o.out, compile_error(c.message)));
    const SpanId at = static_cast<SpanId>(std::string_view(c.src).find(c.at) + 1);
    // The source record (empty: no token is at the call site), then a
    // record for each token.
    ASSERT_EQ(o.raw.size(), 11u);
    EXPECT_EQ(o.raw[0].kind, QV_TEXT);
    EXPECT_EQ(o.raw[0].text_len, 0u);
    const std::vector<QvToken> recs(o.raw.begin() + 1, o.raw.end());
    for (const QvToken& q : recs) EXPECT_EQ(q.span, at);
    // `::` is a joint colon then an alone one, both times.
    EXPECT_EQ(recs[0].flag, QV_JOINT);
    EXPECT_EQ(recs[1].flag, QV_ALONE);
    EXPECT_EQ(recs[3].flag, QV_JOINT);
    EXPECT_EQ(recs[4].flag, QV_ALONE);
    EXPECT_EQ(recs[7].kind, QV_OPEN);
    EXPECT_EQ(recs[7].flag, QV_BRACE);
  }
}

TEST(AbiTest, EmptyItemIsAParseErrorAtTheCallSite) {
  Outcome o = derive_ule(Table{});
  ASSERT_EQ(o.rc, 0) << o.message;
  EXPECT_TRUE(TokensAre(o.out, compile_error("unexpected end of input, expected `struct`, `enum` or `union`")));
  for (const QvToken& q : o.raw) EXPECT_EQ(q.span, kCallSite);
}

// The conversion of an error with distinct start and end spans: the path and
// the `!` carry the start, the brace group and the literal the end; several
// messages follow one another.
TEST(AbiTest, ErrorConversionPutsStartAndEndSpansOnTheirTokens) {
  Error err{{ErrorMessage{11, 22, "first"}, ErrorMessage{33, 44, "say \"hi\"\n"}}};
  TokenStream out = err.to_tokens();
  EXPECT_TRUE(TokensAre(out, "::core::compile_error! { \"first\" } ::core::compile_error! { \"say \\\"hi\\\"\\n\" }"));
  ASSERT_EQ(out.size(), 20u);
  for (uint32_t m = 0; m < 2; ++m) {
    const SpanId start = m ? 33 : 11, end = m ? 44 : 22;
    const uint32_t b = m * 10;
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(out[b + i].span, start) << m << ":" << i;
    EXPECT_TRUE(out.is_ident(b + 2, "core"));
    EXPECT_TRUE(out.is_ident(b + 5, "compile_error"));
    EXPECT_TRUE(out.is_punct(b + 6, '!'));
    EXPECT_TRUE(out.is_open(b + 7, Delimiter::Brace));
    EXPECT_EQ(out[b + 7].span, end);
    EXPECT_EQ(out[b + 8].kind, TokenKind::Literal);
    EXPECT_EQ(out[b + 8].span, end);
    EXPECT_EQ(out[b + 9].kind, TokenKind::Close);
    EXPECT_EQ(out[b + 9].span, end);
  }
  EXPECT_EQ(out.text(18), "\"say \\\"hi\\\"\\n\"");
  // Appending keeps what is already there.
  TokenStream more;
  more.push_ident("x", 5);
  Error::at(7, "m").to_tokens(more);
  EXPECT_TRUE(TokensAre(more, "x ::core::compile_error! { \"m\" }"));
}

TEST(AbiTest, EscapedMessagesAreSingleStringLiterals) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "\"plain\""},
      {"a \"q\" b", "\"a \\\"q\\\" b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"nl\ncr\rtab\t", "\"nl\\ncr\\rtab\\t\""},
      {std::string_view("nul\0x", 5), "\"nul\\0x\""},
      {"\x01\x1f\x7f", "\"\\x01\\x1f\\x7f\""},
      {"#[repr(C, packed)] \xc3\xa9 \xe2\x82\xac", "\"#[repr(C, packed)] \xc3\xa9 \xe2\x82\xac\""},
      {"", "\"\""},
  };
  for (const auto& [text, escaped] : cases) {
    std::string s = escape_string_literal(text);
    EXPECT_EQ(s, escaped);
    LexResult r = lex(s);
    ASSERT_TRUE(r.ok()) << s;
    ASSERT_EQ(r.tokens.size(), 1u) << s;
    EXPECT_EQ(r.tokens[0].kind, TokenKind::Literal);
  }
}

// --- Malformed tables and arguments ------------------------------------------------------------

TEST(AbiTest, MalformedTablesGiveAMessage) {
  auto tok = [](uint8_t kind, uint8_t flag, uint32_t off, uint32_t len) { return QvToken{kind, flag, 0, 1, off, len}; };
  struct Case {
    const char* what;
    std::vector<QvToken> toks;
    std::string text;
  };
  const Case cases[] = {
      {"unclosed group", {tok(QV_IDENT, 0, 0, 6), tok(QV_OPEN, QV_BRACE, 0, 0)}, "struct"},
      {"close without open", {tok(QV_CLOSE, QV_PAREN, 0, 0)}, ""},
      {"mismatched delimiters", {tok(QV_OPEN, QV_PAREN, 0, 0), tok(QV_CLOSE, QV_BRACKET, 0, 0)}, ""},
      {"crossed groups",
       {tok(QV_OPEN, QV_PAREN, 0, 0), tok(QV_OPEN, QV_NONE, 0, 0), tok(QV_CLOSE, QV_PAREN, 0, 0),
        tok(QV_CLOSE, QV_NONE, 0, 0)},
       ""},
      {"bad kind", {tok(6, 0, 0, 1)}, "x"},
      {"bad kind 255", {tok(255, 0, 0, 1)}, "x"},
      {"bad delimiter", {tok(QV_OPEN, 4, 0, 0), tok(QV_CLOSE, 4, 0, 0)}, ""},
      {"ident text past the end", {tok(QV_IDENT, 0, 2, 5)}, "abc"},
      {"ident offset past the end", {tok(QV_IDENT, 0, 9, 1)}, "abc"},
      {"ident length wrapping", {tok(QV_IDENT, 0, 1, 0xffffffffu)}, "abc"},
      {"empty ident", {tok(QV_IDENT, 0, 0, 0)}, "abc"},
      {"empty literal", {tok(QV_LITERAL, 0, 0, 0)}, "abc"},
      {"raw ident past the end", {tok(QV_RAW_IDENT, 0, 0, 4)}, "abc"},
      {"punct of two bytes", {tok(QV_PUNCT, QV_ALONE, 0, 2)}, "::"},
      {"punct of no byte", {tok(QV_PUNCT, QV_ALONE, 0, 0)}, ":"},
      {"punct past the end", {tok(QV_PUNCT, QV_ALONE, 3, 1)}, "abc"},
      {"punct not ascii", {tok(QV_PUNCT, QV_ALONE, 0, 1)}, "\xc3"},
      {"punct nul", {tok(QV_PUNCT, QV_ALONE, 0, 1)}, std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table bad{c.toks, c.text};
    // As the item of a derive, and as the arguments of an attribute macro.
    for (bool as_args : {false, true}) {
      Outcome o = as_args ? run(QV_MACRO_MAKE_ULE, bad, table_of("struct S { a: u8 }")) : derive_ule(bad);
      EXPECT_EQ(o.rc, 1);
      EXPECT_EQ(o.message, "malformed token table");
    }
  }
}

TEST(AbiTest, NullPointersAndUnknownMacros) {
  QvToken one{QV_IDENT, 0, 0, 1, 0, 1};
  QvResult res;
  QvStream no_tokens{nullptr, 1, "x", 1};
  QvStream no_text{&one, 1, nullptr, 1};
  QvStream empty{nullptr, 0, nullptr, 0};
  for (const QvStream& s : {no_tokens, no_text}) {
    ASSERT_EQ(qv_expand(QV_MACRO_ULE, empty, s, &res), 1);
    EXPECT_EQ(std::string(res.message, res.message_len), "malformed token table");
    qv_free(&res);
  }
  // An empty stream may come with null pointers.
  ASSERT_EQ(qv_expand(QV_MACRO_ULE, empty, empty, &res), 0);
  EXPECT_GT(res.len, 0u);
  qv_free(&res);
  for (uint32_t which : {4u, 99u, 0xffffffffu}) {
    ASSERT_EQ(qv_expand(which, empty, empty, &res), 1);
    EXPECT_EQ(std::string(res.message, res.message_len), "unknown macro");
    qv_free(&res);
  }
  EXPECT_EQ(qv_expand(QV_MACRO_ULE, empty, empty, nullptr), 1);
  qv_free(nullptr);
  qv_free(&res);  // already released: a no-op
}

// --- Deep nesting ----------------------------------------------------------------------------

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A struct whose field type is `open` n times, `u8`, then `close` n times.
Table deep_struct(std::string_view open, std::string_view close, size_t n) {
  return table_of("#[repr(C, packed)] struct S { a: " + repeat(open, n) + "u8" + repeat(close, n) + " }");
}

// A table of n nested none-delimited groups around `u8` as the field type.
Table deep_none_groups(size_t n) {
  Table t = table_of("#[repr(C, packed)] struct S { a: u8 }");
  // Replace the `u8` (the last token before the closing brace) with the nest.
  QvToken u8 = t.toks[t.toks.size() - 2];
  QvToken brace = t.toks.back();
  t.toks.resize(t.toks.size() - 2);
  const uint32_t first_span = 1u << 24;
  for (uint32_t i = 0; i < n; ++i) t.toks.push_back(QvToken{QV_OPEN, QV_NONE, 0, first_span + i, 0, 0});
  t.toks.push_back(u8);
  for (uint32_t i = 0; i < n; ++i) t.toks.push_back(QvToken{QV_CLOSE, QV_NONE, 0, first_span + i, 0, 0});
  t.toks.push_back(brace);
  return t;
}

// 10,000 levels of every kind of nesting parse, and the derive emits its impl.
TEST(AbiTest, TenThousandLevelsOfNestingParse) {
  constexpr size_t kLevels = 10000;
  struct Case {
    const char* what;
    Table table;
  };
  const Case cases[] = {
      {"arrays", deep_struct("[", "; 1]", kLevels)},
      {"slices", deep_struct("[", "]", kLevels)},
      {"tuples", deep_struct("(", ",)", kLevels)},
      {"generics", deep_struct("Vec<", ">", kLevels)},
      {"qualified paths", deep_struct("<", " as Tr>::A", kLevels)},
      {"references", deep_struct("&", "", kLevels)},
      {"raw pointers", deep_struct("*const ", "", kLevels)},
      {"fn pointers", deep_struct("fn() -> ", "", kLevels)},
      {"trait objects", deep_struct("Box<dyn Fn() -> ", ">", kLevels)},
      {"none-delimited groups", deep_none_groups(kLevels)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = derive_ule(c.table);
    ASSERT_EQ(o.rc, 0) << o.message;
    ASSERT_GT(o.out.size(), 11u);
    EXPECT_TRUE(TokensAre(o.out, 0, 11, "unsafe impl quorvec::ule::ULE for S"));
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QV_TEST_ASAN 1
#endif

// Deeper than the parser follows: a compile error, not a crash, and the
// error points into the nest.
TEST(AbiTest, HostileNestingIsACompileError) {
#ifdef QV_TEST_ASAN
  // The parse error is thrown from 100,000 frames deep. AddressSanitizer
  // does not clear the shadow of more than 64 MiB of unwound stack and then
  // reports errors in frames that no longer exist.
  GTEST_SKIP() << "AddressSanitizer cannot unwind this much stack";
#endif
  constexpr size_t kLevels = 300000;
  const std::pair<const char*, Table> cases[] = {
      {"arrays", deep_struct("[", "]", kLevels)},
      {"generics", deep_struct("Vec<", ">", kLevels)},
      {"references", deep_struct("&", "", kLevels)},
      {"none-delimited groups", deep_none_groups(kLevels)},
  };
  for (const auto& [what, table] : cases) {
    SCOPED_TRACE(what);
    Outcome o = derive_ule(table);
    ASSERT_EQ(o.rc, 0) << o.message;
    EXPECT_TRUE(TokensAre(o.out, compile_error("nesting is too deep")));
    ASSERT_GT(o.raw.size(), 1u);
    EXPECT_NE(o.raw[1].span, kCallSite);
  }
}

// Deep groups where nothing recurses (an attribute's arguments, a
// discriminant expression) are skipped whole.
TEST(AbiTest, DeepGroupsThatAreSkippedWhole) {
  constexpr size_t kLevels = 200000;
  Outcome attr = derive_ule(
      table_of("#[doc" + repeat("(", kLevels) + repeat(")", kLevels) + "] #[repr(transparent)] struct S(u8);"));
  ASSERT_EQ(attr.rc, 0) << attr.message;
  EXPECT_TRUE(TokensAre(attr.out, 0, 11, "unsafe impl quorvec::ule::ULE for S"));
  Outcome expr =
      derive_ule(table_of("#[repr(u8)] enum E { A = " + repeat("(", kLevels) + "1" + repeat(")", kLevels) + " }"));
  ASSERT_EQ(expr.rc, 0) << expr.message;
  EXPECT_TRUE(TokensAre(
      expr.out, compile_error("derive(ULE) must be applied to a #[repr(C, packed)] or #[repr(transparent)] type")));
}

}  // namespace
}  // namespace qv
