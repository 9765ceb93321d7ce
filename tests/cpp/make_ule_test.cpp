/*
 * Runs the MakeULE macro on small Rust sources and compares the resulting tokens, and the spans of
 * its errors, with expected Rust text. Sources are lexed by expand_make_ule, the output is cut
 * into top-level items, and these are compared in full or by the label left once attributes are
 * dropped. Item order is part of the contract: a struct gets its AsULE impl before the companion
 * type, an enum gets the companion and its ULE impl first. Some errors replace the whole output,
 * while others stand beside the item and its optional impls. The last test calls
 * make_ule::get_expr_int directly.
 */
#include "make_ule/make_ule.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib.h"
#include "syntax/item.h"
#include "syntax/lexer.h"
#include "syntax/printer.h"
#include "test_support.h"
#include "token_match.h"
#include "ule/ule.h"

namespace qv {
namespace {

// Both texts go through lexed_with_none_groups, so the words NONE_OPEN and NONE_CLOSE in a test
// source turn into the none-delimited groups in which a macro_rules fragment arrives.
TokenStream expand_make_ule(std::string_view args, std::string_view src) {
  return expand(Macro::MakeULE, lexed_with_none_groups(args), lexed_with_none_groups(src));
}

// The spans of the compile_error! invocations in `out`, in order.
std::vector<SpanId> error_spans(const TokenStream& out) {
  std::vector<SpanId> spans;
  // The stream is flat, with the content of a group lying between its open and close tokens, so
  // one pass over the indexes also finds an invocation nested inside another item.
  for (uint32_t i = 0; i < out.size(); ++i)
    if (out.is_ident(i, "compile_error")) spans.push_back(out[i].span);
  return spans;
}

// What an item is: its tokens after its attributes, up to its first
// top-level group, `;` or `where`, printed.
std::string label(const TokenStream& out, std::pair<uint32_t, uint32_t> item) {
  // An attribute is a hash followed by an open bracket, and next on that bracket steps past the
  // whole group, so stacked attributes are skipped one per turn. The test against item.second
  // keeps the look-ahead inside this item.
  uint32_t i = item.first;
  while (out.is_punct(i, '#') && i + 1 < item.second && out.is_open(i + 1, Delimiter::Bracket)) i = out.next(i + 1);
  // The start is kept before the scan for the end moves on. With pub struct P(u8, u16); the scan
  // stops at the open parenthesis and leaves pub struct P; an impl stops at its brace or its where
  // clause and leaves the header with trait and type.
  uint32_t b = i;
  while (i < item.second && out[i].kind != TokenKind::Open && !out.is_punct(i, ';') && !out.is_ident(i, "where")) ++i;
  return print(out, b, i);
}

// Gives one label per top-level item in output order, so a single comparison of two lists checks
// which items exist, which do not, and how they are ordered.
std::vector<std::string> labels(const TokenStream& out) {
  std::vector<std::string> result;
  for (auto item : items_of(out)) result.push_back(label(out, item));
  return result;
}

// The same labels, written as Rust text.
std::vector<std::string> normalized(const std::vector<std::string>& texts) {
  // The expected texts are lexed and printed by the same printer as the real labels, so a
  // difference in spacing alone cannot fail the string comparison.
  std::vector<std::string> result;
  for (const std::string& t : texts) result.push_back(print(lexed_with_none_groups(t)));
  return result;
}

TEST(MakeUleStructTest, NamedStructGivesTheWholeExpansion) {
  // The plain derive must survive on the struct, while the quorvec derive must vanish from it and
  // come back as impls. Debug is requested before Hash here, yet the Hash impl is expected first:
  // the output order does not follow the request order.
  TokenStream out = expand_make_ule(
      "PointULE",
      "#[derive(Clone, Copy)] #[quorvec::derive(Debug, Hash)] pub struct Point { pub x: u16, #[doc = \"y\"] y: i8 }");
  // The validator walks a chain of offsets in which each field starts where the previous one
  // ended. If the two unaligned types took 2 and 1 bytes, OFFSET_0 would be 2 and OFFSET_1 would
  // be 3, the value the closing debug assertion compares with SIZE. The empty statements around
  // the field checks are tokens too, so they have to match.
  EXPECT_TRUE(TokensAre(out, R"rust(
    #[derive(Clone, Copy)] pub struct Point { pub x: u16, #[doc = "y"] y: i8 }

    impl quorvec::ule::AsULE for Point {
      type ULE = PointULE;
      fn to_unaligned(self) -> Self::ULE {
        PointULE {
          x: <u16 as quorvec::ule::AsULE>::to_unaligned(self.x),
          y: <i8 as quorvec::ule::AsULE>::to_unaligned(self.y)
        }
      }
      fn from_unaligned(unaligned: Self::ULE) -> Self {
        Self {
          x: <u16 as quorvec::ule::AsULE>::from_unaligned(unaligned.x),
          y: <i8 as quorvec::ule::AsULE>::from_unaligned(unaligned.y)
        }
      }
    }

    #[repr(C, packed)]
    #[derive(::core::marker::Copy, ::core::clone::Clone, ::core::cmp::PartialEq, ::core::cmp::Eq)]
    #[doc = "[`ULE`](quorvec::ule::ULE) type for [`Point`]"]
    #[allow(missing_docs)]
    pub struct PointULE { pub x: <u16 as quorvec::ule::AsULE>::ULE, y: <i8 as quorvec::ule::AsULE>::ULE }

    unsafe impl quorvec::ule::ULE for PointULE {
      #[inline]
      fn validate_bytes(bytes_all: &[u8]) -> ::core::result::Result<(), quorvec::ule::UleError> {
        const SIZE: usize = ::core::mem::size_of::<PointULE>();
        #[expect(clippy::modulo_one)]
        if bytes_all.len() % SIZE != 0 {
          return ::core::result::Result::Err(quorvec::ule::UleError::length::<Self>(bytes_all.len()));
        }
        #[expect(clippy::indexing_slicing)]
        for bytes_one in bytes_all.chunks_exact(SIZE) {
          const QUOR: usize = 0; ;
          const SIZE_0: usize = ::core::mem::size_of::<<u16 as quorvec::ule::AsULE>::ULE>();
          const OFFSET_0: usize = QUOR + SIZE_0;
          if let ::core::option::Option::Some(bytes) = bytes_one.get(QUOR..QUOR + SIZE_0) {
            <<u16 as quorvec::ule::AsULE>::ULE as quorvec::ule::ULE>::validate_bytes(bytes)?;
          } else {
            return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>());
          } ; ;
          const SIZE_1: usize = ::core::mem::size_of::<<i8 as quorvec::ule::AsULE>::ULE>();
          const OFFSET_1: usize = OFFSET_0 + SIZE_1;
          if let ::core::option::Option::Some(bytes) = bytes_one.get(OFFSET_0..OFFSET_0 + SIZE_1) {
            <<i8 as quorvec::ule::AsULE>::ULE as quorvec::ule::ULE>::validate_bytes(bytes)?;
          } else {
            return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>());
          } ;
          ::core::debug_assert_eq!(OFFSET_1, SIZE);
        }
        ::core::result::Result::Ok(())
      }
    }

    impl ::core::cmp::PartialOrd for PointULE {
      fn partial_cmp(&self, other: &Self) -> ::core::option::Option<::core::cmp::Ordering> { ::core::option::Option::Some(self.cmp(other)) }
    }
    impl ::core::cmp::Ord for PointULE {
      fn cmp(&self, other: &Self) -> ::core::cmp::Ordering {
        let this = <Point as quorvec::ule::AsULE>::from_unaligned(*self);
        let other = <Point as quorvec::ule::AsULE>::from_unaligned(*other);
        <Point as ::core::cmp::Ord>::cmp(&this, &other)
      }
    }

    #[expect(clippy::derive_hash_xor_eq)]
    impl ::core::hash::Hash for PointULE {
      fn hash<H>(&self, state: &mut H) where H: ::core::hash::Hasher {
        state.write(<PointULE as quorvec::ule::ULE>::slice_as_bytes(&[*self]));
      }
    }

    impl ::core::fmt::Debug for PointULE {
      fn fmt(&self, f: &mut ::core::fmt::Formatter) -> ::core::fmt::Result {
        let this = <Point as quorvec::ule::AsULE>::from_unaligned(*self);
        <Point as ::core::fmt::Debug>::fmt(&this, f)
      }
    }

    impl<'a> quorvec::maps::QuorMapKV<'a> for Point {
      type Container = quorvec::QuorVec<'a, Point>;
      type Slice = quorvec::QuorSlice<Point>;
      type GetType = PointULE;
      type OwnedType = Point;
    }
  )rust"));
}

TEST(MakeUleStructTest, TupleStructUsesPositionsAndTheUleDerive) {
  // A tuple struct has no field names, so both conversions read self.0 and self.1 and call the
  // constructor with parentheses. The pub on the second field must reappear on the companion's
  // second field only.
  TokenStream out = expand_make_ule("PULE", "struct P(u8, pub u16);");
  auto items = items_of(out);
  // Without options there are seven items: the struct, AsULE, the companion, ULE, PartialOrd, Ord
  // and QuorMapKV. The check is fatal because the lines below index into the list.
  ASSERT_EQ(items.size(), 7u);
  EXPECT_TRUE(TokensAre(out, items[0].first, items[0].second, "struct P(u8, pub u16);"));
  EXPECT_TRUE(TokensAre(out, items[1].first, items[1].second, R"rust(
    impl quorvec::ule::AsULE for P {
      type ULE = PULE;
      fn to_unaligned(self) -> Self::ULE {
        PULE(<u8 as quorvec::ule::AsULE>::to_unaligned(self.0), <u16 as quorvec::ule::AsULE>::to_unaligned(self.1))
      }
      fn from_unaligned(unaligned: Self::ULE) -> Self {
        Self(<u8 as quorvec::ule::AsULE>::from_unaligned(unaligned.0),
             <u16 as quorvec::ule::AsULE>::from_unaligned(unaligned.1))
      }
    }
  )rust"));
  // This text serves twice: as the expected companion, and as the input from which the expected
  // ULE impl is derived. A change to the companion's shape therefore carries over to both checks.
  const char* companion = R"rust(
    #[repr(C, packed)]
    #[derive(::core::marker::Copy, ::core::clone::Clone, ::core::cmp::PartialEq, ::core::cmp::Eq)]
    #[doc = "[`ULE`](quorvec::ule::ULE) type for [`P`]"]
    #[allow(missing_docs)]
    struct PULE(<u8 as quorvec::ule::AsULE>::ULE, pub <u16 as quorvec::ule::AsULE>::ULE);
  )rust";
  EXPECT_TRUE(TokensAre(out, items[2].first, items[2].second, companion));

  // The ULE impl is the ULE derive's output for the companion as written.
  TokenStream companion_ts = lexed_with_none_groups(companion);
  Item companion_item;
  Error err;
  ASSERT_TRUE(parse_item(companion_ts, companion_item, err));
  // The derive is run on its own and its output is taken as the expectation, so this test pins
  // that the macro delegates to it and need not repeat the validator's text.
  TokenStream derived = ule::derive_impl(companion_item);
  EXPECT_TRUE(TokensAre(out, items[3].first, items[3].second, print(derived)));
  // The comparison above would accept whatever the derive returns; the label fixes the header, so
  // the item is known to be the ULE impl for PULE.
  EXPECT_EQ(label(out, items[3]), print(lexed_with_none_groups("unsafe impl quorvec::ule::ULE for PULE")));
}

TEST(MakeUleStructTest, CompanionTakesTheItemsVisibilityAndReprFromTheFieldCount) {
  struct Case {
    std::string src;
    std::string companion;
  };
  // One field gives repr(transparent), whether it is named or positional; two fields give repr(C,
  // packed). Visibility is copied for the type and for each field separately, so pub(crate)
  // appears in both places in the first case. The doc attribute of the third source is not copied:
  // the companion gets its own.
  const std::vector<Case> cases = {
      {"pub(crate) struct W { pub(crate) v: u32 }",
       "#[repr(transparent)] #[derive(::core::marker::Copy, ::core::clone::Clone, ::core::cmp::PartialEq, "
       "::core::cmp::Eq)] #[doc = \"[`ULE`](quorvec::ule::ULE) type for "
       "[`W`]\"]"
       " #[allow(missing_docs)] pub(crate) struct WULE { pub(crate) v: <u32 as quorvec::ule::AsULE>::ULE }"},
      {"struct W(char);",
       "#[repr(transparent)] #[derive(::core::marker::Copy, ::core::clone::Clone, ::core::cmp::PartialEq, "
       "::core::cmp::Eq)] #[doc = \"[`ULE`](quorvec::ule::ULE) type for "
       "[`W`]\"]"
       " #[allow(missing_docs)] struct WULE(<char as quorvec::ule::AsULE>::ULE);"},
      // A where clause alone is no generics; the companion does not repeat it.
      {"#[doc = \"d\"] pub struct W where u8: Copy { a: u8, b: bool }",
       "#[repr(C, packed)] #[derive(::core::marker::Copy, ::core::clone::Clone, ::core::cmp::PartialEq, "
       "::core::cmp::Eq)] #[doc = \"[`ULE`](quorvec::ule::ULE) type for [`W`]\"]"
       " #[allow(missing_docs)] pub struct WULE { a: <u8 as quorvec::ule::AsULE>::ULE, b: <bool as "
       "quorvec::ule::AsULE>::ULE }"},
      // A macro_rules type fragment stays a none-delimited group inside the companion's field type.
      {"struct W { a: NONE_OPEN u16 NONE_CLOSE, b: u8 }",
       "#[repr(C, packed)] #[derive(::core::marker::Copy, ::core::clone::Clone, ::core::cmp::PartialEq, "
       "::core::cmp::Eq)] #[doc = \"[`ULE`](quorvec::ule::ULE) type for [`W`]\"]"
       " #[allow(missing_docs)] struct WULE { a: <NONE_OPEN u16 NONE_CLOSE as quorvec::ule::AsULE>::ULE, b: <u8 as "
       "quorvec::ule::AsULE>::ULE }"},
  };
  for (const Case& c : cases) {
    TokenStream out = expand_make_ule("WULE", c.src);
    auto items = items_of(out);
    // Item 2 is the companion, after the struct and its AsULE impl, so at least three items must
    // exist before it is read.
    ASSERT_GE(items.size(), 3u) << c.src;
    TokenStream expected = lexed_with_none_groups(c.companion);
    // The expected text is lexed with none groups as well, since in the last case the group itself
    // must be present in the field type. The diff is filled for the failure message.
    std::string diff;
    EXPECT_TRUE(same_tokens(out, items[2].first, items[2].second, expected, 0, expected.size(), &diff)) << c.src << "\n"
                                                                                                        << diff;
  }
}

// make_ule reads no field attributes: a quorvec attribute on a field stays
// there, and no field attribute reaches the companion.
TEST(MakeUleStructTest, FieldAttributesStayOnTheItemOnly) {
  // Even varule, a quorvec attribute with a meaning for another macro, is left alone on the field.
  // Item-level quorvec attributes behave differently and are removed, as the whole-expansion test
  // shows.
  TokenStream out = expand_make_ule("SULE", "struct S { #[quorvec::varule(X)] #[doc = \"a\"] a: u8 }");
  auto items = items_of(out);
  ASSERT_GE(items.size(), 3u);
  EXPECT_TRUE(
      TokensAre(out, items[0].first, items[0].second, "struct S { #[quorvec::varule(X)] #[doc = \"a\"] a: u8 }"));
  // Neither the varule nor the doc attribute may turn up on field a here; the doc attribute before
  // the struct is the companion's own text.
  EXPECT_TRUE(
      TokensAre(out, items[2].first, items[2].second,
                "#[repr(transparent)] #[derive(::core::marker::Copy, ::core::clone::Clone, ::core::cmp::PartialEq, "
                "::core::cmp::Eq)] #[doc = \"[`ULE`](quorvec::ule::ULE) "
                "type for [`S`]\"] #[allow(missing_docs)] struct SULE { a: <u8 as quorvec::ule::AsULE>::ULE }"));
}

TEST(MakeUleStructTest, OptionsAddOrRemoveExactlyTheirImpls) {
  // Every label is given a name once so the table below reads as lists of items. The AsULE and
  // QuorMapKV impls are for S itself, the others are for the companion SULE.
  const std::string as_ule = "impl quorvec::ule::AsULE for S", companion = "struct SULE",
                    ule = "unsafe impl quorvec::ule::ULE for SULE",
                    partial_ord = "impl ::core::cmp::PartialOrd for SULE", ord = "impl ::core::cmp::Ord for SULE",
                    hash = "impl ::core::hash::Hash for SULE", debug = "impl ::core::fmt::Debug for SULE",
                    map_kv = "impl<'a> quorvec::maps::QuorMapKV<'a> for S", item = "struct S";
  struct Case {
    std::string attrs;
    std::vector<std::string> items;
  };
  // Skipping Ord takes away PartialOrd as well, because the two impls come as a pair. Hash and
  // Debug, when requested, sit between the ordering impls and QuorMapKV. The last case spreads the
  // requests over several attributes, which must add up and not replace one another.
  const std::vector<Case> cases = {
      {"", {item, as_ule, companion, ule, partial_ord, ord, map_kv}},
      {"#[quorvec::derive(Debug)]", {item, as_ule, companion, ule, partial_ord, ord, debug, map_kv}},
      {"#[quorvec::derive(Hash)]", {item, as_ule, companion, ule, partial_ord, ord, hash, map_kv}},
      {"#[quorvec::skip_derive(Ord)]", {item, as_ule, companion, ule, map_kv}},
      {"#[quorvec::skip_derive(QuorMapKV)]", {item, as_ule, companion, ule, partial_ord, ord}},
      {"#[quorvec::skip_derive(QuorMapKV, Ord)] #[quorvec::derive(Hash)] #[quorvec::derive(Debug)]",
       {item, as_ule, companion, ule, hash, debug}},
  };
  for (const Case& c : cases) {
    std::string src = c.attrs + " struct S { a: u8, b: i32 }";
    TokenStream out = expand_make_ule("SULE", src);
    // Labels are compared and not whole items, so this test is about which impls exist and in what
    // order; their bodies are covered by the whole-expansion test.
    EXPECT_EQ(labels(out), normalized(c.items)) << src;
  }
}

TEST(MakeUleEnumTest, EnumGivesTheWholeExpansion) {
  // The discriminants are written out of order and in two notations, 5, 1 and 0x3, which makes the
  // sorting and the number reading visible in the generated match.
  TokenStream out = expand_make_ule("ColorULE",
                                    "#[repr(u8)] #[derive(Copy, Clone)] #[quorvec::derive(Debug, Hash)] "
                                    "pub enum Color { Red = 5, Green = 1, #[doc = \"b\"] Blue = 0x3 }");
  // The match arm must list 1, 3 and 5 as u8 literals in ascending order. The generated
  // new_from_u8 runs validate_bytes on the single byte before the transmute in from_unaligned, so
  // a value such as 4 gives None and is not transmuted. Ordering is derived on the wrapped byte,
  // unlike the struct form, which converts both sides back and compares those.
  EXPECT_TRUE(TokensAre(out, R"rust(
    #[repr(u8)] #[derive(Copy, Clone)] pub enum Color { Red = 5, Green = 1, #[doc = "b"] Blue = 0x3 }

    #[repr(transparent)]
    #[derive(::core::marker::Copy, ::core::clone::Clone, ::core::cmp::PartialEq, ::core::cmp::Eq)]
    #[derive(::core::cmp::Ord, ::core::cmp::PartialOrd)]
    #[doc = "[`ULE`](quorvec::ule::ULE) type for Color"]
    pub struct ColorULE(u8);

    unsafe impl quorvec::ule::ULE for ColorULE {
      #[inline]
      fn validate_bytes(bytes: &[u8]) -> ::core::result::Result<(), quorvec::ule::UleError> {
        for byte in bytes {
          match *byte {
            1u8 | 3u8 | 5u8 => {}
            _ => return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>())
          }
        }
        ::core::result::Result::Ok(())
      }
    }

    impl quorvec::ule::AsULE for Color {
      type ULE = ColorULE;
      fn to_unaligned(self) -> Self::ULE { ColorULE(self as u8) }
      fn from_unaligned(other: Self::ULE) -> Self {
        unsafe { ::core::mem::transmute::<u8, Self>(other.0) }
      }
    }

    impl Color {
      #[doc = r" Attempt to construct the value from its corresponding integer,"]
      #[doc = r" returning `None` if not possible"]
      pub(crate) fn new_from_u8(value: u8) -> ::core::option::Option<Self> {
        if <ColorULE as quorvec::ule::ULE>::validate_bytes(&[value]).is_ok() {
          ::core::option::Option::Some(quorvec::ule::AsULE::from_unaligned(ColorULE(value)))
        } else {
          ::core::option::Option::None
        }
      }
    }

    #[expect(clippy::derive_hash_xor_eq)]
    impl ::core::hash::Hash for ColorULE {
      fn hash<H>(&self, state: &mut H) where H: ::core::hash::Hasher {
        state.write(<ColorULE as quorvec::ule::ULE>::slice_as_bytes(&[*self]));
      }
    }

    impl ::core::fmt::Debug for ColorULE {
      fn fmt(&self, f: &mut ::core::fmt::Formatter) -> ::core::fmt::Result {
        let this = <Color as quorvec::ule::AsULE>::from_unaligned(*self);
        <Color as ::core::fmt::Debug>::fmt(&this, f)
      }
    }

    impl<'a> quorvec::maps::QuorMapKV<'a> for Color {
      type Container = quorvec::QuorVec<'a, Color>;
      type Slice = quorvec::QuorSlice<Color>;
      type GetType = ColorULE;
      type OwnedType = Color;
    }
  )rust"));
}

TEST(MakeUleEnumTest, PatternsAreTheDistinctDiscriminantsInAscendingOrder) {
  struct Case {
    std::string variants;
    std::string patterns;
  };
  // Values are compared as numbers after reading: 0x10, 16u8, 1_6 and 0o20 are all 16, so the four
  // variants leave one pattern. With 255 and 0b0 the smaller value moves to the front, giving 0u8
  // then 255u8.
  const std::vector<Case> cases = {
      {"A = 0, B = 1, C = 2", "0u8 | 1u8 | 2u8"},
      {"A = 5, B = 1, C = 3", "1u8 | 3u8 | 5u8"},
      {"A = 0", "0u8"},
      {"A = 255, B = 0b0", "0u8 | 255u8"},
      // Equal values stand once, however they are written.
      {"A = 0x10, B = 16u8, C = 1_6, D = 0o20", "16u8"},
      // A macro_rules `$e:expr` arrives as a none-delimited group.
      {"A = NONE_OPEN 7 NONE_CLOSE, B = NONE_OPEN NONE_OPEN 2u8 NONE_CLOSE NONE_CLOSE", "2u8 | 7u8"},
  };
  for (const Case& c : cases) {
    std::string src = "#[repr(u8)] enum E { " + c.variants + " }";
    TokenStream out = expand_make_ule("EULE", src);
    auto items = items_of(out);
    // The six items are the enum, the companion, the ULE impl, the AsULE impl, the inherent impl
    // and QuorMapKV, so index 2 below is the validator.
    ASSERT_EQ(items.size(), 6u) << src;
    EXPECT_TRUE(TokensAre(out, items[2].first, items[2].second,
                          "unsafe impl quorvec::ule::ULE for EULE { #[inline] fn validate_bytes(bytes: &[u8]) -> "
                          "::core::result::Result<(), quorvec::ule::UleError> { for byte in bytes { match *byte { " +
                              c.patterns +
                              " => {} _ => return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>()) "
                              "} } ::core::result::Result::Ok(()) } }"))
        << src;
  }
}

TEST(MakeUleEnumTest, OptionsAddOrRemoveExactlyTheirParts) {
  // An enum has no labels for PartialOrd or Ord, because its ordering is a derive attribute on the
  // companion and not an impl of its own.
  const std::string companion = "struct EULE", ule = "unsafe impl quorvec::ule::ULE for EULE",
                    as_ule = "impl quorvec::ule::AsULE for E", inherent = "impl E",
                    hash = "impl ::core::hash::Hash for EULE", debug = "impl ::core::fmt::Debug for EULE",
                    map_kv = "impl<'a> quorvec::maps::QuorMapKV<'a> for E", item = "enum E";
  struct Case {
    std::string attrs;
    std::vector<std::string> items;
    // Whether the companion carries the ordering derive. Labels drop attributes, so skipping Ord
    // would leave the list of items unchanged and go unnoticed without this flag.
    bool ord_derive;
  };
  const std::vector<Case> cases = {
      {"", {item, companion, ule, as_ule, inherent, map_kv}, true},
      {"#[quorvec::skip_derive(Ord)]", {item, companion, ule, as_ule, inherent, map_kv}, false},
      {"#[quorvec::skip_derive(QuorMapKV)]", {item, companion, ule, as_ule, inherent}, true},
      {"#[quorvec::derive(Debug)]", {item, companion, ule, as_ule, inherent, debug, map_kv}, true},
      {"#[quorvec::derive(Hash, Debug)] #[quorvec::skip_derive(Ord, QuorMapKV)]",
       {item, companion, ule, as_ule, inherent, hash, debug},
       false},
  };
  for (const Case& c : cases) {
    std::string src = "#[repr(u8)] " + c.attrs + " enum E { A = 1 }";
    TokenStream out = expand_make_ule("EULE", src);
    EXPECT_EQ(labels(out), normalized(c.items)) << src;
    auto items = items_of(out);
    ASSERT_GE(items.size(), 2u) << src;
    // The ordering derive has a fixed place between the basic derives and the doc attribute. When
    // Ord is skipped that text is simply absent, and nothing else on the companion changes.
    std::string expected_companion = std::string(
                                         "#[repr(transparent)] #[derive(::core::marker::Copy, ::core::clone::Clone, "
                                         "::core::cmp::PartialEq, ::core::cmp::Eq)] ") +
                                     (c.ord_derive ? "#[derive(::core::cmp::Ord, ::core::cmp::PartialOrd)] " : "") +
                                     "#[doc = \"[`ULE`](quorvec::ule::ULE) type for E\"] struct EULE(u8);";
    EXPECT_TRUE(TokensAre(out, items[1].first, items[1].second, expected_companion)) << src;
  }
}

// How each misuse is reported: the whole output, and where its error points.
struct ErrorCase {
  // The item is named S in these cases, because the helper passes SULE as the companion name and
  // the shared impl texts below mention both.
  std::string src;
  std::string output;
  std::string marker;  // the error's span: the first occurrence of this text
};

void check_error_cases(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    TokenStream out = expand_make_ule("SULE", c.src);
    EXPECT_TRUE(TokensAre(out, c.output)) << c.src;
    // Comparing with a list of one span also demands that there is exactly one error; a second
    // error would fail here even if the first pointed at the right place.
    EXPECT_EQ(error_spans(out), std::vector<SpanId>{span_at(c.src, c.marker)}) << c.src;
  }
}

// The message is put between quotes without escaping, so it must contain no quotes or backslashes.
// The messages passed in this file meet that.
std::string compile_error(const std::string& message) { return "::core::compile_error! { \"" + message + "\" }"; }

// This impl, and the Debug impl below, are still generated when the struct or enum form fails, so
// the error cases append them to the expected output after the error.
const std::string kMapKv =
    "impl<'a> quorvec::maps::QuorMapKV<'a> for S { type Container = quorvec::QuorVec<'a, S>; type Slice = "
    "quorvec::QuorSlice<S>; type GetType = SULE; type OwnedType = S; }";
const std::string kDebug =
    "impl ::core::fmt::Debug for SULE { fn fmt(&self, f: &mut ::core::fmt::Formatter) -> ::core::fmt::Result { let "
    "this = "
    "<S as quorvec::ule::AsULE>::from_unaligned(*self); <S as ::core::fmt::Debug>::fmt(&this, f) } }";

TEST(MakeUleErrorTest, RefusalsBeforeTheFormReplaceTheItem) {
  const std::string generics = compile_error("#[make_ule] must be applied to a struct without any generics");
  const std::string serde = compile_error("#[make_ule] does not support #[quorvec::derive(Serialize, Deserialize)]");
  const std::string not_struct = compile_error("#[make_ule] must be applied to a struct");
  // In each case the expected output is the error alone, without the item. For the unsupported
  // serde derives the marker is the first hash of the source, whichever attribute that belongs to;
  // for a union it is the first token left after the quorvec attribute is gone, so pub when there
  // is a visibility and union otherwise. An enum with generics gets the same wording as a struct.
  check_error_cases({
      {"struct S<T>(T);", generics, "<"},
      {"#[quorvec::derive(Debug)] struct S<'a> { a: &'a u8 }", generics, "<"},
      {"#[repr(u8)] enum S<const N: usize> { A = 0 }", generics, "<"},
      // The generics check comes before the attributes are read.
      {"#[quorvec::derive(Nope)] struct S<T>(T);", generics, "<"},
      // The serde refusal points at the item as written, quorvec attributes included.
      {"#[quorvec::derive(Serialize)] #[derive(Clone)] struct S { a: u8 }", serde, "#"},
      {"#[derive(Clone)] #[quorvec::derive(Deserialize)] struct S { a: u8 }", serde, "#"},
      {"#[quorvec::skip_derive(Nope)] struct S { a: u8 }",
       compile_error("Found unknown derive attribute for #[make_ule]: #[quorvec::skip_derive(Nope)]"), "Nope"},
      {"#[quorvec::format(I)] enum S { A = 0 }",
       compile_error("Found unknown derive attribute for #[make_ule]: #[quorvec::format(I)]"), "I)"},
      // A union is refused at the item as it stands after the removal.
      {"#[quorvec::derive(Debug)] union S { a: u8 }", not_struct, "union"},
      {"#[quorvec::derive(Debug)] pub union S { a: u8 }", not_struct, "pub"},
  });
}

TEST(MakeUleErrorTest, StructFormErrorsSitBesideTheItem) {
  const std::string empty = compile_error("#[make_ule] must be applied to a non-empty struct");
  // The error stands between the re-emitted item and the impls that do not depend on fields. The
  // second case skips QuorMapKV, so item and error are all that is left, and its error points at
  // the doc attribute because the quorvec one before it has been removed. A unit struct, empty
  // braces and empty parentheses count as equally empty.
  check_error_cases({
      {"#[quorvec::derive(Debug)] struct S;", "struct S; " + empty + kDebug + kMapKv, "struct"},
      {"#[quorvec::skip_derive(QuorMapKV)] #[doc = \"d\"] struct S {}", "#[doc = \"d\"] struct S {}" + empty, "#[doc"},
      {"pub struct S();", "pub struct S();" + empty + kMapKv, "pub"},
  });
}

TEST(MakeUleErrorTest, EnumFormErrorsSitBesideTheItem) {
  // None of the enum cases sets a quorvec option, so the default QuorMapKV impl always follows the
  // error and the item text can be reused unchanged as expected output.
  auto with = [](const std::string& item, const std::string& message) {
    return item + compile_error(message) + kMapKv;
  };
  const std::string repr = "#[make_ule] can only be applied to #[repr(u8)] enums";
  const std::string empty = "#[make_ule] cannot be applied to empty enums";
  const std::string dataless = "#[make_ule] can only be applied to enums with dataless variants";
  const std::string explicit_ = "#[make_ule] must be applied to enums with explicit discriminants";
  const std::string integer = "#[make_ule] must be applied to enums with explicit integer discriminants";
  const std::string range = "#[make_ule] only supports discriminants from 0 to 255";
  std::vector<ErrorCase> cases;
  auto add = [&](const std::string& item, const std::string& message, const std::string& marker) {
    cases.push_back({item, with(item, message), marker});
  };
  // The rules on the whole enum come first. A wrong or absent repr points at the start of the
  // item, which is its first attribute if it has one. Listing C next to u8 is accepted, as the
  // repr(u8, C) case gets past this rule and fails on a variant.
  add("enum S { A = 0 }", repr, "enum");
  add("#[repr(C)] enum S { A = 0 }", repr, "#");
  add("#[repr(u16)] pub enum S { A = 0 }", repr, "#");
  add("#[repr(u8)] enum S {}", empty, "#");
  add("#[repr(u8, C)] enum S { A = 0, B(u8) = 1 }", dataless, "B(");
  add("#[repr(u8)] enum S { A { x: u8 } = 0 }", dataless, "A {");
  add("#[repr(u8)] enum S { A = 0, B, C(u8) }", explicit_, "B,");
  add("#[repr(u8)] enum S { A = X }", integer, "X");
  add("#[repr(u8)] enum S { A = 1 + 1 }", integer, "1 +");
  add("#[repr(u8)] enum S { A = -1 }", integer, "-1");
  add("#[repr(u8)] enum S { A = (3) }", integer, "(3)");
  add("#[repr(u8)] enum S { A = 2 as u8 }", integer, "2 as");
  // This is two to the power 64, one more than a 64-bit value can hold, so it is reported as no
  // integer at all, with the span on the literal.
  add("#[repr(u8)] enum S { A = 18446744073709551616 }", integer, "18446744073709551616");
  // 256 can be read but lies outside the range, so the error differs and points at the variant,
  // including its attributes. The next case, 0x1_00, is 256 in hexadecimal.
  add("#[repr(u8)] enum S { A = 256 }", range, "A =");
  add("#[repr(u8)] enum S { #[doc = \"x\"] A = 0x1_00 }", range, "#[doc");
  // The first variant that breaks a rule decides; later ones are not looked at.
  add("#[repr(u8)] enum S { A = 0, B = 999, C, D(u8) }", range, "B =");
  check_error_cases(cases);
}

TEST(MakeUleEntryTest, MalformedArgumentsGiveOnlyTheParserError) {
  struct Case {
    std::string args;
    std::string marker;  // where the first error points; "" for the call site
  };
  // With no argument there is no token to point at, so the call site is used. A trailing comma
  // after a single name is refused just like a second name.
  const std::vector<Case> cases = {{"", ""}, {"A, B", ","}, {"FooULE,", ","}, {"()", "("}, {"struct", "struct"}};
  for (const Case& c : cases) {
    TokenStream args = lexed_with_none_groups(c.args);
    TokenStream out = expand(Macro::MakeULE, args, lexed_with_none_groups("struct S { a: u8 }"));
    // Only compile errors: the item and the generated code are gone.
    for (uint32_t i = 0; i < out.size(); ++i) EXPECT_FALSE(out.is_ident(i, "S")) << c.args;
    std::vector<SpanId> spans = error_spans(out);
    // Fatal, because spans[0] is read below.
    ASSERT_FALSE(spans.empty()) << c.args;
    // As many compile errors as items means that every item is one. The count itself is left open,
    // since one bad argument list may yield more than one error.
    EXPECT_EQ(spans.size(), items_of(out).size()) << c.args;
    EXPECT_EQ(spans[0], c.marker.empty() ? kCallSite : span_at(c.args, c.marker)) << c.args;
  }
}

TEST(MakeUleEntryTest, AMalformedItemIsReportedBeforeTheArguments) {
  // Both inputs are malformed: a function is not an item the macro takes, and two names are too
  // many. The single span at fn shows that the item is parsed first and that its error ends the
  // work.
  std::string src = "fn f() {}";
  TokenStream out = expand(Macro::MakeULE, lexed_with_none_groups("A, B"), lexed_with_none_groups(src));
  EXPECT_EQ(error_spans(out), std::vector<SpanId>{span_at(src, "fn")});
}

TEST(MakeUleEntryTest, ARawIdentifierNamesTheCompanion) {
  TokenStream out = expand_make_ule("r#Foo", "struct S(u8);");
  auto items = items_of(out);
  ASSERT_GE(items.size(), 3u);
  // The r# prefix must be kept in the companion's name, as identifiers are carried over as
  // written.
  EXPECT_EQ(label(out, items[2]), print(lexed_with_none_groups("struct r#Foo")));
}

TEST(GetExprIntTest, ReadsIntegerLiteralsOnly) {
  struct Case {
    std::string expr;
    std::optional<uint64_t> value;
  };
  // The suffix is dropped and underscores are ignored, so 0xFf_u64 reads as 255. In 0x1f32 the
  // letter f is a digit, whereas 2f32 is a float and gives no value. None groups are looked
  // through at any depth tried here, but written parentheses are not. UINT64_MAX is the largest
  // value accepted; one more gives no value instead of wrapping round.
  const std::vector<Case> cases = {
      {"3", 3},
      {"3u8", 3},
      {"0x03", 3},
      {"0b11", 3},
      {"0o17", 15},
      {"1_6", 16},
      {"0xFf_u64", 255},
      {"0x1f32", 0x1f32},  // hex digits, not a float suffix
      {"300u8", 300},      // the suffix is not checked against the value
      {"18446744073709551615", UINT64_MAX},
      {"NONE_OPEN 3 NONE_CLOSE", 3},
      {"NONE_OPEN NONE_OPEN 0x10 NONE_CLOSE NONE_CLOSE", 16},
      {"18446744073709551616", std::nullopt},
      {"0x1_0000_0000_0000_0000", std::nullopt},
      {"-1", std::nullopt},
      {"NONE_OPEN -1 NONE_CLOSE", std::nullopt},
      {"(3)", std::nullopt},
      {"1 + 1", std::nullopt},
      {"X", std::nullopt},
      {"true", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"2f32", std::nullopt},
      {"'a'", std::nullopt},
      {"b'a'", std::nullopt},
      {"\"3\"", std::nullopt},
  };
  for (const Case& c : cases) {
    TokenStream ts = lexed_with_none_groups(c.expr);
    // The whole token range is passed, so an expression with anything after its literal, such as 1
    // + 1, has to be refused and not read as 1.
    EXPECT_EQ(make_ule::get_expr_int(ts, 0, ts.size()), c.value) << c.expr;
  }
}

}  // namespace
}  // namespace qv
