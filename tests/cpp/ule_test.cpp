// Tests of the ULE derive: the whole generated impl compared token by token,
// the spans it carries, the order and spans of its four checks, and the
// companion field declarations of make_ule_fields.
#include "ule/ule.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "syntax/error.h"
#include "syntax/item.h"
#include "syntax/lexer.h"
#include "test_support.h"
#include "token_match.h"
#include "utils/layout.h"

namespace qv {
namespace {

// The check of field i of type `ty`, after the constants before it, as the
// derive writes it; `first` is false for every field after the first, whose
// statements follow the previous field's `;`.
std::string field_check(size_t i, std::string_view ty) {
  // With i = 1 and `u8`, n is "1" and prev is "OFFSET_0": the field covers OFFSET_0..OFFSET_0 +
  // SIZE_1, and its end is declared as OFFSET_1 for the next field to start from.
  std::string n = std::to_string(i);
  // Field 0 starts at QUOR, the zero constant that validators() writes first, so that name has to
  // be declared before this text.
  std::string prev = i == 0 ? "QUOR" : "OFFSET_" + std::to_string(i - 1);
  // The text both opens and closes with a bare `;`, so two neighbouring checks have two empty
  // statements between them. TokensAre ignores spacing but counts each semicolon, which is why
  // they have to stay.
  return "; const SIZE_" + n + ": usize = ::core::mem::size_of::<" + std::string(ty) + ">();" + " const OFFSET_" + n +
         ": usize = " + prev + " + SIZE_" + n + ";" + " if let ::core::option::Option::Some(bytes) = bytes_one.get(" +
         prev + ".." + prev + " + SIZE_" + n + ") { <" + std::string(ty) +
         " as quorvec::ule::ULE>::validate_bytes(bytes)?; } else { return "
         "::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>()); } ;";
}

// Joins the QUOR constant and one check per type, in field order, since the index gives the
// constants their numbers. An empty list leaves just the QUOR line.
std::string validators(const std::vector<std::string_view>& types) {
  std::string out = "const QUOR: usize = 0;";
  for (size_t i = 0; i < types.size(); ++i) {
    out += ' ';
    out += field_check(i, types[i]);
  }
  return out;
}

// The whole impl for a struct `name` with fields of the given types.
std::string expected_impl(std::string_view name, const std::vector<std::string_view>& types) {
  // The closing debug_assert_eq! compares this constant with SIZE; for two types it is OFFSET_1.
  // The empty case needs its own branch because size() is unsigned and size() - 1 would wrap
  // around.
  std::string end = types.empty() ? "QUOR" : "OFFSET_" + std::to_string(types.size() - 1);
  // The name is pasted in exactly as given, after `for` and inside size_of, so a raw name must be
  // passed with its `r#`. The validators refer to the type as Self and do not need it.
  return "unsafe impl quorvec::ule::ULE for " + std::string(name) +
         " {"
         "  #[inline]"
         "  fn validate_bytes(bytes_all: &[u8]) -> ::core::result::Result<(), quorvec::ule::UleError> {"
         "    const SIZE: usize = ::core::mem::size_of::<" +
         std::string(name) +
         ">();"
         "    #[expect(clippy::modulo_one)]"
         "    if bytes_all.len() % SIZE != 0 {"
         "      return ::core::result::Result::Err(quorvec::ule::UleError::length::<Self>(bytes_all.len()));"
         "    }"
         "    #[expect(clippy::indexing_slicing)]"
         "    for bytes_one in bytes_all.chunks_exact(SIZE) {" +
         validators(types) + " ::core::debug_assert_eq!(" + end +
         ", SIZE);"
         "    }"
         "    ::core::result::Result::Ok(())"
         "  }"
         "}";
}

// The example struct, written out in full once so that the helper above is
// itself checked against a literal expansion.
TEST(UleDeriveTest, PairExpandsToTheFullImpl) {
  auto p = parse("#[repr(C, packed)] struct Pair { a: u16, b: u8 }");
  TokenStream out = ule::derive_impl(p->item);
  // For this packed struct SIZE_0 is 2 and SIZE_1 is 1, so OFFSET_0 is 2 and OFFSET_1 is 3, which
  // equals SIZE as the final assertion demands.
  EXPECT_TRUE(TokensAre(out, R"(
    unsafe impl quorvec::ule::ULE for Pair {
      #[inline]
      fn validate_bytes(bytes_all: &[u8]) -> ::core::result::Result<(), quorvec::ule::UleError> {
        const SIZE: usize = ::core::mem::size_of::<Pair>();
        #[expect(clippy::modulo_one)]
        if bytes_all.len() % SIZE != 0 {
          return ::core::result::Result::Err(quorvec::ule::UleError::length::<Self>(bytes_all.len()));
        }
        #[expect(clippy::indexing_slicing)]
        for bytes_one in bytes_all.chunks_exact(SIZE) {
          const QUOR: usize = 0;
          ;
          const SIZE_0: usize = ::core::mem::size_of::<u16>();
          const OFFSET_0: usize = QUOR + SIZE_0;
          if let ::core::option::Option::Some(bytes) = bytes_one.get(QUOR..QUOR + SIZE_0) {
            <u16 as quorvec::ule::ULE>::validate_bytes(bytes)?;
          } else {
            return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>());
          }
          ;
          ;
          const SIZE_1: usize = ::core::mem::size_of::<u8>();
          const OFFSET_1: usize = OFFSET_0 + SIZE_1;
          if let ::core::option::Option::Some(bytes) = bytes_one.get(OFFSET_0..OFFSET_0 + SIZE_1) {
            <u8 as quorvec::ule::ULE>::validate_bytes(bytes)?;
          } else {
            return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>());
          }
          ;
          ::core::debug_assert_eq!(OFFSET_1, SIZE);
        }
        ::core::result::Result::Ok(())
      }
    }
  )"));
  // If the literal comparison above holds and this one does not, the mismatch lies in
  // expected_impl or the helpers under it, not in the derive.
  EXPECT_TRUE(TokensAre(out, expected_impl("Pair", {"u16", "u8"})));
}

// Every row must give exactly what expected_impl builds from the name and the types alone.
// Attributes, visibility, field names and where-clauses therefore may not leave a trace in the
// output.
TEST(UleDeriveTest, AcceptedShapes) {
  struct Case {
    std::string_view src;
    std::string_view name;
    // Listed in field order, each as it is spelled in src, because the text is pasted into the
    // expected impl.
    std::vector<std::string_view> types;
  };
  // The rows include both accepted representations, with the words C and packed in either order or
  // split over two attributes. A type ending in `>` yields `>>` in the expected text; punctuation
  // is compared one character at a time without spacing, so this equals two separate `>` tokens.
  const Case cases[] = {
      {"#[repr(transparent)] struct W(u32);", "W", {"u32"}},
      {"#[repr(C, packed)] struct T(u16, u8);", "T", {"u16", "u8"}},
      {"#[repr(C, packed)] pub struct Same { pub x: u8, pub y: u8, z: u8 }", "Same", {"u8", "u8", "u8"}},
      {"#[repr(packed, C)] struct P { a: [u8; 2], b: quorvec::ule::RawBytesULE<4>, c: <X as Y>::Z }",
       "P",
       {"[u8; 2]", "quorvec::ule::RawBytesULE<4>", "<X as Y>::Z"}},
      {"#[repr(C)] #[repr(packed)] struct Split { a: bool }", "Split", {"bool"}},
      {"#[doc = \"x\"] #[repr(C, packed)] #[derive(Clone)] struct D { #[doc = \"f\"] a: char }", "D", {"char"}},
      // A where-clause without parameters, and an empty parameter list, pass.
      {"#[repr(C, packed)] struct Wh where u8: Copy { a: u8 }", "Wh", {"u8"}},
      {"#[repr(transparent)] struct E<>(u8);", "E", {"u8"}},
      {"#[repr(transparent)] struct r#Raw { r#type: u8 }", "r#Raw", {"u8"}},
  };
  for (const Case& c : cases) {
    // All rows fail at the same line below, so the trace is what tells which source was being
    // expanded.
    SCOPED_TRACE(c.src);
    auto p = parse(c.src);
    EXPECT_TRUE(TokensAre(ule::derive_impl(p->item), expected_impl(c.name, c.types)));
  }
}

// The name and the field types keep the user's spans, the per-field
// constants the span of their field's first token; everything else is at the
// call site.
TEST(UleDeriveTest, SpansOfTheGeneratedImpl) {
  // Field b starts with an attribute and a visibility, so its first token `#` lies apart from its
  // name and its type. The span found on SIZE_1 and OFFSET_1 then shows which of them was used.
  const char* src = "#[repr(C, packed)] struct Pair { a: u16, #[doc = \"b\"] pub b: [u8; 2] }";
  auto p = parse(src);
  TokenStream out = ule::derive_impl(p->item);
  // The search texts are longer than the token where a short one would be ambiguous: a bare `]`
  // also ends the attributes, so the array's closing bracket is looked up as `] }`.
  const SpanId name = span_at(src, "Pair"), a = span_at(src, "a:"), b = span_at(src, "#[doc"),
               u16 = span_at(src, "u16"), arr = span_at(src, "[u8; 2]"), u8 = span_at(src, "u8; 2"),
               semi = span_at(src, "; 2"), two = span_at(src, "2]"), close = span_at(src, "] }");
  // The loop only judges tokens that are there and would not notice one missing, so these counters
  // pin how often the user's name and array type appear.
  size_t name_uses = 0, array_uses = 0;
  for (uint32_t i = 0; i < out.size(); ++i) {
    const Token& t = out[i];
    // Punctuation and delimiters get an empty text, so none of the name comparisons below can
    // match them.
    std::string_view text = t.kind == TokenKind::Ident || t.kind == TokenKind::Literal ? out.text(i) : "";
    // The call site is the default and the rules below override it, so a token that no rule covers
    // must carry it.
    SpanId expected = kCallSite;
    // The comma operator keeps the assignment and the increment in one statement, so both depend
    // on the `if`.
    if (text == "Pair") expected = name, ++name_uses;
    if (text == "SIZE_0" || text == "OFFSET_0") expected = a;
    if (text == "SIZE_1" || text == "OFFSET_1") expected = b;
    if (text == "u16") expected = u16;
    if (text == "u8" && t.span != kCallSite) expected = u8;  // `&[u8]` of the signature is the derive's own
    // The template has brackets of its own, in `#[inline]` and `&[u8]`, which stay at the call
    // site. A bracket with another span must be the array's, and array_uses checks that the
    // expected number of them turns up.
    if (t.kind == TokenKind::Open && t.delim == Delimiter::Bracket && t.span != kCallSite) expected = arr, ++array_uses;
    if (t.kind == TokenKind::Close && t.delim == Delimiter::Bracket && t.span != kCallSite) expected = close;
    if (t.kind == TokenKind::Punct && t.a == ';' && t.span != kCallSite) expected = semi;
    // The only number the template writes itself is `0`, so a `2` can come from nowhere but the
    // array type.
    if (text == "2") expected = two;
    EXPECT_EQ(t.span, expected) << "token " << i << " `" << text << "`";
  }
  // Once after `for` and once in the size_of that defines SIZE.
  EXPECT_EQ(name_uses, 2u);
  EXPECT_EQ(array_uses, 2u);  // size_of::<[u8; 2]> and <[u8; 2] as ULE>
}

// One rejected item: the message is held unescaped, and `at` is a piece of src that marks the span
// expected on the whole output.
struct ErrorCase {
  std::string_view src;
  std::string_view message;
  std::string_view at;
};

// These four are declared in the order in which the checks run, so an item that breaks several
// rules reports the earliest of them.
const std::string_view kRepr = "derive(ULE) must be applied to a #[repr(C, packed)] or #[repr(transparent)] type";
const std::string_view kGenerics = "derive(ULE) must be applied to a struct without any generics";
const std::string_view kStruct = "derive(ULE) must be applied to a struct";
const std::string_view kNonEmpty = "derive(ULE) must be applied to a non-empty struct";

// Each check in order; the first failure is the only output, at the item
// (its first remaining token) or at the `<`.
TEST(UleDeriveTest, ChecksRunInOrderAndReportAtTheirSpan) {
  // An item without attributes is reported at its visibility or keyword, and one with attributes
  // at the first `#`, even if that belongs to a doc attribute. An extra align(8), the form
  // packed(1) and the path std::repr all count as a failed representation check.
  const ErrorCase cases[] = {
      {"#[repr(C)] struct S { a: u8 }", kRepr, "#"},
      {"#[repr(packed)] struct S { a: u8 }", kRepr, "#"},
      {"struct S { a: u8 }", kRepr, "struct"},
      {"pub(crate) struct S { a: u8 }", kRepr, "pub"},
      {"#[doc = \"x\"] #[repr(C)] struct S(u8);", kRepr, "#"},
      {"#[repr(C, align(8))] struct S { a: u8 }", kRepr, "#"},
      {"#[repr(C, packed(1))] struct S { a: u8 }", kRepr, "#"},
      {"#[std::repr(transparent)] struct S(u8);", kRepr, "#"},
      // The representation is checked before the kind.
      {"#[repr(u8)] enum E { A, B }", kRepr, "#"},
      {"union U { a: u8 }", kRepr, "union"},
      // ... and before the generics.
      {"#[repr(C)] struct S<T>(T);", kRepr, "#"},
      {"#[repr(C, packed)] struct S<T>(T);", kGenerics, "<"},
      {"#[repr(transparent)] struct S<'a>(&'a u8);", kGenerics, "<"},
      {"#[repr(C, packed)] struct S<const N: usize>([u8; N]);", kGenerics, "<"},
      {"#[repr(C, packed)] struct S<T> where T: Copy { a: T }", kGenerics, "<"},
      // The generics are checked before the kind.
      {"#[repr(C, packed)] union U<T: Copy> { a: T }", kGenerics, "<"},
      {"#[repr(C, packed)] union U { a: u8, b: u8 }", kStruct, "#"},
      {"#[repr(transparent)] enum E { A(u8) }", kStruct, "#"},
      // The kind is checked before the fields.
      {"#[repr(C, packed)] enum E {}", kStruct, "#"},
      {"#[repr(C, packed)] struct S;", kNonEmpty, "#"},
      {"#[repr(C, packed)] struct S {}", kNonEmpty, "#"},
      {"#[repr(transparent)] struct S();", kNonEmpty, "#"},
      {"#[repr(C, packed)] struct S where u8: Copy;", kNonEmpty, "#"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.src);
    auto p = parse(c.src);
    TokenStream out = ule::derive_impl(p->item);
    // The message is turned into a Rust string literal so that it lexes as a single token.
    // Comparing the complete output also means that no partial impl may accompany the error.
    EXPECT_TRUE(TokensAre(out, "::core::compile_error! { " + escape_string_literal(c.message) + " }"));
    SpanId at = span_at(c.src, c.at);
    for (uint32_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].span, at) << "token " << i;
  }
}

TEST(UleDeriveTest, ValidatorsAreTheOffsetChainWithTheFieldChecks) {
  // The struct has no repr attribute, which does not matter here: generate_ule_validators receives
  // only the field list, so it cannot apply the checks on the item.
  auto p = parse("struct S(u8, [u8; 2], u8);");
  std::vector<FieldInfo> list = FieldInfo::make_list(p->ts, p->item.fields.fields);
  // The first part is the run of statements and the second names the constant where the last field
  // ends. With sizes 1, 2 and 1 the offsets are 1, 3 and 4, the last being OFFSET_2.
  auto [code, end] = ule::generate_ule_validators(list);
  EXPECT_TRUE(TokensAre(code, validators({"u8", "[u8; 2]", "u8"})));
  EXPECT_TRUE(TokensAre(end, "OFFSET_2"));
  // QUOR is declared even without fields, so the returned end always names a constant that exists
  // in the code.
  auto [none, quor] = ule::generate_ule_validators({});
  EXPECT_TRUE(TokensAre(none, "const QUOR: usize = 0;"));
  EXPECT_TRUE(TokensAre(quor, "QUOR"));
}

// A field type T becomes `<T as quorvec::ule::AsULE>::ULE`. Visibility and name are carried over,
// while attributes on the field are dropped.
TEST(UleDeriveTest, MakeUleFieldsDeclaresTheUnalignedForms) {
  struct Case {
    std::string_view src;
    std::vector<std::string_view> entries;
    std::string_view wrapped;
  };
  const Case cases[] = {
      {"struct S { #[doc = \"x\"] pub(crate) a: u8, b: char }",
       {"pub(crate) a: <u8 as quorvec::ule::AsULE>::ULE", "b: <char as quorvec::ule::AsULE>::ULE"},
       "{ pub(crate) a: <u8 as quorvec::ule::AsULE>::ULE, b: <char as quorvec::ule::AsULE>::ULE }"},
      {"struct T(pub u32, #[x] [u8; 2]);",
       {"pub <u32 as quorvec::ule::AsULE>::ULE", "<[u8; 2] as quorvec::ule::AsULE>::ULE"},
       "(pub <u32 as quorvec::ule::AsULE>::ULE, <[u8; 2] as quorvec::ule::AsULE>::ULE)"},
      {"struct O { pub(in crate::m) only: Vec<u8> }",
       {"pub(in crate::m) only: <Vec<u8> as quorvec::ule::AsULE>::ULE"},
       "{ pub(in crate::m) only: <Vec<u8> as quorvec::ule::AsULE>::ULE }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    auto p = parse(c.src);
    std::vector<FieldInfo> list = FieldInfo::make_list(p->ts, p->item.fields.fields);
    std::vector<TokenStream> entries = ule::make_ule_fields(list);
    // This has to stop the test on a mismatch, because the loop below indexes c.entries with
    // positions taken from entries.
    ASSERT_EQ(entries.size(), c.entries.size());
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_TRUE(TokensAre(entries[i], c.entries[i])) << i;
    // The wrapper follows the kind of the original fields, braces for named ones and parentheses
    // for a tuple struct, with commas between the entries and none after the last.
    EXPECT_TRUE(TokensAre(wrap_field_inits(entries, p->item.fields), c.wrapped));
  }
}

}  // namespace
}  // namespace qv
