// Tests of the VarULE derive: its output token by token, the replacement of
// the last field's validation, the spans it keeps, and its four errors.
#include "varule/varule.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lib.h"
#include "syntax/lexer.h"
#include "syntax/printer.h"
#include "test_support.h"
#include "token_match.h"

namespace qv {
namespace {

// The whole output for the struct `S { a: u32, b: u16, rest: [u8] }`, spelled
// out once so that every token of the generated code is visible here.
TEST(VarULEDerive, SeveralSizedFieldsThenSlice) {
  // The sized prefix is 4 + 2 = 6 bytes, so OFFSET_0 is 4, OFFSET_1 is 6 and the slice field
  // begins at byte 6.
  auto p = parse("#[repr(C, packed)] struct S { a: u32, b: u16, rest: [u8] }");
  // The assertion uses OFFSET_1 above its declaration, which Rust allows because const items are
  // visible throughout their block. The tail is cut off first: with fewer than 6 bytes get(6..)
  // gives None and the parse error returns at once, while exactly 6 bytes give an empty tail. In
  // from_bytes_unchecked the slice pointer gets the tail's length, not the whole length: 10 input
  // bytes make a metadata of 4.
  EXPECT_TRUE(TokensAre(varule::derive_impl(p->item, nullptr), R"(
    const __IMPL_VarULE_FOR_S_ULE_SIZE: usize = 0 + ::core::mem::size_of::<u32>() + ::core::mem::size_of::<u16>();
    unsafe impl quorvec::ule::VarULE for S {
      #[inline]
      fn validate_bytes(bytes_one: &[u8]) -> ::core::result::Result<(), quorvec::ule::UleError> {
        ::core::debug_assert_eq!(OFFSET_1, __IMPL_VarULE_FOR_S_ULE_SIZE);
        let ::core::option::Option::Some(last_field_bytes) = bytes_one.get(OFFSET_1..) else {
          return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>());
        };
        const QUOR: usize = 0; ;
        const SIZE_0: usize = ::core::mem::size_of::<u32>();
        const OFFSET_0: usize = QUOR + SIZE_0;
        if let ::core::option::Option::Some(bytes) = bytes_one.get(QUOR..QUOR + SIZE_0) {
          <u32 as quorvec::ule::ULE>::validate_bytes(bytes)?;
        } else {
          return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>());
        } ; ;
        const SIZE_1: usize = ::core::mem::size_of::<u16>();
        const OFFSET_1: usize = OFFSET_0 + SIZE_1;
        if let ::core::option::Option::Some(bytes) = bytes_one.get(OFFSET_0..OFFSET_0 + SIZE_1) {
          <u16 as quorvec::ule::ULE>::validate_bytes(bytes)?;
        } else {
          return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>());
        } ;
        <[u8] as quorvec::ule::VarULE>::validate_bytes(last_field_bytes)?;
        ::core::result::Result::Ok(())
      }
      #[inline]
      unsafe fn from_bytes_unchecked(bytes: &[u8]) -> &Self {
        let unsized_bytes = bytes.get_unchecked(__IMPL_VarULE_FOR_S_ULE_SIZE..);
        let unsized_ref = <[u8] as quorvec::ule::VarULE>::from_bytes_unchecked(unsized_bytes);
        let metadata = (unsized_ref as *const [u8] as *const [u8]).len();
        let entire_struct_as_slice: *const [u8] = ::core::ptr::slice_from_raw_parts(bytes.as_ptr(), metadata);
        &*(entire_struct_as_slice as *const Self)
      }
    }
  )"));
}

// The expected output, assembled from the parts that differ between structs.
struct Shape {
  // Written without `r#`, since a raw prefix cannot stand in the middle of an identifier: `r#Foo`
  // gives `Foo` here and stays `r#Foo` in self_ty.
  std::string_view name;        // as it appears in the constant's name
  // Each term brings its own leading `+`, so a struct with nothing before its last field can leave
  // this empty and the constant is plain `0`.
  std::string_view sizes;       // the terms after `0`
  std::string_view end;         // the constant where the prefix ends
  std::string_view validators;  // the prefix checks
  // A complete statement ending in `?;`, because it is placed on its own between the prefix checks
  // and the final Ok.
  std::string_view last_check;  // the last field's check
  std::string_view unsized_ty;  // the last field's type
  std::string_view self_ty;     // the name after `for`, as written
};

// Edits the text in place and replaces each occurrence from left to right. `from` must not be
// empty, as an empty text would match again at each position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contained `from` itself
  // would not be expanded again and the loop still ends. Putting OFFSET_1 in place of a marker
  // moves the position on by 8 characters.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Fills one fixed template with the parts of a Shape. Line breaks and blanks in the parts do not
// matter, since the result is lexed before it is compared.
std::string expected(const Shape& s) {
  std::string text = R"(
    const __IMPL_VarULE_FOR_$NAME$_ULE_SIZE: usize = 0 $SIZES$;
    unsafe impl quorvec::ule::VarULE for $SELF$ {
      #[inline]
      fn validate_bytes(bytes_one: &[u8]) -> ::core::result::Result<(), quorvec::ule::UleError> {
        ::core::debug_assert_eq!($END$, __IMPL_VarULE_FOR_$NAME$_ULE_SIZE);
        let ::core::option::Option::Some(last_field_bytes) = bytes_one.get($END$..) else {
          return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>());
        };
        $VALIDATORS$
        $LAST_CHECK$
        ::core::result::Result::Ok(())
      }
      #[inline]
      unsafe fn from_bytes_unchecked(bytes: &[u8]) -> &Self {
        let unsized_bytes = bytes.get_unchecked(__IMPL_VarULE_FOR_$NAME$_ULE_SIZE..);
        let unsized_ref = <$UNSIZED$ as quorvec::ule::VarULE>::from_bytes_unchecked(unsized_bytes);
        let metadata = (unsized_ref as *const $UNSIZED$ as *const [u8]).len();
        let entire_struct_as_slice: *const [u8] = ::core::ptr::slice_from_raw_parts(bytes.as_ptr(), metadata);
        &*(entire_struct_as_slice as *const Self)
      }
    }
  )";
  // The markers are enclosed in `$`, which occurs nowhere else in the template or in the parts. No
  // inserted part can therefore be mistaken for a marker, and the order of these calls is free.
  replace_all(text, "$NAME$", s.name);
  replace_all(text, "$SIZES$", s.sizes);
  replace_all(text, "$SELF$", s.self_ty);
  // Fills two places, the assertion against the size constant and the start of the tail, which
  // have to agree for the tail to begin right after the prefix.
  replace_all(text, "$END$", s.end);
  replace_all(text, "$VALIDATORS$", s.validators);
  replace_all(text, "$LAST_CHECK$", s.last_check);
  // Covers from_bytes_unchecked only. The default check also mentions the last field's type, but
  // that text arrives ready-made in last_check, so a replaced check leaves these two uses
  // untouched.
  replace_all(text, "$UNSIZED$", s.unsized_ty);
  return text;
}

// It reads last_field_bytes, the variable that the generated let-else binds before this statement
// runs. The text names a type unrelated to the struct's last field, so a default check left in the
// output could not pass for it.
constexpr std::string_view kReplacement =
    "quorvec::ule::MultiFieldsULE::<2, quorvec::vecs::Index16>::validate_bytes(last_field_bytes)?;";

// Pairs a source with the parts of its expected output; the label is what a failure shows.
struct ShapeCase {
  std::string_view label;
  std::string_view src;
  bool replace;  // pass kReplacement as the last field's validation
  Shape shape;
};

// All fields but the last form the sized prefix, so three fields give two checks and end at
// OFFSET_1. A struct with a single field has no prefix at all: just QUOR is declared, without the
// extra semicolons that surround each check. The blank in `RawBytesULE<2> >` is only for reading,
// as spacing is not compared.
const ShapeCase kShapeCases[] = {
    {"one slice field",
     "#[repr(transparent)] struct S([u8]);",
     false,
     {"S", "", "QUOR", "const QUOR: usize = 0;", "<[u8] as quorvec::ule::VarULE>::validate_bytes(last_field_bytes)?;",
      "[u8]", "S"}},
    {"one field, replaced check",
     "#[repr(transparent)] struct S([u8]);",
     true,
     {"S", "", "QUOR", "const QUOR: usize = 0;", kReplacement, "[u8]", "S"}},
    {"str tail",
     "#[repr(C, packed)] pub struct Named { pub id: u8, name: str }",
     false,
     {"Named", "+ ::core::mem::size_of::<u8>()", "OFFSET_0",
      "const QUOR: usize = 0; ;"
      "const SIZE_0: usize = ::core::mem::size_of::<u8>(); const OFFSET_0: usize = QUOR + SIZE_0;"
      "if let ::core::option::Option::Some(bytes) = bytes_one.get(QUOR..QUOR + SIZE_0) { <u8 as "
      "quorvec::ule::ULE>::validate_bytes(bytes)?; }"
      " else { return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>()); } ;",
      "<str as quorvec::ule::VarULE>::validate_bytes(last_field_bytes)?;", "str", "Named"}},
    {"tuple struct with a path-typed tail",
     "#[repr(C, packed)] struct T(quorvec::ule::RawBytesULE<2>, bool, Tail);",
     false,
     {"T", "+ ::core::mem::size_of::<quorvec::ule::RawBytesULE<2> >() + ::core::mem::size_of::<bool>()", "OFFSET_1",
      "const QUOR: usize = 0; ;"
      "const SIZE_0: usize = ::core::mem::size_of::<quorvec::ule::RawBytesULE<2> >();"
      "const OFFSET_0: usize = QUOR + SIZE_0;"
      "if let ::core::option::Option::Some(bytes) = bytes_one.get(QUOR..QUOR + SIZE_0) {"
      " <quorvec::ule::RawBytesULE<2> as quorvec::ule::ULE>::validate_bytes(bytes)?; }"
      " else { return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>()); } ; ;"
      "const SIZE_1: usize = ::core::mem::size_of::<bool>(); const OFFSET_1: usize = OFFSET_0 + SIZE_1;"
      "if let ::core::option::Option::Some(bytes) = bytes_one.get(OFFSET_0..OFFSET_0 + SIZE_1) {"
      " <bool as quorvec::ule::ULE>::validate_bytes(bytes)?; }"
      " else { return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>()); } ;",
      "<Tail as quorvec::ule::VarULE>::validate_bytes(last_field_bytes)?;", "Tail", "T"}},
    {"tuple struct, replaced check",
     "#[repr(C, packed)] struct T(u8, Tail);",
     true,
     {"T", "+ ::core::mem::size_of::<u8>()", "OFFSET_0",
      "const QUOR: usize = 0; ;"
      "const SIZE_0: usize = ::core::mem::size_of::<u8>(); const OFFSET_0: usize = QUOR + SIZE_0;"
      "if let ::core::option::Option::Some(bytes) = bytes_one.get(QUOR..QUOR + SIZE_0) { <u8 as "
      "quorvec::ule::ULE>::validate_bytes(bytes)?; }"
      " else { return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>()); } ;",
      kReplacement, "Tail", "T"}},
    {"raw name, where clause without parameters",
     "#[repr(C)] #[repr(packed)] struct r#Foo where u8: Copy { x: u8, rest: [u8] }",
     false,
     {"Foo", "+ ::core::mem::size_of::<u8>()", "OFFSET_0",
      "const QUOR: usize = 0; ;"
      "const SIZE_0: usize = ::core::mem::size_of::<u8>(); const OFFSET_0: usize = QUOR + SIZE_0;"
      "if let ::core::option::Option::Some(bytes) = bytes_one.get(QUOR..QUOR + SIZE_0) { <u8 as "
      "quorvec::ule::ULE>::validate_bytes(bytes)?; }"
      " else { return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>()); } ;",
      "<[u8] as quorvec::ule::VarULE>::validate_bytes(last_field_bytes)?;", "[u8]", "r#Foo"}},
};

TEST(VarULEDerive, OutputForEachShape) {
  // Lexed once and kept outside the loop, because derive_impl is given a pointer to these tokens
  // in the rows that replace the check.
  LexResult replacement = lex(kReplacement);
  // The replacement rows mean nothing without its tokens, so a lexing error ends the test here.
  ASSERT_TRUE(replacement.ok());
  for (const ShapeCase& c : kShapeCases) {
    SCOPED_TRACE(c.label);
    auto p = parse(c.src);
    // A null pointer asks for the default check, which calls validate_bytes of the last field's
    // own type.
    TokenStream out = varule::derive_impl(p->item, c.replace ? &replacement.tokens : nullptr);
    EXPECT_TRUE(TokensAre(out, expected(c.shape)));
  }
}

// An empty replacement is no replacement, and the derive entry passes none.
TEST(VarULEDerive, EmptyReplacementAndEntryUseTheDefaultCheck) {
  constexpr std::string_view src = "#[repr(C, packed)] struct S { a: u8, rest: str }";
  auto p = parse(src);
  // Serves as the reference for both comparisons below; the exact text of such an output is
  // already covered by the shape table.
  TokenStream none = varule::derive_impl(p->item, nullptr);
  TokenStream empty_stream;
  // The pointer is not null here but the stream has no tokens. Pasting it in as it is would drop
  // the tail's check, so the output must equal the one for a null pointer.
  TokenStream empty = varule::derive_impl(p->item, &empty_stream);
  EXPECT_TRUE(same_tokens(empty, 0, empty.size(), none, 0, none.size(), nullptr));

  // Ties the derive's name to the enumerator used in the next call, so that the comparison
  // exercises the entry that the name selects.
  ASSERT_EQ(macro_from_name("VarULE"), Macro::VarULE);
  // The entry starts from the struct's tokens instead of the parsed item, so equal output covers
  // the way from raw tokens to the derive too.
  TokenStream via_entry = expand(Macro::VarULE, TokenStream(), p->ts);
  std::string diff;
  EXPECT_TRUE(same_tokens(via_entry, 0, via_entry.size(), none, 0, none.size(), &diff)) << diff;
}

// The struct's name and the field types keep the user's spans; the constant
// and the fixed words are the call site's.
TEST(VarULEDerive, Spans) {
  constexpr std::string_view src = "#[repr(C, packed)] struct Rec { a: u8, tail: [u8] }";
  auto p = parse(src);
  TokenStream out = varule::derive_impl(p->item, nullptr);
  // A span here is the byte offset plus one: `Rec` starts at byte 26, so its span is 27.
  const SpanId name_span = 1 + src.find("Rec");
  // The first `u8` in the source is the type of field a. The one inside the tail's type sits one
  // byte after its bracket, hence tail_ty_span + 1 in the check below.
  const SpanId u8_span = 1 + src.find("u8");
  const SpanId tail_ty_span = 1 + src.find("[u8]");
  int names = 0, constants = 0, tail_types = 0;
  for (uint32_t i = 0; i < out.size(); ++i) {
    const Token& t = out[i];
    // Whole identifiers are compared, so the size constant, which merely contains `Rec`, falls
    // through to the next branch.
    if (t.kind == TokenKind::Ident && out.text(i) == "Rec") {
      EXPECT_EQ(t.span, name_span);
      ++names;
    } else if (t.kind == TokenKind::Ident && out.text(i) == "__IMPL_VarULE_FOR_Rec_ULE_SIZE") {
      // The constant's name is built from the user's name but is a new identifier, and it must not
      // take over that name's span.
      EXPECT_EQ(t.span, kCallSite);
      ++constants;
    } else if (t.kind == TokenKind::Ident && out.text(i) == "u8") {
      // A `u8` is the first field's type, the tail's element or a fixed `&[u8]` of the template.
      EXPECT_TRUE(t.span == u8_span || t.span == tail_ty_span + 1 || t.span == kCallSite) << t.span;
    } else if (t.kind == TokenKind::Open && t.span == tail_ty_span) {
      // Counted by span and not by text, because the template writes `[u8]` itself in places and
      // those brackets look the same.
      ++tail_types;
    } else if (t.kind == TokenKind::Ident && (out.text(i) == "unsafe" || out.text(i) == "bytes_one" ||
                                              out.text(i) == "last_field_bytes" || out.text(i) == "QUOR")) {
      // A sample of the template's own words, taken from the impl header, the parameters, the
      // locals and the offset chain.
      EXPECT_EQ(t.span, kCallSite) << out.text(i);
    }
  }
  // The body says Self where it needs the type, so the name as a token of its own appears just
  // once.
  EXPECT_EQ(names, 1);       // after `for`
  EXPECT_EQ(constants, 3);   // its declaration, the assertion and the prefix skipped
  EXPECT_EQ(tail_types, 3);  // the default check, from_bytes_unchecked and the metadata cast
}

struct ErrorCase {
  std::string_view src;
  std::string_view at;  // the text whose first byte the error points at
  std::string_view message;
};

constexpr std::string_view kRepr =
    "derive(VarULE) must be applied to a #[repr(C, packed)] or #[repr(transparent)] type";
constexpr std::string_view kGenerics = "derive(VarULE) must be applied to a struct without any generics";
constexpr std::string_view kStruct = "derive(VarULE) must be applied to a struct";
constexpr std::string_view kNonEmpty = "derive(VarULE) must be applied to a non-empty struct";

// Where several rules are broken, the expected message shows the order: representation, generics,
// kind, then fields. In the row with two repr attributes, C and packed are both present, yet the
// added align(8) still makes the representation fail. Generics are reported at their `<`, the rest
// at the item's first token.
const ErrorCase kErrorCases[] = {
    {"#[repr(C)] struct S { a: u8, b: [u8] }", "#[repr(C)]", kRepr},
    {"#[repr(packed)] struct S { a: u8, b: [u8] }", "#[repr(packed)]", kRepr},
    {"pub struct S { b: [u8] }", "pub", kRepr},
    {"struct S([u8]);", "struct", kRepr},
    {"#[repr(C, align(8))] #[repr(packed)] struct S([u8]);", "#[repr(C,", kRepr},
    // The representation is checked before the kind.
    {"#[repr(u8)] enum E { A }", "#[repr(u8)]", kRepr},
    {"#[repr(C, packed)] struct S<T> { a: u8, b: [T] }", "<T>", kGenerics},
    {"#[repr(C, packed)] struct S<'a> { a: &'a u8, b: [u8] }", "<'a>", kGenerics},
    {"#[repr(transparent)] struct S<const N: usize>([u8]);", "<const", kGenerics},
    // Generics are checked before the kind.
    {"#[repr(transparent)] enum E<T> { A(T) }", "<T>", kGenerics},
    {"#[repr(transparent)] enum E { A }", "#[repr(transparent)]", kStruct},
    {"#[doc = \"u\"] #[repr(C, packed)] union U { a: u8 }", "#[doc", kStruct},
    {"#[repr(C, packed)] struct S;", "#[repr", kNonEmpty},
    {"#[repr(C, packed)] struct S {}", "#[repr", kNonEmpty},
    {"#[repr(transparent)] pub(crate) struct S();", "#[repr", kNonEmpty},
};

TEST(VarULEDerive, ErrorsAtTheirSpans) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.src);
    auto p = parse(c.src);
    TokenStream out = varule::derive_impl(p->item, nullptr);
    // The error must be the entire output, so neither the size constant nor a part of the impl may
    // be emitted beside it.
    EXPECT_TRUE(TokensAre(out, "::core::compile_error! { " + escape_string_literal(c.message) + " }"));
    // Without tokens the span loop below would pass without checking anything.
    ASSERT_GT(out.size(), 0u);
    // Uses the first occurrence of c.at, so that text has to be long enough to be found first at
    // the intended place. For `struct S([u8]);` the keyword is at byte 0 and the span is 1.
    const SpanId span = 1 + c.src.find(c.at);
    // Each token must carry the error's span, the `::core::compile_error!` path and the braces
    // included, not just the message literal.
    for (uint32_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].span, span) << print(out);
  }
}

}  // namespace
}  // namespace qv
