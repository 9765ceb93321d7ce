// Tests of the struct layout model: repr words, identifier-list attributes,
// field records and their generated names, the per-field offset chain and
// the companion-struct fragments.
#include "utils/layout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "syntax/item.h"
#include "syntax/lexer.h"
#include "syntax/quote.h"
#include "test_support.h"
#include "token_match.h"

namespace qv {
namespace {

// --- ReprInfo ------------------------------------------------------------------------

TEST(ReprInfoTest, ReadsOnlyPlainIdentifierListsOfReprAttributes) {
  // A row pairs attribute text with the flags expected from it. Flags add up over several `repr`
  // attributes, so `#[repr(C)] #[repr(packed)]` expects the same as `#[repr(C, packed)]`, and so
  // do the reversed order and the lowercase `c`.
  struct Case {
    std::string_view attrs;
    // The last column is expected true when a row has both `C` and `packed`, or has `transparent`.
    // `#[repr(C)]` and `#[repr(packed)]` on their own expect false. The rows are positional, so
    // the order of these members has to match their columns.
    bool c, transparent, u8, packed, cpacked_or_transparent;
  };
  // One entry that is not a plain identifier discards its own list but leaves the other attributes
  // alone. `#[repr(C, align(8))]` therefore loses even `C`, whereas `#[repr(C, packed)]
  // #[repr(align(2))]` keeps both words of the first attribute. A trailing comma, as in `(C,)`,
  // does not spoil a list.
  const Case cases[] = {
      {"#[repr(C, packed)]", true, false, false, true, true},
      {"#[repr(packed, C)]", true, false, false, true, true},
      {"#[repr(C)] #[repr(packed)]", true, false, false, true, true},
      {"#[repr(c, packed)]", true, false, false, true, true},
      {"#[repr(C)]", true, false, false, false, false},
      {"#[repr(packed)]", false, false, false, true, false},
      {"#[repr(transparent)]", false, true, false, false, true},
      {"#[repr(u8)]", false, false, true, false, false},
      {"#[repr(C, u8)]", true, false, true, false, false},
      {"#[doc = \"x\"] #[repr(C,)] #[derive(Clone)] #[repr(transparent)]", true, true, false, false, true},
      {"#[repr(C, packed)] #[repr(align(2))]", true, false, false, true, true},
      // Lists that are not plain identifiers contribute nothing at all.
      {"#[repr(packed(1))]", false, false, false, false, false},
      {"#[repr(C, packed(2))]", false, false, false, false, false},
      {"#[repr(C, align(8))]", false, false, false, false, false},
      {"#[repr(C, crate)]", false, false, false, false, false},
      {"#[repr(C, \"packed\")]", false, false, false, false, false},
      {"#[repr(C packed)]", false, false, false, false, false},
      {"#[repr]", false, false, false, false, false},
      {"#[repr = \"C\"]", false, false, false, false, false},
      {"#[repr()]", false, false, false, false, false},
      // Other words are ignored; other paths are not `repr`.
      {"#[repr(u16, Rust, C16)]", false, false, false, false, false},
      {"#[std::repr(C, packed)]", false, false, false, false, false},
      {"#[repr::x(C, packed)]", false, false, false, false, false},
      {"#[::repr(C, packed)]", false, false, false, false, false},
      {"#[derive(C, packed)]", false, false, false, false, false},
      {"", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // The attributes need an item to belong to, so a unit struct is appended. The empty row then
    // tests a struct with no attributes at all.
    std::string src = std::string(c.attrs) + " struct S;";
    SCOPED_TRACE(src);
    auto p = parse(src);
    ReprInfo r = ReprInfo::compute(p->ts, p->item.attrs);
    EXPECT_EQ(r.c, c.c);
    EXPECT_EQ(r.transparent, c.transparent);
    EXPECT_EQ(r.u8, c.u8);
    EXPECT_EQ(r.packed, c.packed);
    EXPECT_EQ(r.cpacked_or_transparent(), c.cpacked_or_transparent);
  }
}

// --- IdentListAttribute ---------------------------------------------------------------

TEST(IdentListAttributeTest, ParsesIdentifiersInAnyDelimiter) {
  // An empty `message` marks a row that must parse; otherwise `message` and `at` describe the
  // single expected error and `idents` stays empty.
  struct Case {
    std::string_view attr;
    std::vector<std::string_view> idents;  // on success
    std::string_view message;              // empty on success
    // Source text that begins at the token the error must point to. It has to single out that
    // token: `(8` names the inner parenthesis, while a bare `(` would also match the one after
    // `x`.
    std::string_view at;
  };
  // Brackets and braces are accepted even though the message speaks of parentheses; that message
  // is for an attribute with no list, `#[x]` or `#[x = 1]`, and points at its `#`. After an
  // identifier a comma must follow, so `align(8)` fails at the inner `(` and not at `align`. A raw
  // identifier is compared without its prefix, so `r#a` reads as `a`.
  const Case cases[] = {
      {"#[x(a, b)]", {"a", "b"}, "", ""},
      {"#[x(a,)]", {"a"}, "", ""},
      {"#[x()]", {}, "", ""},
      {"#[x[a, b]]", {"a", "b"}, "", ""},
      {"#[x{a}]", {"a"}, "", ""},
      {"#[x(r#a)]", {"a"}, "", ""},
      {"#[x]", {}, "expected attribute arguments in parentheses", "#"},
      {"#[x = 1]", {}, "expected attribute arguments in parentheses", "#"},
      {"#[x(a b)]", {}, "expected `,`", "b"},
      {"#[x(a::b)]", {}, "expected `,`", "::"},
      {"#[x(align(8))]", {}, "expected `,`", "(8"},
      {"#[x(1)]", {}, "expected identifier", "1"},
      {"#[x(a, self)]", {}, "expected identifier, found keyword `self`", "self"},
  };
  for (const Case& c : cases) {
    std::string src = std::string(c.attr) + " struct S;";
    SCOPED_TRACE(src);
    auto p = parse(src);
    IdentListAttribute list;
    Error err;
    bool ok = IdentListAttribute::parse(p->ts, p->item.attrs[0], list, err);
    // The rest of the loop body branches on `ok`, so a wrong outcome has to end the test here
    // instead of checking an error that was not reported.
    ASSERT_EQ(ok, c.message.empty());
    if (ok) {
      // The sizes must agree before the loop indexes both lists with the same `i`.
      ASSERT_EQ(list.idents.size(), c.idents.size());
      for (size_t i = 0; i < c.idents.size(); ++i) EXPECT_EQ(p->ts.text(list.idents[i]), c.idents[i]);
    } else {
      ASSERT_EQ(err.messages.size(), 1u);
      EXPECT_EQ(err.messages[0].text, c.message);
      EXPECT_EQ(err.messages[0].start, span_at(src, c.at));
    }
  }
}

// --- FieldInfo and generated names -------------------------------------------------------

TEST(FieldInfoTest, NamedFields) {
  // The first field has an attribute and a visibility so that the test can tell a field's name
  // from its first token.
  const char* src = "struct S { #[x] pub a: u8, name: [u16; 2] }";
  auto p = parse(src);
  std::vector<FieldInfo> list = FieldInfo::make_list(p->ts, p->item.fields.fields);
  ASSERT_EQ(list.size(), 2u);
  const FieldInfo& name = list[1];
  EXPECT_EQ(name.index, 1u);
  // The record refers to the parsed field by address and does not hold a copy, so the parse result
  // `p` has to outlive the list.
  EXPECT_EQ(name.field, &p->item.fields.fields[1]);
  EXPECT_EQ(name.ts, &p->ts);
  EXPECT_TRUE(TokensAre(name.accessor, "name"));
  EXPECT_EQ(name.accessor[0].span, span_at(src, "name"));
  TokenStream getter = name.getter();
  EXPECT_TRUE(TokensAre(getter, "name"));
  EXPECT_EQ(getter[0].span, span_at(src, "name"));
  // The setter is the name plus a colon, ready for a value to follow in a struct literal. The name
  // token keeps its source span here just as in the getter and the accessor.
  TokenStream setter = name.setter();
  EXPECT_TRUE(TokensAre(setter, "name :"));
  EXPECT_EQ(setter[0].span, span_at(src, "name"));
  EXPECT_EQ(name.getter_doc_name(), "the unsized `name` field");
  EXPECT_TRUE(TokensAre(name.type(), "[u16; 2]"));
  EXPECT_EQ(list[0].index, 0u);
  EXPECT_TRUE(TokensAre(list[0].accessor, "a"));
  EXPECT_TRUE(TokensAre(list[0].setter(), "a :"));
}

TEST(FieldInfoTest, TupleFields) {
  const char* src = "struct T(u8, pub u16, [u8; 3]);";
  auto p = parse(src);
  std::vector<FieldInfo> list = FieldInfo::make_list(p->ts, p->item.fields.fields);
  ASSERT_EQ(list.size(), 3u);
  const FieldInfo& second = list[1];
  EXPECT_EQ(second.index, 1u);
  // A tuple field is accessed by an unsuffixed number, `1` and not `1usize`. The number does not
  // occur in the source, so it has the call-site span.
  ASSERT_EQ(second.accessor.size(), 1u);
  EXPECT_EQ(second.accessor[0].kind, TokenKind::Literal);
  EXPECT_EQ(second.accessor.text(0), "1");
  EXPECT_EQ(second.accessor[0].span, kCallSite);
  TokenStream getter = second.getter();
  EXPECT_TRUE(TokensAre(getter, "field_1"));
  // The generated name `field_1` takes the span of the field's first token, and a visibility
  // counts as part of the field, so this is `pub` and not `u16`.
  EXPECT_EQ(getter[0].span, span_at(src, "pub"));
  // Tuple struct values are written by position, so there is no name to put before a value and the
  // setter is empty.
  EXPECT_TRUE(second.setter().empty());
  EXPECT_EQ(second.getter_doc_name(), "tuple struct field #1");
  EXPECT_TRUE(TokensAre(list[2].getter(), "field_2"));
  EXPECT_EQ(list[2].getter()[0].span, span_at(src, "[u8"));
}

// A record built on its own keeps the position it was given; a list over the
// first k fields counts from 0.
TEST(FieldInfoTest, NewForFieldKeepsTheGivenPositionAndListsCanBePrefixes) {
  auto p = parse("struct T(u8, u16, u32);");
  // The third field is given position 7 on purpose: the accessor, getter and doc name must follow
  // the given number, while the type still comes from the field itself, `u32`.
  FieldInfo f = FieldInfo::new_for_field(p->ts, p->item.fields.fields[2], 7);
  EXPECT_EQ(f.index, 7u);
  EXPECT_TRUE(TokensAre(f.accessor, "7"));
  EXPECT_TRUE(TokensAre(f.getter(), "field_7"));
  EXPECT_EQ(f.getter_doc_name(), "tuple struct field #7");
  EXPECT_TRUE(TokensAre(f.type(), "u32"));
  // This overload takes a pointer and a count, so the third field is left out. A count of 0 gives
  // an empty list.
  std::vector<FieldInfo> prefix = FieldInfo::make_list(p->ts, p->item.fields.fields.data(), 2);
  ASSERT_EQ(prefix.size(), 2u);
  EXPECT_TRUE(TokensAre(prefix[1].type(), "u16"));
  EXPECT_EQ(prefix[1].index, 1u);
  EXPECT_TRUE(FieldInfo::make_list(p->ts, p->item.fields.fields.data(), 0).empty());
}

TEST(LayoutTest, SuffixedIdent) {
  // The last row uses 18446744073709551615, the largest 64-bit unsigned value, to check that the
  // number is written in full and is not narrowed or printed as negative.
  const std::tuple<std::string_view, size_t, SpanId, std::string_view> cases[] = {
      {"OFFSET", 0, 3, "OFFSET_0"},
      {"SIZE", 12, 0, "SIZE_12"},
      {"field", 1, 9, "field_1"},
      {"x", 18446744073709551615u, 1, "x_18446744073709551615"},
  };
  for (const auto& [stem, n, span, text] : cases) {
    TokenStream id = suffixed_ident(stem, n, span);
    ASSERT_EQ(id.size(), 1u);
    EXPECT_EQ(id[0].kind, TokenKind::Ident);
    EXPECT_FALSE(id[0].raw);
    EXPECT_EQ(id.text(0), text);
    EXPECT_EQ(id[0].span, span);
  }
}

// --- The offset chain ------------------------------------------------------------------------

// What the handler below saw, call by call.
struct Recorder {
  // Entry k of each vector comes from the k-th call, so the three can be compared side by side.
  std::vector<size_t> indices;
  std::vector<std::string> prevs, sizes;
};

// A handler that writes `pf(accessor, prev, size)` and records its calls in `r`.
auto record(Recorder& r) {
  // The handler holds `r` by reference, so the recorder must outlive it.
  return [&r](const FieldInfo& f, const TokenStream& prev, const TokenStream& size, TokenStream& out) {
    r.indices.push_back(f.index);
    // The name is copied into a string, so the record does not depend on the life of the stream.
    // Taking token 0 is enough because the chain passes single identifiers here.
    r.prevs.emplace_back(prev.text(0));
    r.sizes.emplace_back(size.text(0));
    // The template is static, so it is built on the first call and reused by later ones.
    static const Template t("pf(#a, #prev, #size)");
    t.expand(out, {{"a", f.accessor}, {"prev", prev}, {"size", size}});
  };
}

TEST(LayoutTest, OffsetChainOfTwoFields) {
  const char* src = "struct S { a: u16, #[x] pub b: u8 }";
  auto p = parse(src);
  std::vector<FieldInfo> list = FieldInfo::make_list(p->ts, p->item.fields.fields);
  Recorder r;
  // OFFSET_i is the end of field i and the name passed as `prev` is its start. With `u16` and `u8`
  // the constants come to SIZE_0 = 2, OFFSET_0 = 0 + 2 = 2, SIZE_1 = 1 and OFFSET_1 = 2 + 1 = 3,
  // so `end` names the total size.
  auto [code, end] = generate_per_field_offsets(list, false, record(r));
  // The lone semicolons are part of the expected output: a field's piece starts with one and
  // another follows the handler's tokens, which is why two meet between fields.
  EXPECT_TRUE(TokensAre(code,
                        "const QUOR: usize = 0; ;"
                        "const SIZE_0: usize = ::core::mem::size_of::<u16>(); const OFFSET_0: usize = QUOR + SIZE_0;"
                        "pf(a, QUOR, SIZE_0) ; ;"
                        "const SIZE_1: usize = ::core::mem::size_of::<u8>(); const OFFSET_1: usize = OFFSET_0 + SIZE_1;"
                        "pf(b, OFFSET_0, SIZE_1) ;"));
  EXPECT_TRUE(TokensAre(end, "OFFSET_1"));
  EXPECT_EQ(r.indices, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(r.prevs, (std::vector<std::string>{"QUOR", "OFFSET_0"}));
  EXPECT_EQ(r.sizes, (std::vector<std::string>{"SIZE_0", "SIZE_1"}));

  // SIZE_i and OFFSET_i carry the span of field i's first token, the types
  // their own spans and the accessors the names' spans; everything else,
  // QUOR included, is at the call site.
  const SpanId a = span_at(src, "a:"), b = span_at(src, "#"), u16 = span_at(src, "u16"), u8 = span_at(src, "u8 }"),
               bname = span_at(src, "b:");
  // Every token is checked, punctuation included. Tokens that are not identifiers get an empty
  // text, match none of the names and so must be at the call site.
  for (uint32_t i = 0; i < code.size(); ++i) {
    std::string_view text = code[i].kind == TokenKind::Ident ? code.text(i) : "";
    SpanId expected = kCallSite;
    if (text == "SIZE_0" || text == "OFFSET_0") expected = a;
    if (text == "SIZE_1" || text == "OFFSET_1") expected = b;
    if (text == "u16") expected = u16;
    if (text == "u8") expected = u8;
    // Field `a` has no attribute or visibility, so its name is also its first token; for `b` the
    // first token is the `#` of its attribute, and the two spans differ.
    if (text == "a") expected = a;
    if (text == "b") expected = bname;
    EXPECT_EQ(code[i].span, expected) << "token " << i << " " << text;
  }
  EXPECT_EQ(end[0].span, b);
}

TEST(LayoutTest, OffsetChainOverUnalignedForms) {
  auto p = parse("struct S(char, [u8; 2]);");
  std::vector<FieldInfo> list = FieldInfo::make_list(p->ts, p->item.fields.fields);
  Recorder r;
  // Passing true measures `<T as quorvec::ule::AsULE>::ULE` in place of `T`. The names and the way
  // the constants are chained stay the same.
  auto [code, end] = generate_per_field_offsets(list, true, record(r));
  EXPECT_TRUE(TokensAre(code,
                        "const QUOR: usize = 0; ;"
                        "const SIZE_0: usize = ::core::mem::size_of::<<char as quorvec::ule::AsULE>::ULE>();"
                        "const OFFSET_0: usize = QUOR + SIZE_0; pf(0, QUOR, SIZE_0) ; ;"
                        "const SIZE_1: usize = ::core::mem::size_of::<<[u8; 2] as quorvec::ule::AsULE>::ULE>();"
                        "const OFFSET_1: usize = OFFSET_0 + SIZE_1; pf(1, OFFSET_0, SIZE_1) ;"));
  EXPECT_TRUE(TokensAre(end, "OFFSET_1"));
}

// The constants are numbered by position in the slice, whatever the records'
// own indices are; the handler still sees those indices.
TEST(LayoutTest, OffsetChainNumbersBySlicePosition) {
  auto p = parse("struct S { a: u8, b: u16, c: u32 }");
  const auto& f = p->item.fields.fields;
  std::vector<FieldInfo> list;
  list.push_back(FieldInfo::new_for_field(p->ts, f[0], 0));
  // Field `b` is left out, so the record with index 2 sits at position 1 and must get SIZE_1 and
  // OFFSET_1. Numbering by index would leave a gap, and OFFSET_2 would have no OFFSET_1 to build
  // on.
  list.push_back(FieldInfo::new_for_field(p->ts, f[2], 2));
  Recorder r;
  auto [code, end] = generate_per_field_offsets(list, false, record(r));
  EXPECT_TRUE(
      TokensAre(code,
                "const QUOR: usize = 0; ;"
                "const SIZE_0: usize = ::core::mem::size_of::<u8>(); const OFFSET_0: usize = QUOR + SIZE_0;"
                "pf(a, QUOR, SIZE_0) ; ;"
                "const SIZE_1: usize = ::core::mem::size_of::<u32>(); const OFFSET_1: usize = OFFSET_0 + SIZE_1;"
                "pf(c, OFFSET_0, SIZE_1) ;"));
  EXPECT_EQ(r.indices, (std::vector<size_t>{0, 2}));
}

TEST(LayoutTest, OffsetChainOfNoFields) {
  Recorder r;
  // With no fields the end is the starting constant, 0, so the returned name is defined even for
  // an empty list. The handler is not called.
  auto [code, end] = generate_per_field_offsets({}, false, record(r));
  EXPECT_TRUE(TokensAre(code, "const QUOR: usize = 0;"));
  EXPECT_TRUE(TokensAre(end, "QUOR"));
  EXPECT_EQ(end[0].span, kCallSite);
  EXPECT_TRUE(r.indices.empty());
}

// --- Companion-struct fragments ------------------------------------------------------------------

TEST(LayoutTest, WrapFieldInits) {
  std::vector<TokenStream> entries;
  entries.push_back(ident_stream("a"));
  TokenStream two;
  two.push_ident("b", 5);
  two.push_punct(':', Spacing::Alone, 0);
  two.push_ident("u8", 6);
  entries.push_back(two);
  auto named = parse("struct S { x: u8, y: u8 }");
  // The struct's fields decide the delimiter, braces for named and parentheses for tuple; the
  // entries are joined by commas as they are.
  TokenStream braces = wrap_field_inits(entries, named->item.fields);
  EXPECT_TRUE(TokensAre(braces, "{ a, b: u8 }"));
  // Token 3 is `b`, after `{`, `a` and the comma. It must keep the span 5 it was pushed with.
  EXPECT_EQ(braces[3].span, 5u);
  auto tuple = parse("struct S(u8, u8);");
  EXPECT_TRUE(TokensAre(wrap_field_inits(entries, tuple->item.fields), "(a, b: u8)"));
  // One entry is wrapped although the struct has two fields, so the two counts need not match.
  EXPECT_TRUE(TokensAre(wrap_field_inits({entries[0]}, tuple->item.fields), "(a)"));
}

TEST(LayoutTest, WrapFieldInitsOfAFieldlessStructIsAnInternalError) {
  // Empty braces and empty parentheses count as having no fields, just like the unit form.
  for (const char* src : {"struct S;", "struct S {}", "struct S();"}) {
    SCOPED_TRACE(src);
    auto p = parse(src);
    try {
      wrap_field_inits({}, p->item.fields);
      // Reached when nothing was thrown. FAIL returns from the test, so the remaining sources are
      // then not tried.
      FAIL() << "no exception";
    } catch (const InternalError& e) {
      EXPECT_EQ(e.message,
                "internal error: entered unreachable code: #[make_(var)ule] should have already checked that there "
                "are fields");
    }
  }
}

TEST(LayoutTest, ReprForAndSemiForCountAllFields) {
  struct Case {
    std::string_view src;
    std::string_view repr, semi;
  };
  // Exactly one field gives `transparent`; none or several give `C, packed`. The semicolon depends
  // on the form and not on the count: tuple structs get one, while named and unit structs get
  // nothing.
  const Case cases[] = {
      {"struct S { a: u8 }", "transparent", ""},
      {"struct S(u8);", "transparent", ";"},
      {"struct S { a: u8, b: u8 }", "C, packed", ""},
      {"struct S(u8, u16, u32);", "C, packed", ";"},
      {"struct S;", "C, packed", ""},
      {"struct S {}", "C, packed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    auto p = parse(c.src);
    EXPECT_TRUE(TokensAre(repr_for(p->item.fields), c.repr));
    EXPECT_TRUE(TokensAre(semi_for(p->item.fields), c.semi));
  }
}

}  // namespace
}  // namespace qv
