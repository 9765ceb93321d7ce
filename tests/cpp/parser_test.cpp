// Tests of the item parser: what it records for every part of the grammar,
// where types and expressions end, round trips through print_item, and the
// message and token of every parse error.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib.h"
#include "syntax/item.h"
#include "syntax/lexer.h"
#include "syntax/printer.h"
#include "test_support.h"
#include "token_match.h"

namespace qv {
namespace {

// Lexes `src` and turns every `$( ... )` into a none-delimited group holding
// the parenthesised tokens, the way a macro_rules fragment reaches a macro.
// The group keeps the spans of the parentheses.
TokenStream with_none_groups(std::string_view src) {
  // Tokens are copied one by one into a second stream because a group's delimiter is fixed when it
  // is opened. For example, `&$(u8)` comes out as `&`, an opening none delimiter, `u8` and a
  // closing none delimiter: the `$` is dropped and nothing else changes.
  TokenStream in = lexed(src), out;
  // Indices in `out`, not in `in`, of the groups still open, innermost last. The two streams
  // number their tokens differently once a `$` has been dropped, so an index taken from `in` would
  // close the wrong group.
  std::vector<uint32_t> open;
  for (uint32_t i = 0; i < in.size(); ++i) {
    const Token& t = in[i];
    switch (t.kind) {
      case TokenKind::Ident:
        // The raw flag is passed on separately because the text of an identifier leaves out its
        // `r#`. Without it `r#type` would reach the parser as the keyword `type`.
        out.push_ident(in.text(i), t.span, t.raw);
        break;
      case TokenKind::Literal:
        out.push_literal(in.text(i), t.span);
        break;
      case TokenKind::Punct:
        // The bound is tested before the lookahead, so a `$` that ends the stream is not followed
        // by a read past it. A `$` with no parenthesis after it takes the other branch and stays
        // an ordinary punctuation token.
        if (t.a == '$' && i + 1 < in.size() && in.is_open(i + 1, Delimiter::Paren)) {
          // Step onto the parenthesis, so that its span can be used and the loop does not visit it
          // again as an ordinary group. A second open here would leave the stack one entry too
          // deep.
          ++i;
          open.push_back(out.open(Delimiter::None, in[i].span));
        } else {
          // The spacing has to survive the copy, since pairs such as `::`, `->` and `&&` are
          // separate punctuation tokens joined by it.
          out.push_punct(static_cast<char>(t.a), t.spacing, t.span);
        }
        break;
      case TokenKind::Open:
        open.push_back(out.open(t.delim, t.span));
        break;
      case TokenKind::Close:
        // The closing token of `$( ... )` looks like any other closing parenthesis. Which
        // delimiter it ends follows from the group on top of the stack, so nested forms such as
        // `$($(u8))` close from the inside out.
        out.close(open.back(), t.span);
        open.pop_back();
        break;
    }
  }
  return out;
}

// Lexes and parses `src` without expecting either outcome: the parse
// errors are what many of these tests check.
std::unique_ptr<Parsed> try_parse(std::string_view src) { return parse_stream(lexed(src)); }

// The result points into `p.ts`, so it may be used only while the Parsed object lives. Like the
// ranges in the parsed item, `begin` is the first token and `end` is one past the last.
TokenRange tokens(const Parsed& p, uint32_t begin, uint32_t end) { return TokenRange{&p.ts, begin, end}; }
TokenRange type_of(const Parsed& p, const Field& f) { return tokens(p, f.ty.begin, f.ty.end); }
// An absent visibility gives an empty range, which the tests compare with empty text. That lets
// one comparison serve items and fields with and without `pub`.
TokenRange vis_of(const Parsed& p, const Visibility& v) { return tokens(p, v.begin, v.end); }

// --- Visibility ---------------------------------------------------------------

struct FieldCase {
  // Empty for a field without a visibility. The text includes the restriction, so `pub(crate)` is
  // expected as four tokens and not as `pub` alone.
  std::string_view vis;
  std::string_view name;  // empty for a tuple field
  std::string_view type;
};

// One struct and the fields it must yield, in source order.
struct FieldsCase {
  std::string_view src;
  std::vector<FieldCase> fields;
};

// The hard case is a tuple field, where a parenthesis after `pub` may open a restriction or a
// type. In `pub (u8, u8)` the visibility is one token and the type is the tuple, while in
// `pub(crate) (u8, u8)` the first group belongs to the visibility and the second is the type.
TEST(ParserTest, VisibilityFormsOfNamedAndTupleFields) {
  const FieldsCase cases[] = {
      {"struct S { pub(crate) a: u8, pub(super) b: u8, pub(in a::b) c: u8, pub(self) d: u8, pub e: u8, f: u8 }",
       {{"pub(crate)", "a", "u8"},
        {"pub(super)", "b", "u8"},
        {"pub(in a::b)", "c", "u8"},
        {"pub(self)", "d", "u8"},
        {"pub", "e", "u8"},
        {"", "f", "u8"}}},
      // After `pub`, parentheses that are not a restriction are the field's type.
      {"struct S(pub(crate) u8, pub (u8, u8));", {{"pub(crate)", "", "u8"}, {"pub", "", "(u8, u8)"}}},
      {"struct S(pub(in crate::m) u16, pub ((u8)), pub (crate::T), (u8), pub(crate) (u8, u8));",
       {{"pub(in crate::m)", "", "u16"},
        {"pub", "", "((u8))"},
        {"pub", "", "(crate::T)"},
        {"", "", "(u8)"},
        {"pub(crate)", "", "(u8, u8)"}}},
      {"struct S(pub(self) u8, pub(super) u8,);", {{"pub(self)", "", "u8"}, {"pub(super)", "", "u8"}}},
  };
  for (const FieldsCase& c : cases) {
    SCOPED_TRACE(c.src);
    auto p = try_parse(c.src);
    ASSERT_TRUE(p->ok) << error_text(*p);
    // This must stop the test on a mismatch, because the loop below indexes the parsed fields by
    // the expected count.
    ASSERT_EQ(p->item.fields.fields.size(), c.fields.size());
    for (size_t i = 0; i < c.fields.size(); ++i) {
      const Field& f = p->item.fields.fields[i];
      EXPECT_TRUE(TokensAre(vis_of(*p, f.vis), c.fields[i].vis)) << "field " << i;
      if (c.fields[i].name.empty()) {
        EXPECT_EQ(f.name, kNone) << "field " << i;
      } else {
        // kNone is not a token index, so the name must be known to exist before its text is looked
        // up.
        ASSERT_NE(f.name, kNone) << "field " << i;
        EXPECT_EQ(p->ts.text(f.name), c.fields[i].name);
      }
      EXPECT_TRUE(TokensAre(type_of(*p, f), c.fields[i].type)) << "field " << i;
    }
  }
}

// The same range check on the item itself, before each of the three item keywords. `struct S;` has
// to give an empty range rather than one that swallows the keyword.
TEST(ParserTest, ItemVisibility) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"pub(crate) struct S;", "pub(crate)"},     {"pub(in crate::a) enum E {}", "pub(in crate::a)"},
      {"pub union U { a: u8 }", "pub"},           {"struct S;", ""},
      {"pub(super) struct S(u8);", "pub(super)"},
  };
  for (const auto& [src, vis] : cases) {
    SCOPED_TRACE(src);
    auto p = try_parse(src);
    ASSERT_TRUE(p->ok) << error_text(*p);
    EXPECT_TRUE(TokensAre(vis_of(*p, p->item.vis), vis));
  }
}

// --- Types --------------------------------------------------------------------

struct TypeCase {
  std::string_view type;
  // The kind of the outermost type alone. `Box<dyn Fn(u8) -> u8>` is a Path although its argument
  // is a trait object, and arrays, tuples, pointers, function types and macro calls share Other.
  TypeKind kind;
};

// Most entries hold a token that could be mistaken for the end of the type: a comma inside
// `<...>`, the two closing brackets of `Vec<Vec<u8>>`, the `>` of `->`, or a `+` between bounds.
// `[T]` and `[u8; N]` start alike but are a Slice and Other, so the kind is settled only after the
// element type.
const TypeCase kTypes[] = {
    {"u8", TypeKind::Path},
    {"::std::vec::Vec<u8>", TypeKind::Path},
    {"Vec<Vec<u8>>", TypeKind::Path},
    {"HashMap<u8, Vec<(u8, u16)>>", TypeKind::Path},
    {"Box<dyn Fn(u8) -> u8>", TypeKind::Path},
    {"Box<dyn Fn(u8) -> u8 + Send + 'static>", TypeKind::Path},
    {"Box<dyn FnMut() -> Box<dyn Fn()>>", TypeKind::Path},
    {"<T as Tr>::A", TypeKind::Path},
    {"<T>::A", TypeKind::Path},
    {"<Vec<u8> as IntoIterator>::Item", TypeKind::Path},
    {"<T as Tr<u8, u16>>::A", TypeKind::Path},
    {"T::Assoc", TypeKind::Path},
    {"Self", TypeKind::Path},
    {"crate::m::T", TypeKind::Path},
    {"super::T", TypeKind::Path},
    {"Option<&'static str>", TypeKind::Path},
    {"Pin<&'a mut Self>", TypeKind::Path},
    {"Foo<'a, 3, -1, { N + 1 }, N, true, false, 'x', \"s\">", TypeKind::Path},
    {"Iter<Item = u8>", TypeKind::Path},
    {"Iter<Item: Copy + Send>", TypeKind::Path},
    {"r#type::r#Foo", TypeKind::Path},
    {"[u8; N]", TypeKind::Other},
    {"[u8; 4]", TypeKind::Other},
    {"[[u8; 2]; 3]", TypeKind::Other},
    {"[u8; f::<u8, u16>()]", TypeKind::Other},
    {"[u8; <Foo<u8, u8>>::N]", TypeKind::Other},
    {"[u8; <T as Tr<u8, u8>>::N * 2]", TypeKind::Other},
    {"[u8; 1 << 2]", TypeKind::Other},
    {"[T]", TypeKind::Slice},
    {"[Vec<u8>]", TypeKind::Slice},
    {"&'a mut [T]", TypeKind::Reference},
    {"&u8", TypeKind::Reference},
    {"&&u8", TypeKind::Reference},
    {"&'a dyn Tr", TypeKind::Reference},
    {"&mut dyn Fn(u8) -> u8", TypeKind::Reference},
    {"*const u8", TypeKind::Other},
    {"*mut *const u8", TypeKind::Other},
    {"fn(&u8) -> u8", TypeKind::Other},
    {"fn()", TypeKind::Other},
    {"fn(u8, u16,) -> Vec<u8>", TypeKind::Other},
    {"unsafe extern \"C\" fn(x: u8, _: u16, ...) -> u8", TypeKind::Other},
    {"for<'a> fn(&'a u8) -> &'a u8", TypeKind::Other},
    {"impl A + B", TypeKind::Other},
    {"impl Iterator<Item = u8> + Send + 'static", TypeKind::Other},
    {"impl ?Sized + use<'a, T>", TypeKind::Other},
    {"dyn for<'a> Fn(&'a u8) -> &'a u8 + Send", TypeKind::Other},
    {"dyn (Tr) + 'a", TypeKind::Other},
    {"(u8, u16)", TypeKind::Other},
    {"(u8,)", TypeKind::Other},
    {"()", TypeKind::Other},
    {"!", TypeKind::Other},
    {"_", TypeKind::Other},
    {"m!(u8, u16)", TypeKind::Other},
    {"a::m![u8]", TypeKind::Other},
};

// Each type must end exactly where it ends in the source: the field after it
// still parses, in both struct forms.
TEST(ParserTest, TypesEndInTheRightPlace) {
  for (const TypeCase& c : kTypes) {
    // The two forms put different tokens around the type. In the named form it follows a colon,
    // and in the tuple form it comes first in the parentheses, where the parser must also rule out
    // a visibility.
    for (bool named : {true, false}) {
      std::string src =
          named ? "struct S { a: " + std::string(c.type) + ", b: u16 }" : "struct S(" + std::string(c.type) + ", u16);";
      SCOPED_TRACE(src);
      auto p = try_parse(src);
      ASSERT_TRUE(p->ok) << error_text(*p);
      // A type that stopped early or ran on would change this count or fail the parse. If the
      // comma in `HashMap<u8, Vec<(u8, u16)>>` ended the field, for instance, `Vec` would be read
      // as the start of the next one.
      ASSERT_EQ(p->item.fields.fields.size(), 2u);
      const Field& a = p->item.fields.fields[0];
      EXPECT_TRUE(TokensAre(type_of(*p, a), c.type));
      EXPECT_EQ(a.ty.kind, c.kind);
      EXPECT_TRUE(TokensAre(type_of(*p, p->item.fields.fields[1]), "u16"));
      EXPECT_EQ(p->item.fields.fields[1].ty.kind, TypeKind::Path);
    }
  }
}

// A macro_rules fragment arrives as a none-delimited group; it stands for one
// type (or expression, or visibility) and is looked through for its kind.
TEST(ParserTest, NoneDelimitedGroupsWhereTypesAndExpressionsStand) {
  // The kind is that of the content, however deep: `$($(u8))` is a Path through two groups. A
  // group may also be just one part of the type, as in `&$(u8)`, where the reference decides the
  // kind.
  const TypeCase cases[] = {
      {"$(Vec<u8>)", TypeKind::Path},
      {"$(&'a u8)", TypeKind::Reference},
      {"$([u8])", TypeKind::Slice},
      {"$([u8; 2])", TypeKind::Other},
      {"$($(u8))", TypeKind::Path},
      {"&$(u8)", TypeKind::Reference},
      {"Vec<$(u8)>", TypeKind::Path},
      {"[$(u8); 3]", TypeKind::Other},
      {"[u8; $(1 + 2)]", TypeKind::Other},
      {"[$(u8)]", TypeKind::Slice},
      {"Box<$(dyn Fn(u8) -> u8)>", TypeKind::Path},
      // `$e:expr` and `$l:literal` as const arguments, `$p:path` as a bound.
      {"RawBytesULE<$(2)>", TypeKind::Path},
      {"Foo<$(1 + 2), $(u8), $({ N })>", TypeKind::Path},
      {"Box<dyn $(Tr) + $(std::fmt::Debug) + Send>", TypeKind::Path},
      {"impl $(Tr<u8>) + 'a", TypeKind::Other},
  };
  for (const TypeCase& c : cases) {
    std::string src = "struct S { a: " + std::string(c.type) + ", b: u16 }";
    SCOPED_TRACE(src);
    TokenStream ts = with_none_groups(src);
    // The type is converted on its own to learn how many tokens it should span, group delimiters
    // included. `$(u8)` gives three and `&$(u8)` gives four, so a range that left out the
    // delimiters would be too short.
    TokenStream expected_type = with_none_groups(c.type);
    // The stream is moved into the parser, and from here on its tokens are read through `p->ts`.
    auto p = parse_stream(std::move(ts));
    ASSERT_TRUE(p->ok) << error_text(*p);
    ASSERT_EQ(p->item.fields.fields.size(), 2u);
    const Field& a = p->item.fields.fields[0];
    EXPECT_EQ(a.ty.end - a.ty.begin, expected_type.size());
    EXPECT_EQ(a.ty.kind, c.kind);
  }
}

// Four further places where a fragment can stand, each in its own block with its own parse:
// bounds, visibility, discriminants, and attributes within a whole item.
TEST(ParserTest, NoneDelimitedVisibilityDiscriminantAttributeAndItem) {
  {
    auto p = parse_stream(with_none_groups("struct S<T: $(Clone) + $(?Sized)> where u8: $(Copy) { a: [u8; $(N)] }"));
    ASSERT_TRUE(p->ok) << error_text(*p);
    EXPECT_EQ(p->item.generics.params.size(), 1u);
    EXPECT_EQ(p->item.fields.fields.size(), 1u);
  }
  {
    // A none-delimited group at the start of a tuple field may hold a visibility or the type. The
    // first field has a grouped visibility and a plain type, the second a grouped type alone, and
    // the third has both, so the parser has to look inside the group to decide.
    auto p = parse_stream(with_none_groups("struct S($(pub(crate)) u8, $(u16), $(pub) $(u32));"));
    ASSERT_TRUE(p->ok) << error_text(*p);
    const auto& f = p->item.fields.fields;
    ASSERT_EQ(f.size(), 3u);
    EXPECT_FALSE(f[0].vis.empty());
    // The recorded range starts at the group's opening token, not at the `pub` inside it. Code
    // that looks for `pub` at `vis.begin` would miss this form.
    EXPECT_TRUE(p->ts.is_open(f[0].vis.begin, Delimiter::None));
    EXPECT_TRUE(p->ts.is_ident(f[0].ty.begin, "u8"));
    EXPECT_TRUE(f[1].vis.empty());
    EXPECT_TRUE(p->ts.is_open(f[1].ty.begin, Delimiter::None));
    EXPECT_FALSE(f[2].vis.empty());
    EXPECT_TRUE(p->ts.is_open(f[2].ty.begin, Delimiter::None));
  }
  {
    auto p = parse_stream(with_none_groups("#[repr(u8)] enum E { A = $(1 + 2), B = $(3), C }"));
    ASSERT_TRUE(p->ok) << error_text(*p);
    ASSERT_EQ(p->item.variants.size(), 3u);
    const Variant& a = p->item.variants[0];
    EXPECT_TRUE(p->ts.is_open(a.discriminant_begin, Delimiter::None));
    // The discriminant covers the whole group with both delimiters. `$(1 + 2)` is five tokens, so
    // the end lies five past the beginning, which is also where `next` lands after skipping a
    // group.
    EXPECT_EQ(a.discriminant_end, p->ts.next(a.discriminant_begin));
  }
  {
    // `#[$m]` with `$m:meta`, and a whole `$i:item`.
    auto p = parse_stream(with_none_groups("$(#[$(repr(C, packed))] struct S { a: u8 })"));
    ASSERT_TRUE(p->ok) << error_text(*p);
    ASSERT_EQ(p->item.attrs.size(), 1u);
    // Two layers are looked through here: the group around the item and the one inside the
    // brackets. The attribute must read as if `repr(C, packed)` had been written directly, with
    // one path segment and a delimited argument.
    const Attribute& a = p->item.attrs[0];
    ASSERT_EQ(a.seg_count, 1u);
    EXPECT_EQ(p->ts.text(a.seg[0]), "repr");
    EXPECT_EQ(a.args, Attribute::Args::Delimited);
    EXPECT_EQ(p->ts.text(p->item.name), "S");
    EXPECT_EQ(p->item.fields.fields.size(), 1u);
  }
}

// --- The type model -------------------------------------------------------------

// What the parser records of a type, written out: `path(...)` with its
// segments (`::` first when it has a leading colon, `qualified` before a
// `<T as Tr>::A` or `<T>::A`), each segment's angle-bracketed arguments
// (`'a`, a recorded type, `const N`, `binding Item = u8`, `constraint Item:
// Copy`) or `(...)` with the parenthesised tokens; `ref(...)` with the
// lifetime and `mut` and the referent; `slice(...)` with the element; and
// `other` for every other kind. Fails the test where a recorded range lies
// outside the one its parent says holds it.
std::string describe(const Item& item, const Type& t) {
  // The recursion goes through `item.types`: a Type refers to its referent, element or type
  // arguments by index into that table, not by pointer. The range checks use EXPECT, so a bad
  // record is reported and the text is still completed for the caller's comparison.
  const TokenStream& ts = *item.ts;
  auto text = [&](uint32_t b, uint32_t e) { return print(ts, b, e); };
  switch (t.kind) {
    case TypeKind::Reference: {
      const Type& inner = item.types[t.inner];
      EXPECT_LE(t.begin, inner.begin);
      // The ends are equal for a bare `&u8`. They differ when the reference came in a macro
      // fragment: the range of `$(&u8)` includes the closing none delimiter, so the referent ends
      // one token earlier. Hence the comparison allows both.
      EXPECT_LE(inner.end, t.end) << "a referent ends with its reference";
      std::string s = "ref(";
      // A lifetime is two tokens, the quote and the name, and the record holds the index of the
      // quote. Printing two tokens from there gives `'a`.
      if (t.lifetime != kNone) s += text(t.lifetime, t.lifetime + 2) + " ";
      if (t.is_mut) s += "mut ";
      return s + describe(item, inner) + ")";
    }
    case TypeKind::Slice: {
      const Type& elem = item.types[t.inner];
      // Both comparisons are strict because a slice has its brackets around the element, so the
      // two ranges can share neither end.
      EXPECT_LT(t.begin, elem.begin);
      EXPECT_LT(elem.end, t.end);
      return "slice(" + describe(item, elem) + ")";
    }
    case TypeKind::Path: {
      // For a qualified path the segments are those of the trait followed by the rest, so `<T as
      // Tr>::A` gives `Tr::A`. `<T>::A` names no trait and gives just `A`. The type before `as`
      // does not show up in the text.
      std::string s = t.qualified ? "path(qualified " : "path(";
      if (t.leading_colon) s += "::";
      bool first = true;
      for (const PathSegment& seg : item.types.segments_of(t)) {
        if (!first) s += "::";
        first = false;
        // The identifier is written with its `r#` where it has one, which is how `r#type::r#Foo`
        // can be told from a path without raw identifiers.
        s += ident_text(ts, seg.ident);
        if (seg.args == PathSegment::Args::Paren) {
          // The argument range excludes the parentheses, so the opening one is the token just
          // before it. The return type is not part of the range: `Fn(u8, &str) -> Vec<u8>` yields
          // the two inputs and nothing after them.
          EXPECT_TRUE(ts.is_open(seg.args_begin - 1, Delimiter::Paren));
          s += "(" + text(seg.args_begin, seg.args_end) + ")";
        } else if (seg.args == PathSegment::Args::Angle) {
          // The angle brackets lie just outside the range on both sides. That holds for
          // `Vec::<u8>` as well, where the `::` comes before the `<`, and for `Cow<>`, where the
          // range between them is empty.
          EXPECT_TRUE(ts.is_punct(seg.args_begin - 1, '<'));
          EXPECT_TRUE(ts.is_punct(seg.args_end, '>'));
          s += "<";
          Records<GenericArg> args = item.types.args_of(seg);
          for (size_t i = 0; i < args.size(); ++i) {
            const GenericArg& a = args[i];
            EXPECT_LE(seg.args_begin, a.begin);
            EXPECT_LE(a.end, seg.args_end);
            // The separators are written here and not taken from the source. `Vec<u8,>` therefore
            // reads the same as `Vec<u8>`: a trailing comma adds no argument.
            if (i) s += ", ";
            switch (a.kind) {
              case GenericArg::Kind::Lifetime:
                s += text(a.begin, a.end);
                break;
              case GenericArg::Kind::Type: {
                // A type argument has its own Type record, and both must cover the same tokens.
                // The other kinds of argument are shown as printed tokens, without going further
                // into them.
                const Type& at = item.types[a.type];
                EXPECT_EQ(at.begin, a.begin);
                EXPECT_EQ(at.end, a.end);
                s += describe(item, at);
                break;
              }
              case GenericArg::Kind::Const:
                // A lone identifier does not get here: in `Foo<3, N>` the `3` is a constant but
                // `N` is recorded as a path type, since the syntax alone cannot tell a const
                // parameter from a type.
                s += "const " + text(a.begin, a.end);
                break;
              case GenericArg::Kind::Binding:
                s += "binding " + text(a.begin, a.end);
                break;
              case GenericArg::Kind::Constraint:
                s += "constraint " + text(a.begin, a.end);
                break;
            }
          }
          s += ">";
        }
      }
      return s + ")";
    }
    // Nothing below such a type is described, even if it contains paths or references: `(u8,
    // Cow<'a, str>)` is just `other`.
    case TypeKind::Other:
      break;
  }
  return "other";
}

struct ModelCase {
  std::string_view type;
  // The expected output of `describe`. Spaces inside printed token ranges count, because the
  // comparison is on text: `-1` is expected as `- 1`.
  std::string_view recorded;
};

// Read an entry from the outside in. `&'a mut [T]` is a reference with a lifetime and `mut`, whose
// referent is a slice of the path `T`, hence `ref('a mut slice(path(T)))`. Where a type is
// `other`, the description stops at that level.
const ModelCase kModels[] = {
    {"u8", "path(u8)"},
    {"::std::string::String", "path(::std::string::String)"},
    {"crate::m::T", "path(crate::m::T)"},
    {"Self", "path(Self)"},
    {"r#type::r#Foo", "path(r#type::r#Foo)"},
    {"Vec<u8>", "path(Vec<path(u8)>)"},
    {"Vec::<u8>", "path(Vec<path(u8)>)"},
    {"Vec<u8,>", "path(Vec<path(u8)>)"},
    {"Cow<>", "path(Cow<>)"},
    {"Cow<'a, str>", "path(Cow<'a, path(str)>)"},
    {"Cow<'a, [u8]>", "path(Cow<'a, slice(path(u8))>)"},
    {"std::borrow::Cow<'static, [T]>", "path(std::borrow::Cow<'static, slice(path(T))>)"},
    {"a::B<u8>::C<'a>", "path(a::B<path(u8)>::C<'a>)"},
    {"VarQuorVec<'a, str, quorvec::vecs::Index32>", "path(VarQuorVec<'a, path(str), path(quorvec::vecs::Index32)>)"},
    {"HashMap<u8, Vec<(u8, u16)>>", "path(HashMap<path(u8), path(Vec<other>)>)"},
    {"Foo<'a, 3, -1, { N + 1 }, N, true, 'x'>",
     "path(Foo<'a, const 3, const - 1, const { N + 1 }, path(N), const true, const 'x'>)"},
    // The tokens of an argument and of parenthesised arguments as the
    // printer writes them.
    {"Iter<Item = Vec<u8>, Item: Copy + Send>", "path(Iter<binding Item = Vec < u8 >, constraint Item : Copy + Send>)"},
    {"Fn(u8, &str) -> Vec<u8>", "path(Fn(u8 , & str))"},
    {"Box<dyn Fn(u8) -> u8 + Send>", "path(Box<other>)"},
    {"Foo<fn() -> u8>", "path(Foo<other>)"},
    {"<T as Tr>::A", "path(qualified Tr::A)"},
    {"<T as a::Tr<u8>>::A<'a>", "path(qualified a::Tr<path(u8)>::A<'a>)"},
    {"<T>::String", "path(qualified String)"},
    {"<Vec<<T as Tr>::X>>::A", "path(qualified A)"},
    {"&u8", "ref(path(u8))"},
    {"&'a str", "ref('a path(str))"},
    {"&'a mut [T]", "ref('a mut slice(path(T)))"},
    {"&mut dyn Fn(u8) -> u8", "ref(mut other)"},
    // `&&` is one joint pair: a reference to the reference at the second `&`.
    {"&&'a str", "ref(ref('a path(str)))"},
    {"&'a &'b mut Vec<u8>", "ref('a ref('b mut path(Vec<path(u8)>)))"},
    {"[u8]", "slice(path(u8))"},
    {"[&'a [u8]]", "slice(ref('a slice(path(u8))))"},
    {"[u8; 4]", "other"},
    {"(u8, Cow<'a, str>)", "other"},
    {"*const u8", "other"},
    {"fn(&u8) -> u8", "other"},
    {"impl A + B", "other"},
    {"dyn Tr", "other"},
    {"!", "other"},
    {"_", "other"},
    {"m!(u8)", "other"},
    {"for<'a> Tr<'a>", "other"},
    // macro_rules fragments: one whole type (recorded as what it holds), or
    // a constant that is not a type.
    {"$(Cow<'a, str>)", "path(Cow<'a, path(str)>)"},
    {"$($(&'a [u8]))", "ref('a slice(path(u8)))"},
    {"&'a $(str)", "ref('a path(str))"},
    {"[$(u8)]", "slice(path(u8))"},
    {"Cow<'a, $([u8])>", "path(Cow<'a, slice(path(u8))>)"},
    {"Vec<$($(Vec<u8>))>", "path(Vec<path(Vec<path(u8)>)>)"},
    {"RawBytesULE<$(2)>", "path(RawBytesULE<other>)"},
    {"Foo<$(1 + 2), $(N), $({ N })>", "path(Foo<other, path(N), other>)"},
    {"$(m!(u8))", "other"},
};

// The model of each type, as the field type of a struct whose next field
// still parses: the records are in place whatever follows.
TEST(ParserTest, TypeModelRecordsPathsReferencesAndSlices) {
  for (const ModelCase& c : kModels) {
    // The second field has a nested type of its own, so further records are added after those of
    // the first field and before either is described.
    std::string src = "struct S { a: " + std::string(c.type) + ", b: Vec<u16> }";
    SCOPED_TRACE(src);
    auto p = parse_stream(with_none_groups(src));
    ASSERT_TRUE(p->ok) << error_text(*p);
    ASSERT_EQ(p->item.fields.fields.size(), 2u);
    const Field& a = p->item.fields.fields[0];
    EXPECT_EQ(describe(p->item, a.ty), c.recorded);
    // The field's range must also print like the type converted on its own. This catches a range
    // that is off by some tokens while the records inside it are right.
    EXPECT_EQ(print(p->ts, a.ty.begin, a.ty.end), print(with_none_groups(c.type)));
    EXPECT_EQ(describe(p->item, p->item.fields.fields[1].ty), "path(Vec<path(u16)>)");
  }
}

// Types outside the fields (bounds, defaults, where-clauses) and macro
// fragments that hold no type leave the fields' records intact.
TEST(ParserTest, TypeModelOfFieldsAmongOtherTypes) {
  // The bounds, the default and the where-clause all contain types that are parsed before the
  // fields, and the array length holds `<Foo<u8>>::N`. `$(1 + 2)` looks like a possible type until
  // the `+`, and the argument after it must still get its proper record.
  auto p = parse_stream(
      with_none_groups("struct S<'a, T: Iterator<Item = Vec<u8>> = Box<[u8]>> where for<'b> &'b T: Tr<Cow<'b, str>> "
                       "{ a: [u8; <Foo<u8>>::N], b: Foo<$(1 + 2), Cow<'a, str>>, c: &'a [Vec<T>] }"));
  ASSERT_TRUE(p->ok) << error_text(*p);
  const auto& f = p->item.fields.fields;
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(describe(p->item, f[0].ty), "other");
  EXPECT_EQ(describe(p->item, f[1].ty), "path(Foo<other, path(Cow<'a, path(str)>)>)");
  EXPECT_EQ(describe(p->item, f[2].ty), "ref('a slice(path(Vec<path(T)>)))");
}

// --- Generics and where-clauses ------------------------------------------------

TEST(ParserTest, GenericsWithBoundsDefaultsAndWhereClauses) {
  // The input mixes separators with look-alikes: a `>` inside a braced default, a comma after the
  // last parameter, and a comma inside `Tr<'c>, [u8; N]` that separates predicates and not
  // parameters.
  const char* src =
      "struct S<'a, 'b: 'a + 'static, #[cfg(x)] T: Clone + ?Sized + 'a = u8, U, const N: usize = 3, "
      "const M: bool = { 1 > 2 },> where T: Copy, 'a: 'b, for<'c> &'c T: Tr<'c>, [u8; N]: Sized, "
      "<T as Tr>::A: Default { a: &'a T }";
  auto p = try_parse(src);
  ASSERT_TRUE(p->ok) << error_text(*p);
  const Generics& g = p->item.generics;
  ASSERT_NE(g.lt, kNone);
  EXPECT_TRUE(p->ts.is_punct(g.lt, '<'));
  EXPECT_TRUE(p->ts.is_punct(g.gt, '>'));
  using K = GenericParam::Kind;
  // A parameter's range runs from its attributes through its bounds and default, and stops before
  // the comma. `{ 1 > 2 }` belongs to `M` as a whole, so the `>` in the braces does not close the
  // list.
  const std::pair<K, std::string_view> expected[] = {
      {K::Lifetime, "'a"}, {K::Lifetime, "'b: 'a + 'static"}, {K::Type, "#[cfg(x)] T: Clone + ?Sized + 'a = u8"},
      {K::Type, "U"},      {K::Const, "const N: usize = 3"},  {K::Const, "const M: bool = { 1 > 2 }"},
  };
  ASSERT_EQ(g.params.size(), std::size(expected));
  for (size_t i = 0; i < g.params.size(); ++i) {
    EXPECT_EQ(g.params[i].kind, expected[i].first) << i;
    EXPECT_TRUE(TokensAre(tokens(*p, g.params[i].begin, g.params[i].end), expected[i].second)) << i;
  }
  // The range starts at the keyword `where` and stops before the `{` of the body. Commas between
  // predicates lie inside it.
  EXPECT_TRUE(TokensAre(tokens(*p, g.where_begin, g.where_end),
                        "where T: Copy, 'a: 'b, for<'c> &'c T: Tr<'c>, [u8; N]: Sized, <T as Tr>::A: Default"));
  ASSERT_EQ(p->item.fields.fields.size(), 1u);
}

TEST(ParserTest, WhereClausePlacementPerItemForm) {
  struct Case {
    std::string_view src;
    // The whole clause with its keyword. A trailing comma is part of it, as the second case shows,
    // but the closing `;` or `{` is not.
    std::string_view where;
    Fields::Style style;
    size_t fields;
  };
  // `struct S where;` has a clause without predicates, which is recorded as a range of one token
  // and not as absent. An enum reports the Unit style with no fields, since its content is held in
  // the variants.
  const Case cases[] = {
      // A tuple struct's where-clause comes after its fields.
      {"struct S<T>(T, u8) where T: Copy;", "where T: Copy", Fields::Style::Unnamed, 2},
      {"struct S<T>(T) where T: Into<Vec<u8>>, T: Clone,;", "where T: Into<Vec<u8>>, T: Clone,", Fields::Style::Unnamed,
       1},
      {"struct S<T = u8, const N: usize = 3> where T: Clone;", "where T: Clone", Fields::Style::Unit, 0},
      {"struct S<T> where T: Fn(u8) -> u8 { a: T }", "where T: Fn(u8) -> u8", Fields::Style::Named, 1},
      {"struct S where;", "where", Fields::Style::Unit, 0},
      {"enum E<T> where T: Copy { A(T) }", "where T: Copy", Fields::Style::Unit, 0},
      {"union U<T: Copy> where T: Default { a: T }", "where T: Default", Fields::Style::Named, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    auto p = try_parse(c.src);
    ASSERT_TRUE(p->ok) << error_text(*p);
    // kNone marks a missing clause and must be ruled out before the range is used to read tokens.
    ASSERT_NE(p->item.generics.where_begin, kNone);
    EXPECT_TRUE(TokensAre(tokens(*p, p->item.generics.where_begin, p->item.generics.where_end), c.where));
    EXPECT_EQ(p->item.fields.style, c.style);
    EXPECT_EQ(p->item.fields.fields.size(), c.fields);
  }
}

TEST(ParserTest, EmptyAndAbsentGenerics) {
  // An empty `<>` still records its brackets, so the presence of `lt` does not show that there are
  // parameters. Code that needs to know that has to ask `has_params`.
  auto empty = try_parse("struct S<>;");
  ASSERT_TRUE(empty->ok) << error_text(*empty);
  EXPECT_NE(empty->item.generics.lt, kNone);
  EXPECT_FALSE(empty->item.generics.has_params());
  auto none = try_parse("struct S;");
  ASSERT_TRUE(none->ok);
  EXPECT_EQ(none->item.generics.lt, kNone);
  EXPECT_EQ(none->item.generics.where_begin, kNone);
}

// --- Item kinds, variants and discriminants -----------------------------------

TEST(ParserTest, StructBodies) {
  struct Case {
    std::string_view src;
    Item::Kind kind;
    Fields::Style style;
    size_t fields;
    // False just for the unit struct. `struct S {}` and `struct S();` have no fields either but do
    // have a body, so the field count cannot stand in for this.
    bool has_body;
  };
  // `union` is an ordinary identifier except where it introduces an item, so `struct union` names
  // a struct. A reserved word as a name needs the raw form, as in `struct r#struct`.
  const Case cases[] = {
      {"struct S;", Item::Kind::Struct, Fields::Style::Unit, 0, false},
      {"struct S {}", Item::Kind::Struct, Fields::Style::Named, 0, true},
      {"struct S();", Item::Kind::Struct, Fields::Style::Unnamed, 0, true},
      {"struct S { a: u8, }", Item::Kind::Struct, Fields::Style::Named, 1, true},
      {"struct S(u8, u16,);", Item::Kind::Struct, Fields::Style::Unnamed, 2, true},
      {"union U { a: u8, b: u16 }", Item::Kind::Union, Fields::Style::Named, 2, true},
      {"enum E {}", Item::Kind::Enum, Fields::Style::Unit, 0, true},
      {"struct union { a: u8 }", Item::Kind::Struct, Fields::Style::Named, 1, true},
      {"struct r#struct(u8);", Item::Kind::Struct, Fields::Style::Unnamed, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    auto p = try_parse(c.src);
    ASSERT_TRUE(p->ok) << error_text(*p);
    EXPECT_EQ(p->item.kind, c.kind);
    EXPECT_EQ(p->item.fields.style, c.style);
    EXPECT_EQ(p->item.fields.fields.size(), c.fields);
    EXPECT_EQ(p->item.body != kNone, c.has_body);
    // The end includes the closing `;` where there is one: `struct S;` is three tokens and ends at
    // 3.
    EXPECT_EQ(p->item.end, p->ts.size());
  }
}

TEST(ParserTest, EnumVariantsAndDiscriminantExpressions) {
  // The discriminants test where an expression stops. Commas in `f::<u8, u16>()` and in `<T as
  // Tr<u8, u16>>::N` belong to generic arguments, whereas the next comma at the outer level ends
  // the variant. `1 << 2` and `(1 < 2)` use the same character as an operator.
  const char* src =
      "#[repr(u8)] enum E { A = 1, B = 1 + 2 * 3, C = f::<u8, u16>(), D = { 4 }, E = -5, F = <Foo<u8, u8>>::X, "
      "G(u8, u16) = 7, H { x: u8, y: u16 } = 8, I, J = 1 << 2, K = (1 < 2) as u8, L = u8::MAX as isize, "
      "#[doc = \"m\"] M = <T as Tr<u8, u16>>::N + 1, N = if true { 1 } else { 2 }, }";
  auto p = try_parse(src);
  ASSERT_TRUE(p->ok) << error_text(*p);
  // What is expected of one variant. The discriminant excludes the `=` before it and the comma
  // after it, and it may follow fields, as in `G(u8, u16) = 7`.
  struct V {
    std::string_view name;
    std::string_view discriminant;  // empty: none
    Fields::Style style;
    size_t fields;
  };
  const V expected[] = {
      {"A", "1", Fields::Style::Unit, 0},
      {"B", "1 + 2 * 3", Fields::Style::Unit, 0},
      {"C", "f::<u8, u16>()", Fields::Style::Unit, 0},
      {"D", "{ 4 }", Fields::Style::Unit, 0},
      {"E", "-5", Fields::Style::Unit, 0},
      {"F", "<Foo<u8, u8>>::X", Fields::Style::Unit, 0},
      {"G", "7", Fields::Style::Unnamed, 2},
      {"H", "8", Fields::Style::Named, 2},
      {"I", "", Fields::Style::Unit, 0},
      {"J", "1 << 2", Fields::Style::Unit, 0},
      {"K", "(1 < 2) as u8", Fields::Style::Unit, 0},
      {"L", "u8::MAX as isize", Fields::Style::Unit, 0},
      {"M", "<T as Tr<u8, u16>>::N + 1", Fields::Style::Unit, 0},
      {"N", "if true { 1 } else { 2 }", Fields::Style::Unit, 0},
  };
  ASSERT_EQ(p->item.variants.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Variant& v = p->item.variants[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(p->ts.text(v.name), expected[i].name);
    if (expected[i].discriminant.empty()) {
      // A missing discriminant is kNone and not an empty range, so readers have to test for it
      // before taking the tokens.
      EXPECT_EQ(v.discriminant_begin, kNone);
    } else {
      EXPECT_TRUE(TokensAre(tokens(*p, v.discriminant_begin, v.discriminant_end), expected[i].discriminant));
    }
    EXPECT_EQ(v.fields.style, expected[i].style);
    EXPECT_EQ(v.fields.fields.size(), expected[i].fields);
  }
  // Index 12 is `M`, counting from `A` at 0. Its discriminant was checked above; this confirms
  // that the attribute before the name was kept with the variant.
  EXPECT_EQ(p->item.variants[12].attrs.size(), 1u);
}

// --- Attributes ------------------------------------------------------------------

TEST(ParserTest, AttributePathsAndArguments) {
  using A = Attribute::Args;
  struct Case {
    std::string_view attr;
    // The path as `attr_path` writes it, which shortens longer paths: `::a::b::c` becomes
    // `::a::b::...`. The segment count is checked separately because it still has to be 3.
    std::string_view path;
    bool leading_colon;
    uint32_t segments;
    A args;
    std::string_view args_text;  // the delimited group, or the `=` and what follows
  };
  // `unsafe(...)` around an attribute is looked through, so `#[unsafe(no_mangle)]` has the path
  // `no_mangle` and no arguments. The delimited cases show that the tokens inside a group are kept
  // as they are, even `{ , , }`.
  const Case cases[] = {
      {"#[repr(C, packed)]", "repr", false, 1, A::Delimited, "(C, packed)"},
      {"#[doc = \"x\"]", "doc", false, 1, A::NameValue, "= \"x\""},
      {"#[quorvec::derive(Debug)]", "quorvec::derive", false, 2, A::Delimited, "(Debug)"},
      {"#[::a::b::c]", "::a::b::...", true, 3, A::None, ""},
      {"#[path]", "path", false, 1, A::None, ""},
      {"#[a[x y z]]", "a", false, 1, A::Delimited, "[x y z]"},
      {"#[a { , , }]", "a", false, 1, A::Delimited, "{ , , }"},
      {"#[unsafe(no_mangle)]", "no_mangle", false, 1, A::None, ""},
      {"#[a = b::c::<u8, u16>()]", "a", false, 1, A::NameValue, "= b::c::<u8, u16>()"},
  };
  for (const Case& c : cases) {
    std::string src = std::string(c.attr) + " struct S;";
    SCOPED_TRACE(src);
    auto p = try_parse(src);
    ASSERT_TRUE(p->ok) << error_text(*p);
    ASSERT_EQ(p->item.attrs.size(), 1u);
    const Attribute& a = p->item.attrs[0];
    EXPECT_EQ(a.pound, 0u);
    // With a single attribute in front, its end is also where the rest of the item begins.
    EXPECT_EQ(a.end, p->item.after_attrs);
    EXPECT_EQ(attr_path(p->ts, a), c.path);
    EXPECT_EQ(a.leading_colon, c.leading_colon);
    EXPECT_EQ(a.seg_count, c.segments);
    EXPECT_EQ(a.args, c.args);
    if (c.args == A::Delimited) {
      // For delimited arguments `args_at` is the opening delimiter, and `next` from there gives
      // the token after the matching close, so the range holds the group with both ends.
      EXPECT_TRUE(TokensAre(tokens(*p, a.args_at, p->ts.next(a.args_at)), c.args_text));
    } else if (c.args == A::NameValue) {
      // Here `args_at` is the `=`, and one is taken off the end to leave out the closing bracket.
      // In `#[doc = "x"]` the `=` is token 3 and the attribute ends at 6, so the range 3 to 5
      // holds `=` and the literal.
      EXPECT_TRUE(TokensAre(tokens(*p, a.args_at, a.end - 1), c.args_text));
    }
  }
}

// --- Printing back ---------------------------------------------------------------

// An item printed back unchanged is the input, token for token and span for span.
TEST(ParserTest, PrintItemRoundTrips) {
  // The cases cover the places where tokens are easily lost or reordered: trailing commas, a
  // where-clause before or after the fields, restricted visibilities, attributes on nested nodes,
  // and bodies that are empty or absent.
  const char* cases[] = {
      "#[repr(C, packed)] pub struct S { #[doc = \"a\"] pub a: u8, b: [u16; 2], }",
      "struct S(pub(crate) u8, pub (u8, u8));",
      "struct S<T = u8, const N: usize = 3> where T: Clone;",
      "struct S<T>(T) where T: Copy;",
      "pub(crate) enum E<'a> { #[x] A = 1, B(&'a u8), C { x: u8 }, }",
      "union U { a: u8 }",
      "struct S;",
      "struct S {}",
      "#[a] #[b] struct S<'a, T: Tr<'a> + ?Sized> where for<'b> T: Fn(&'b u8) { a: Box<dyn Fn(u8) -> u8> }",
  };
  for (const char* src : cases) {
    SCOPED_TRACE(src);
    auto p = try_parse(src);
    ASSERT_TRUE(p->ok) << error_text(*p);
    TokenStream out;
    print_item(p->item, out);
    EXPECT_TRUE(TokensAre(out, src));
    // Equal sizes are required before the loop, which uses one index for both streams.
    ASSERT_EQ(out.size(), p->ts.size());
    for (uint32_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].span, p->ts[i].span) << "token " << i;
      EXPECT_EQ(out[i].kind, p->ts[i].kind) << "token " << i;
      if (out[i].kind == TokenKind::Open || out[i].kind == TokenKind::Close) {
        // For an opening or closing token, `a` is the index of its partner. The printer writes
        // into an empty stream, so an unchanged item must get the same indices as the input.
        EXPECT_EQ(out[i].a, p->ts[i].a) << "partner of token " << i;
      }
    }
  }
}

TEST(ParserTest, PrintItemDropsRemovedAttributes) {
  auto p = try_parse(
      "#[quorvec::derive(Debug)] #[repr(C)] struct S { #[quorvec::varule(X)] #[doc = \"a\"] a: u8, #[x] b: u8 }");
  ASSERT_TRUE(p->ok) << error_text(*p);
  // Removing an attribute changes the parsed item and leaves the token stream alone. The printer
  // has to follow the attribute lists instead of copying the item's tokens in one piece.
  p->item.attrs.erase(p->item.attrs.begin());
  p->item.fields.fields[0].attrs.erase(p->item.fields.fields[0].attrs.begin());
  // Clearing the list is the second way to remove attributes. The field must then start at its
  // name, with the comma before it still in place.
  p->item.fields.fields[1].attrs.clear();
  TokenStream out;
  print_item(p->item, out);
  EXPECT_TRUE(TokensAre(out, "#[repr(C)] struct S { #[doc = \"a\"] a: u8, b: u8 }"));

  auto e = try_parse("#[x] enum E { #[y] A, #[z] B(u8) }");
  ASSERT_TRUE(e->ok);
  e->item.attrs.clear();
  // The list of `A` is left untouched, which shows that dropping the attributes of one variant
  // does not affect its neighbour.
  e->item.variants[1].attrs.clear();
  TokenStream out2;
  print_item(e->item, out2);
  EXPECT_TRUE(TokensAre(out2, "enum E { #[y] A, B(u8) }"));
}

// --- Spans of nodes ---------------------------------------------------------------

TEST(ParserTest, SpanOfItemFieldAndVariant) {
  // An item is located by its first token: the `#` of an attribute if it has one, otherwise the
  // visibility, otherwise the item keyword.
  const std::pair<std::string_view, std::string_view> items[] = {
      {"#[a] pub struct S;", "#"}, {"pub(crate) struct S;", "pub"},  {"struct S;", "struct"},
      {"enum E {}", "enum"},       {"union U { a: u8 }", "union U"},
  };
  for (const auto& [src, at] : items) {
    auto p = try_parse(src);
    ASSERT_TRUE(p->ok) << src;
    EXPECT_EQ(span_of(p->item), span_at(src, at)) << src;
  }
  const char* src = "struct S { #[x] pub a: u8, pub(crate) b: u8, c: u8 }";
  auto p = try_parse(src);
  ASSERT_TRUE(p->ok);
  const auto& f = p->item.fields.fields;
  EXPECT_EQ(span_of(p->ts, f[0]), span_at(src, "#"));
  EXPECT_EQ(span_of(p->ts, f[1]), span_at(src, "pub(crate)"));
  // The colon is part of the searched text because a bare `c` also occurs in `struct` and in
  // `crate`.
  EXPECT_EQ(span_of(p->ts, f[2]), span_at(src, "c:"));
  const char* tsrc = "struct S(u8, [u16; 2]);";
  auto t = try_parse(tsrc);
  ASSERT_TRUE(t->ok);
  // A tuple field without attributes or visibility has no name to point at, so its span is that of
  // the first token of its type.
  EXPECT_EQ(span_of(t->ts, t->item.fields.fields[1]), span_at(tsrc, "["));
  const char* esrc = "enum E { #[x] A, B }";
  auto e = try_parse(esrc);
  ASSERT_TRUE(e->ok);
  EXPECT_EQ(span_of(e->ts, e->item.variants[0]), span_at(esrc, "#"));
  EXPECT_EQ(span_of(e->ts, e->item.variants[1]), span_at(esrc, "B"));
  EXPECT_EQ(span_of(e->ts, e->item.variants[0].attrs[0]), span_at(esrc, "#"));
}

// --- Parse errors ------------------------------------------------------------------

struct ErrorCase {
  std::string_view src;
  // The full text, compared exactly. Running out of tokens has its own wording, `unexpected end of
  // input, expected ...`, as opposed to meeting a wrong token.
  std::string_view message;
  std::string_view at;  // the last occurrence of this text is the reported token; empty: call site
};

// Malformed items: every one is an error value naming the offending token.
const ErrorCase kItemErrors[] = {
    {"", "unexpected end of input, expected `struct`, `enum` or `union`", ""},
    {"fn f() {}", "expected `struct`, `enum` or `union`", "fn"},
    {"pub(crate) trait T {}", "expected `struct`, `enum` or `union`", "trait"},
    {"struct { a: u8 }", "expected identifier", "{"},
    {"struct", "unexpected end of input, expected identifier", ""},
    {"struct struct;", "expected identifier, found keyword `struct`", "struct;"},
    {"struct _;", "expected identifier, found `_`", "_"},
    {"struct S; x", "unexpected token", "x"},
    {"struct S {} ;", "unexpected token", ";"},
    {"struct S { a: u8 } struct T;", "unexpected token", "struct T"},
    {"struct S { a: u8 u16 }", "expected `,`", "u16"},
    {"struct S { a u8 }", "expected `:`", "u8"},
    {"struct S { a: }", "unexpected end of input, expected type", "}"},
    {"struct S { a: u8,, }", "expected identifier", ", }"},
    {"struct S { 0: u8 }", "expected identifier", "0"},
    {"struct S(u8)", "unexpected end of input, expected `;`", ""},
    {"struct S(u8) x", "expected `;`", "x"},
    {"struct S<T { }", "expected `>` or `,`", "{"},
    {"struct S<T", "unexpected end of input, expected `>` or `,`", ""},
    {"struct S<", "unexpected end of input, expected identifier", ""},
    {"struct S<const N> {}", "expected `:`", ">"},
    {"struct S { a: Vec<u8 }", "unexpected end of input, expected `>` or `,`", "}"},
    {"struct S { a: Vec<u8 u16> }", "expected `>` or `,`", "u16"},
    {"struct S { a: [u8; ] }", "unexpected end of input, expected expression", "]"},
    {"struct S { a: [u8; 2, 3] }", "unexpected token", ","},
    {"struct S { a: [u8 u16] }", "unexpected token", "u16"},
    {"struct S { a: (u8 u16) }", "expected `,`", "u16"},
    {"struct S { a: &'a }", "unexpected end of input, expected type", "}"},
    {"struct S { a: *u8 }", "expected `const` or `mut`", "u8"},
    {"struct S { a: fn u8 }", "expected `(`", "u8"},
    {"struct S { a: <T as Tr> }", "unexpected end of input, expected `::`", "}"},
    {"struct S { a: <T as Tr>::A as B }", "expected `,`", "as B"},
    {"struct S { a: struct }", "expected type", "struct }"},
    {"struct S { a: dyn ?}", "unexpected end of input, expected trait bound", "}"},
    {"struct S { a: u8, b: dyn }", "unexpected end of input, expected trait bound", "}"},
    {"struct S { b: impl, c: u8 }", "expected trait bound", ", c"},
    {"struct S(Box<dyn>);", "expected trait bound", ">"},
    {"struct S(&'a dyn);", "unexpected end of input, expected trait bound", ")"},
    {"struct S { a: 3 }", "expected type", "3"},
    {"struct S { unsafe a: u8 }", "expected identifier, found keyword `unsafe`", "unsafe"},
    {"struct S { a: u8 = 3 }", "expected `,`", "="},
    {"struct S where T: Tr<", "unexpected end of input, expected type", ""},
    {"struct S<T>(T) where T: Tr<", "unexpected end of input, expected type", ""},
    {"struct S<T>(T) where T: Tr<u8", "unexpected end of input, expected `>` or `,`", ""},
    {"struct S<T>(T) where T", "unexpected end of input, expected `:`", ""},
    {"struct S where T: Copy", "unexpected end of input, expected `{` or `;`", ""},
    {"struct S where T: Copy [u8];", "expected `{` or `;`", "["},
    {"struct S u8", "expected `where`, `{`, `(` or `;`", "u8"},
    {"enum E;", "expected `{`", ";"},
    {"enum E(u8);", "expected `{`", "("},
    {"union U(u8);", "expected `{`", "("},
    {"enum E { A = }", "unexpected end of input, expected expression", "}"},
    {"enum E { A B }", "expected `,`", "B"},
    {"enum E { 1 }", "expected identifier", "1"},
    {"enum E { A = <u8 }", "unexpected end of input, expected `>`", "}"},
    {"#![inner] struct S;", "expected outer attribute, found inner attribute", "!"},
    {"# struct S;", "expected `[`", "struct"},
    {"#[] struct S;", "unexpected end of input, expected identifier", "]"},
    {"#[a b] struct S;", "expected `(`, `[`, `{`, `=` or `]`", "b"},
    {"#[a = ] struct S;", "unexpected end of input, expected expression", "]"},
    {"#[a(x) y] struct S;", "unexpected token", "y"},
    {"#[a::] struct S;", "unexpected end of input, expected identifier", "]"},
    {"struct S { #[a] }", "unexpected end of input, expected identifier", "}"},
    {"struct S(pub(crate));", "unexpected end of input, expected type", ")"},
    {"struct S(pub(in) u8);", "unexpected end of input, expected identifier", ") u8"},
    {"pub(in crate::) struct S;", "unexpected token", "::"},
};

TEST(ParserTest, ErrorsPointAtTheOffendingToken) {
  for (const ErrorCase& c : kItemErrors) {
    SCOPED_TRACE(c.src);
    auto p = try_parse(c.src);
    ASSERT_FALSE(p->ok);
    // Parsing stops at the first error, so there is a single message even where the source has
    // more than one thing wrong with it.
    ASSERT_EQ(p->err.messages.size(), 1u);
    const ErrorMessage& m = p->err.messages[0];
    EXPECT_EQ(m.text, c.message);
    // The last occurrence is searched, so a case adds following text where the token alone would
    // be ambiguous. In `struct S { a: u8 u16 }` the plain `u16` is enough, but `struct S { a: u8,,
    // }` uses `, }` to pick the second comma. Input that ends inside a group is reported at the
    // closing delimiter, and at the call site if the whole stream ends.
    EXPECT_EQ(m.start, span_at(c.src, c.at, -1));
    EXPECT_EQ(m.end, m.start);
  }
}

// The same items through the derive entry point: the output is exactly the
// compile-error invocation of the parser's message at that token.
TEST(ParserTest, ErrorsBecomeCompileErrorsThroughTheDerive) {
  for (const ErrorCase& c : kItemErrors) {
    SCOPED_TRACE(c.src);
    // The first stream holds the macro's own arguments, which are empty here, and the second holds
    // the item.
    TokenStream out = expand(Macro::ULE, TokenStream(), lexed(c.src));
    // The message is escaped into a Rust string literal, so text with special characters still
    // compares as one token.
    std::string expected = "::core::compile_error! { " + escape_string_literal(c.message) + " }";
    EXPECT_TRUE(TokensAre(out, expected));
    SpanId at = span_at(c.src, c.at, -1);
    // A compiler reports the error where the tokens of the invocation point, so the whole output
    // has to carry the span, not just the literal.
    for (uint32_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].span, at) << "token " << i;
  }
}

// Well-formed items from the same families parse, and reach the derive's own
// checks rather than a parse error.
TEST(ParserTest, WellFormedNeighboursOfTheErrorCases) {
  // Each item here passes the parser and is then turned down by a check of the derive. The
  // expected message therefore shows both that parsing succeeded and which check was reached; the
  // differing `repr` attributes are there to get past the earlier ones.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"struct S(pub(crate) u8, pub (u8, u8));",
       "derive(ULE) must be applied to a #[repr(C, packed)] or #[repr(transparent)] type"},
      {"#[repr(C, packed)] struct S<T = u8, const N: usize = 3> where T: Clone;",
       "derive(ULE) must be applied to a struct without any generics"},
      {"#[repr(C, packed)] struct S where u8: Copy;", "derive(ULE) must be applied to a non-empty struct"},
      {"#[repr(transparent)] enum E { A = <Foo<u8, u8>>::X }", "derive(ULE) must be applied to a struct"},
  };
  for (const auto& [src, message] : cases) {
    SCOPED_TRACE(src);
    TokenStream out = expand(Macro::ULE, TokenStream(), lexed(src));
    EXPECT_TRUE(TokensAre(out, "::core::compile_error! { " + escape_string_literal(message) + " }"));
  }
}

// --- Single identifiers, identifier lists and literals ------------------------------

struct ListCase {
  std::string_view src;
  bool ok;
  // Identifier text without `r#`, or the literal as written when the table is used for literals.
  std::vector<std::string_view> idents;  // on success
  std::string_view message;              // on failure
  std::string_view at;
};

// The argument streams are parsed as the contents of `(...)`: an error at
// their end points at the closing parenthesis.
TEST(ParserTest, ParseIdentInsideAGroup) {
  // A raw identifier escapes the keyword check: `(r#struct)` is accepted with the text `struct`,
  // while `(struct)` is rejected. Exactly one identifier may be present, so even a trailing comma
  // is an unexpected token.
  const ListCase cases[] = {
      {"(FooULE)", true, {"FooULE"}, "", ""},
      {"(r#Foo)", true, {"Foo"}, "", ""},
      {"(r#struct)", true, {"struct"}, "", ""},
      {"()", false, {}, "unexpected end of input, expected identifier", ")"},
      {"(struct)", false, {}, "expected identifier, found keyword `struct`", "struct"},
      {"(Self)", false, {}, "expected identifier, found keyword `Self`", "Self"},
      {"(_)", false, {}, "expected identifier, found `_`", "_"},
      {"(A, B)", false, {}, "unexpected token", ","},
      {"(FooULE,)", false, {}, "unexpected token", ","},
      {"(1)", false, {}, "expected identifier", "1"},
      {"(a::b)", false, {}, "unexpected token", "::b"},
      {"((A))", false, {}, "expected identifier", "(A"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.src);
    TokenStream ts = lexed(c.src);
    uint32_t id = kNone;
    Error err;
    // The bounds 1 and size - 1 leave out the delimiters. `(A, B)` has five tokens, and the parser
    // sees 1 up to 4. The token at the end bound is the closing parenthesis, which is what an
    // error at the end of the range points to.
    bool ok = parse_ident(ts, 1, ts.size() - 1, id, err);
    // The message is printed only if there is one, as a wrong success leaves the list empty.
    ASSERT_EQ(ok, c.ok) << (err.messages.empty() ? "" : err.messages[0].text);
    if (ok) {
      EXPECT_EQ(ts.text(id), c.idents[0]);
    } else {
      ASSERT_EQ(err.messages.size(), 1u);
      EXPECT_EQ(err.messages[0].text, c.message);
      EXPECT_EQ(err.messages[0].start, span_at(c.src, c.at, -1));
    }
  }
}

TEST(ParserTest, ParseIdentOfAWholeStreamEndsAtTheCallSite) {
  TokenStream ts;
  uint32_t id;
  Error err;
  // With an empty stream there is no token at the end bound whose span could be used, so the error
  // falls back to the call site. `id` has no value after a failure and must not be read.
  ASSERT_FALSE(parse_ident(ts, 0, 0, id, err));
  EXPECT_EQ(err.messages[0].text, "unexpected end of input, expected identifier");
  EXPECT_EQ(err.messages[0].start, kCallSite);
}

TEST(ParserTest, ParseIdentList) {
  // Unlike a single identifier, a list may be empty and may end with a comma. A lone comma or two
  // in a row is an error, because an identifier has to come before each comma. Nested arguments
  // such as `align(8)` are refused at their opening parenthesis.
  const ListCase cases[] = {
      {"()", true, {}, "", ""},
      {"(a)", true, {"a"}, "", ""},
      {"(C, packed)", true, {"C", "packed"}, "", ""},
      {"(a, b, c,)", true, {"a", "b", "c"}, "", ""},
      {"[x, y]", true, {"x", "y"}, "", ""},
      {"(a b)", false, {}, "expected `,`", "b"},
      {"(a, , b)", false, {}, "expected identifier", ", b"},
      {"(,)", false, {}, "expected identifier", ","},
      {"(a, crate)", false, {}, "expected identifier, found keyword `crate`", "crate"},
      {"(align(8))", false, {}, "expected `,`", "("},
      {"(C, packed(2))", false, {}, "expected `,`", "(2"},
      {"(a::b)", false, {}, "expected `,`", "::"},
      {"(1)", false, {}, "expected identifier", "1"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.src);
    TokenStream ts = lexed(c.src);
    std::vector<uint32_t> ids;
    Error err;
    bool ok = parse_ident_list(ts, 1, ts.size() - 1, ids, err);
    ASSERT_EQ(ok, c.ok) << (err.messages.empty() ? "" : err.messages[0].text);
    if (ok) {
      // Both sides are indexed in the loop below, so their lengths have to agree first.
      ASSERT_EQ(ids.size(), c.idents.size());
      for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ts.text(ids[i]), c.idents[i]);
    } else {
      EXPECT_EQ(err.messages[0].text, c.message);
      EXPECT_EQ(err.messages[0].start, span_at(c.src, c.at, -1));
    }
  }
}

TEST(ParserTest, ParseLiteral) {
  // The text of a literal keeps its quotes and raw-string marks; nothing is unescaped. `-1` is
  // refused because the sign is a separate punctuation token in front of the literal.
  const ListCase cases[] = {
      {"(1)", true, {"1"}, "", ""},
      {"(\"x\")", true, {"\"x\""}, "", ""},
      {"(r#\"y\"#)", true, {"r#\"y\"#"}, "", ""},
      {"()", false, {}, "unexpected end of input, expected literal", ")"},
      {"(a)", false, {}, "expected literal", "a"},
      {"(1 2)", false, {}, "unexpected token", "2"},
      {"(-1)", false, {}, "expected literal", "-"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.src);
    TokenStream ts = lexed(c.src);
    uint32_t id = kNone;
    Error err;
    bool ok = parse_literal(ts, 1, ts.size() - 1, id, err);
    ASSERT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(ts.text(id), c.idents[0]);
    } else {
      EXPECT_EQ(err.messages[0].text, c.message);
      EXPECT_EQ(err.messages[0].start, span_at(c.src, c.at, -1));
    }
  }
}

TEST(ParserTest, Keywords) {
  // Words that Rust reserves without using, such as `abstract` and `become`, count as keywords
  // too, as do `true` and `false`.
  for (std::string_view kw : {"struct", "enum", "fn", "Self", "self", "super", "crate", "where", "async", "dyn", "try",
                              "yield", "abstract", "become", "macro", "true", "false"})
    EXPECT_TRUE(is_keyword(kw)) << kw;
  // `union`, `default`, `auto` and `raw` have a special meaning only in certain positions and
  // remain usable as names. `_` is not a keyword here, which fits its separate message in the
  // identifier parser. The empty word has to be handled without reading a first character.
  for (std::string_view word : {"union", "C", "packed", "repr", "u8", "default", "auto", "raw", "_", "Struct", ""})
    EXPECT_FALSE(is_keyword(word)) << word;
  // The first and last keywords of the list, and words that share a
  // keyword's first letter, prefix or whole text and more.
  for (std::string_view kw : {"Self", "yield", "while", "abstract", "unsized", "use"})
    EXPECT_TRUE(is_keyword(kw)) << kw;
  // The last word begins with a byte above 0x7F, which is negative where `char` is signed. A
  // lookup that used the first character as an index has to cope with that.
  for (std::string_view word :
       {"S", "Selfs", "SELF", "a", "abstracts", "y", "yields", "z", "u", "us", "uses", "\xc3\xa9"})
    EXPECT_FALSE(is_keyword(word)) << word;
}

}  // namespace
}  // namespace qv
