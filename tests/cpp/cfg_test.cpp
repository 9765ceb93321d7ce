// Tests of conditional fields and variants: the condition read from a
// node's `cfg` and `cfg_attr` attributes, and how make_ule and make_varule
// carry it into the code they write, or refuse it.
#include "utils/cfg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib.h"
#include "syntax/item.h"
#include "syntax/printer.h"
#include "syntax/quote.h"
#include "test_support.h"
#include "token_match.h"
#include "utils/layout.h"

namespace qv {
namespace {

// The condition of the first field of `struct S { <field> }`.
struct FieldCase {
  // Kept next to the condition because the tests read the attributes and tokens again after
  // first_field returns, and `cond.first` is an index into this stream.
  std::unique_ptr<Parsed> parsed;
  CfgCondition cond;
};

// Splices the field text, attributes included, into a one-field struct, parses it and reads the
// condition of field 0. The text must be a complete named field without a trailing comma, such as
// `#[cfg(a)] a: u8`.
FieldCase first_field(const std::string& field) {
  FieldCase c{parse("struct S { " + field + " }"), {}};
  // The condition can be read only once the parse result sits in `c`, so `cond` starts out empty
  // and is filled here from the stream that `c` owns.
  c.cond = cfg_condition(c.parsed->ts, c.parsed->item.fields.fields.at(0).attrs);
  return c;
}

// Each row pairs a field with the one predicate that its attributes reduce to. Several
// contributing attributes are joined with `all(...)` in source order, while a lone one is kept
// bare, without a wrapper.
TEST(CfgConditionTest, PredicatesOfCfgAndCfgAttr) {
  struct Case {
    std::string field;
    std::string predicate;  // empty: the field exists in every configuration
  };
  // Worked row: for `cfg_attr(p, allow(unused), cfg(q), cfg(r),)` the field stays whenever p is
  // false, and when p is true both q and r must hold, hence `any(not(p), all(q, r))`. `allow` adds
  // nothing and the trailing comma is accepted. Nesting applies the same rule from the inside out,
  // so the inner `any(not(q), r)` becomes the second operand of the outer `any`.
  const Case cases[] = {
      {"a: u8", ""},
      {"#[doc = \"d\"] #[allow(dead_code)] a: u8", ""},
      {"#[cfg(feature = \"x\")] a: u8", "feature = \"x\""},
      {"#[cfg(all(unix, not(test)))] a: u8", "all(unix, not(test))"},
      {"#[cfg(a)] #[doc = \"d\"] #[cfg(b)] a: u8", "all(a, b)"},
      // A cfg_attr removes the field only where its predicate holds and its cfg fails.
      {"#[cfg_attr(p, cfg(q))] a: u8", "any(not(p), q)"},
      {"#[cfg_attr(p, allow(unused), cfg(q), cfg(r),)] a: u8", "any(not(p), all(q, r))"},
      {"#[cfg_attr(p, cfg_attr(q, cfg(r)))] a: u8", "any(not(p), any(not(q), r))"},
      {"#[cfg(a)] #[cfg_attr(p, cfg(q))] a: u8", "all(a, any(not(p), q))"},
      // Attributes that cannot remove the field, and a malformed cfg left to the compiler.
      {"#[cfg_attr(feature = \"serde\", serde(borrow))] a: u8", ""},
      {"#[cfg_attr(p, cfg_attr(q, doc = \"d\"))] a: u8", ""},
      {"#[cfg_attr(p)] a: u8", ""},
      {"#[cfg] a: u8", ""},
      {"#[cfg = \"x\"] a: u8", ""},
      {"#[x::cfg(a)] #[::cfg(b)] a: u8", ""},
  };
  for (const Case& c : cases) {
    FieldCase f = first_field(c.field);
    // An empty expected predicate doubles as the expectation that `configured` is false, so rows
    // for unconditional fields still check something before the loop skips them.
    EXPECT_EQ(f.cond.configured, !c.predicate.empty()) << c.field;
    if (c.predicate.empty()) continue;
    EXPECT_TRUE(TokensAre(f.cond.predicate, c.predicate)) << c.field;
  }
}

// The source has four attributes, of which the doc and the serde `cfg_attr` cannot remove the
// field. The condition must therefore begin at the third one, and its words must keep the
// positions the user wrote, so that a compiler message about a predicate lands on the user's text.
TEST(CfgConditionTest, ThePredicateKeepsTheUsersSpansAndFirstIsTheFirstContributingAttribute) {
  const std::string src = "struct S { #[doc = \"d\"] #[cfg_attr(p, serde(x))] #[cfg_attr(p, cfg(q))] #[cfg(r)] a: u8 }";
  auto p = parse(src);
  CfgCondition c = cfg_condition(p->ts, p->item.fields.fields[0].attrs);
  ASSERT_TRUE(c.configured);
  // `first` is a token index into the parsed stream, not an attribute number. Occurrences are
  // counted from 0, so 2 selects the third `#`, the one before `cfg_attr(p, cfg(q))`.
  EXPECT_EQ(p->ts[c.first].span, span_at(src, "#", 2));
  EXPECT_TRUE(TokensAre(c.predicate, "all(any(not(p), q), r)"));
  for (uint32_t i = 0; i < c.predicate.size(); ++i) {
    // Tokens other than identifiers get an empty text, so punctuation and delimiters fall through
    // to the call-site expectation below.
    std::string_view text = c.predicate[i].kind == TokenKind::Ident ? c.predicate.text(i) : "";
    // Words the predicate builder adds itself, `all`, `any` and `not`, have no place in the source
    // and carry the call-site span.
    SpanId expected = kCallSite;
    // `p,` occurs twice. Occurrence 0 belongs to the serde attribute, which contributes nothing,
    // so the predicate's p must come from occurrence 1.
    if (text == "p") expected = span_at(src, "p,", 1);
    if (text == "q") expected = span_at(src, "q)");
    if (text == "r") expected = span_at(src, "r)");
    EXPECT_EQ(c.predicate[i].span, expected) << "token " << i << " " << text;
  }
}

// The search looks at the attributes a `cfg_attr` would apply, through nested `cfg_attr`s, and not
// at its predicate. A match is a path of exactly two segments that starts with `quorvec`, with or
// without a leading `::`. The last row is false because its quorvec attribute stands directly on
// the field, outside a `cfg_attr`.
TEST(CfgConditionTest, CfgAttrWithAQuorvecAttributeAtAnyDepth) {
  const std::pair<std::string, bool> cases[] = {
      {"#[cfg_attr(p, quorvec::varule(NameULE))] a: u8", true},
      {"#[cfg_attr(p, ::quorvec::varule(NameULE))] a: u8", true},
      {"#[cfg_attr(p, serde(borrow), quorvec::derive(Debug))] a: u8", true},
      {"#[cfg_attr(p, cfg_attr(q, quorvec::varule(X)))] a: u8", true},
      {"#[cfg_attr(p, serde(borrow))] a: u8", false},
      // Not quorvec attributes: one or three segments, or only a predicate word.
      {"#[cfg_attr(p, quorvec)] a: u8", false},
      {"#[cfg_attr(p, quorvec::a::b)] a: u8", false},
      {"#[cfg_attr(quorvec, doc = \"d\")] a: u8", false},
      {"#[quorvec::varule(X)] a: u8", false},
  };
  for (const auto& [field, holds] : cases) {
    FieldCase f = first_field(field);
    const Attribute* a = cfg_attr_with_quorvec(f.parsed->ts, f.parsed->item.fields.fields[0].attrs);
    EXPECT_EQ(a != nullptr, holds) << field;
  }
}

// A handler that writes `pf(accessor, prev, size)`.
void pf(const FieldInfo& f, const TokenStream& prev, const TokenStream& size, TokenStream& out) {
  // Static, so the template text is parsed on the first call and reused for every later field. The
  // keys given to expand must match the `#` names in it.
  static const Template t("pf(#a, #prev, #size)");
  t.expand(out, {{"a", f.accessor}, {"prev", prev}, {"size", size}});
}

// SIZE_1 is defined twice under opposite conditions, so exactly one definition is compiled and
// OFFSET_1 exists in both configurations. With x off, SIZE_1 is 0, OFFSET_1 equals OFFSET_0, and c
// starts right where a ends. The constants for c need no condition of their own.
TEST(CfgLayoutTest, AConfiguredFieldIsZeroSizedWhereItIsConfiguredOut) {
  auto p = parse("struct S { a: u16, #[cfg(x)] b: char, c: u8 }");
  std::vector<FieldInfo> list = FieldInfo::make_list(p->ts, p->item.fields.fields);
  auto [code, end] = generate_per_field_offsets(list, true, &pf);
  // What the handler writes for b is wrapped in a block under `#[cfg(x)]`, because one attribute
  // has to cover all of it however many statements it holds. The handler itself is called the same
  // way for all three fields and knows nothing of the condition.
  EXPECT_TRUE(TokensAre(code,
                        "const QUOR: usize = 0; ;"
                        "const SIZE_0: usize = ::core::mem::size_of::<<u16 as quorvec::ule::AsULE>::ULE>();"
                        "const OFFSET_0: usize = QUOR + SIZE_0; pf(a, QUOR, SIZE_0) ; ;"
                        "#[cfg(x)] const SIZE_1: usize = ::core::mem::size_of::<<char as quorvec::ule::AsULE>::ULE>();"
                        "#[cfg(not(x))] const SIZE_1: usize = 0;"
                        "const OFFSET_1: usize = OFFSET_0 + SIZE_1; #[cfg(x)] { pf(b, OFFSET_0, SIZE_1) } ; ;"
                        "const SIZE_2: usize = ::core::mem::size_of::<<u8 as quorvec::ule::AsULE>::ULE>();"
                        "const OFFSET_2: usize = OFFSET_1 + SIZE_2; pf(c, OFFSET_1, SIZE_2) ;"));
  // The second result names the last offset constant, which is the total size of the fields. It is
  // independent of the configuration, since only the values behind the names change.
  EXPECT_TRUE(TokensAre(end, "OFFSET_2"));
}

// --- make_ule ----------------------------------------------------------------------------

TokenStream expand_make(Macro m, std::string_view args, std::string_view src) {
  return expand(m, lexed(args), lexed_with_none_groups(src));
}

// The item of `out` that starts with `head` (its attributes skipped).
std::pair<uint32_t, uint32_t> item_starting(const TokenStream& out, std::string_view head) {
  // The head is lexed too, so the comparison goes token by token and spacing does not matter. The
  // first matching item wins, and the returned range still includes its leading attributes.
  TokenStream want = lexed(head);
  for (auto item : items_of(out)) {
    uint32_t i = item.first;
    while (out.is_punct(i, '#') && i + 1 < item.second && out.is_open(i + 1, Delimiter::Bracket)) i = out.next(i + 1);
    // The length check comes first so that an item shorter than the head is passed over instead of
    // being compared beyond its end.
    if (i + want.size() <= item.second && same_tokens(out, i, i + want.size(), want, 0, want.size(), nullptr))
      return item;
  }
  // Reports the failure without stopping the test. The caller then gets an empty range, so its own
  // comparison fails as well.
  ADD_FAILURE() << "no item starts with " << head << " in " << print(out);
  return {0, 0};
}

// Wraps the arms in the whole expected impl. The last arm's `=> {}` is supplied here, so `arms`
// must end in a bare pattern. The `_` arm then rejects each byte that no compiled arm accepts.
std::string enum_validate(const std::string& arms) {
  return "unsafe impl quorvec::ule::ULE for EULE { #[inline] fn validate_bytes(bytes: &[u8]) -> "
         "::core::result::Result<(), quorvec::ule::UleError> { for byte in bytes { match *byte { " +
         arms +
         " => {} _ => return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>()) } } "
         "::core::result::Result::Ok(()) } }";
}

// An attribute can stand on a match arm but not on one alternative inside a pattern. Unconditional
// values therefore share a single leading arm, and each conditional value needs a separate one.
TEST(CfgMakeUleTest, EachConfiguredVariantIsAnArmOfItsOwnUnderItsCondition) {
  struct Case {
    std::string variants;
    std::string arms;  // the match arms before the final `=> {}`
  };
  // In the first row 0 and 2 merge into `0u8 | 2u8`, and 1 follows under x. Equal values are
  // treated in two ways: `B = 5` is dropped because A already accepts 5 unconditionally, but the
  // two variants with value 1 both keep their arms, since neither condition alone covers every
  // configuration.
  const Case cases[] = {
      {"A = 0, #[cfg(x)] B = 1, C = 2", "0u8 | 2u8 => {} #[cfg(x)] 1u8"},
      // In ascending order of value; a cfg_attr that can remove the variant is its condition.
      {"#[cfg(y)] D = 9, A = 3, #[cfg_attr(p, cfg(q))] B = 4",
       "3u8 => {} #[cfg(any(not(p), q))] 4u8 => {} #[cfg(y)] 9u8"},
      // No variant without a condition: the first arm is a configured one.
      {"#[cfg(x)] A = 1, #[cfg(not(x))] B = 1", "#[cfg(x)] 1u8 => {} #[cfg(not(x))] 1u8"},
      // A value that a variant has unconditionally is accepted already.
      {"A = 5, #[cfg(x)] B = 5", "5u8"},
      // Other attributes do not make a condition.
      {"#[cfg_attr(x, doc = \"d\")] A = 0", "0u8"},
  };
  for (const Case& c : cases) {
    std::string src = "#[repr(u8)] enum E { " + c.variants + " }";
    TokenStream out = expand_make(Macro::MakeULE, "EULE", src);
    auto item = item_starting(out, "unsafe impl quorvec::ule::ULE");
    EXPECT_TRUE(TokensAre(out, item.first, item.second, enum_validate(c.arms))) << src;
    // The enum is re-emitted with its attributes.
    auto items = items_of(out);
    // The enum comes first in the output and must equal the source token for token, so the
    // conditions stay on its variants as well as on the arms.
    EXPECT_TRUE(TokensAre(out, items[0].first, items[0].second, src)) << src;
  }
}

// The condition has to follow y into the companion's field list and both struct literals. If one
// of them lacked it, turning the feature off would leave a reference to a field that does not
// exist.
TEST(CfgMakeUleTest, AConfiguredFieldIsCarriedIntoTheCompanionAndBothConversions) {
  TokenStream out = expand_make(Macro::MakeULE, "PULE",
                                "struct P { x: u16, #[cfg(feature = \"e\")] #[doc = \"y\"] pub y: char, z: u8 }");
  auto as_ule = item_starting(out, "impl quorvec::ule::AsULE for P");
  EXPECT_TRUE(TokensAre(out, as_ule.first, as_ule.second, R"rust(
    impl quorvec::ule::AsULE for P {
      type ULE = PULE;
      fn to_unaligned(self) -> Self::ULE {
        PULE {
          x: <u16 as quorvec::ule::AsULE>::to_unaligned(self.x),
          #[cfg(feature = "e")] y: <char as quorvec::ule::AsULE>::to_unaligned(self.y),
          z: <u8 as quorvec::ule::AsULE>::to_unaligned(self.z)
        }
      }
      fn from_unaligned(unaligned: Self::ULE) -> Self {
        Self {
          x: <u16 as quorvec::ule::AsULE>::from_unaligned(unaligned.x),
          #[cfg(feature = "e")] y: <char as quorvec::ule::AsULE>::from_unaligned(unaligned.y),
          z: <u8 as quorvec::ule::AsULE>::from_unaligned(unaligned.z)
        }
      }
    }
  )rust"));
  auto companion = item_starting(out, "struct PULE");
  // The `pub` of y is kept, while its doc attribute is not copied: only the condition travels with
  // the field.
  EXPECT_TRUE(TokensAre(out, companion.first, companion.second, R"rust(
    #[repr(C, packed)]
    #[derive(::core::marker::Copy, ::core::clone::Clone, ::core::cmp::PartialEq, ::core::cmp::Eq)]
    #[doc = "[`ULE`](quorvec::ule::ULE) type for [`P`]"] #[allow(missing_docs)]
    struct PULE {
      x: <u16 as quorvec::ule::AsULE>::ULE,
      #[cfg(feature = "e")] pub y: <char as quorvec::ule::AsULE>::ULE,
      z: <u8 as quorvec::ule::AsULE>::ULE
    }
  )rust"));
  // The companion's validation is the ULE derive's over the same condition.
  auto ule = item_starting(out, "unsafe impl quorvec::ule::ULE for PULE");
  // Only the part that concerns y is compared. The size constant has its zero-sized twin, and the
  // validation of y's bytes is a block under the condition, so with the feature off nothing is
  // validated for y and z follows x directly.
  TokenStream want = lexed(
      "#[cfg(feature = \"e\")] const SIZE_1: usize = ::core::mem::size_of::<<char as quorvec::ule::AsULE>::ULE>();"
      "#[cfg(not(feature = \"e\"))] const SIZE_1: usize = 0;"
      "const OFFSET_1: usize = OFFSET_0 + SIZE_1;"
      "#[cfg(feature = \"e\")] { if let ::core::option::Option::Some(bytes) = bytes_one.get(OFFSET_0..OFFSET_0 + SIZE_1) {"
      "  <<char as quorvec::ule::AsULE>::ULE as quorvec::ule::ULE>::validate_bytes(bytes)?;"
      "} else { return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>()); } } ; ;");
  bool found = false;
  // Slides the expected tokens over the impl one position at a time. The length is added on the
  // left instead of subtracted on the right, so an impl shorter than the fragment cannot make the
  // unsigned arithmetic wrap.
  for (uint32_t i = ule.first; i + want.size() <= ule.second && !found; ++i)
    found = same_tokens(out, i, i + want.size(), want, 0, want.size(), nullptr);
  EXPECT_TRUE(found) << print(out, ule.first, ule.second);
}

// The compile errors in `out`: (span, message literal as written).
std::vector<std::pair<SpanId, std::string>> errors_in(const TokenStream& out) {
  std::vector<std::pair<SpanId, std::string>> errs;
  // The message is the third token after the name: `compile_error`, `!`, the opening delimiter,
  // then the literal. The bound keeps that read inside the stream. The span is taken from the name
  // itself.
  for (uint32_t i = 0; i + 3 < out.size(); ++i)
    if (out.is_ident(i, "compile_error")) errs.emplace_back(out[i].span, std::string(out.text(i + 3)));
  return errs;
}

struct RefusalCase {
  Macro macro;
  std::string src;
  std::string marker;  // where the error points: the first occurrence of this text
  // Counted from 0, so 1 with the marker `#` selects the second `#` in `src`.
  int nth;
  std::string message;
};

// Each source must give exactly one error with the full expected text, placed on the attribute
// that causes the refusal and not on the field or the item.
TEST(CfgRefusalTest, EachRefusalPointsAtTheAttributeConcerned) {
  const std::string opt_ule =
      "#[make_ule] cannot apply a #[quorvec::] attribute under #[cfg_attr]: it reads the item before the condition "
      "is known; write the attribute without #[cfg_attr]";
  const std::string opt_var =
      "#[make_varule] cannot apply a #[quorvec::] attribute under #[cfg_attr]: it reads the item before the "
      "condition is known; write the attribute without #[cfg_attr]";
  const std::string tuple_ule =
      "#[make_ule] does not support #[cfg] on the fields of a tuple struct: the positions of the fields after it "
      "would change with the configuration; use named fields";
  const std::string tuple_var =
      "#[make_varule] does not support #[cfg] on the fields of a tuple struct: the positions of the fields after it "
      "would change with the configuration; use named fields";
  const std::string every =
      "#[make_ule] needs a field without #[cfg]: in a configuration without any field the companion would have no "
      "bytes";
  const std::string unsized_ =
      "#[make_varule] does not support #[cfg] on a variable-size field: the companion's variable-size storage cannot "
      "follow the configuration";
  // Position 1 is used where an unrelated attribute comes first, such as a doc or the enum's
  // `repr`. The two fields under x and `not(x)` are refused although one of them is present in
  // either configuration, because the rule asks for a field with no condition at all. Likewise a
  // tuple struct is refused even when its only field is the conditional one.
  const RefusalCase cases[] = {
      {Macro::MakeULE, "struct S { a: u8, #[doc = \"d\"] #[cfg_attr(p, quorvec::varule(X))] b: u8 }", "#", 1, opt_ule},
      {Macro::MakeULE, "#[repr(u8)] enum E { A = 0, #[cfg_attr(p, cfg_attr(q, ::quorvec::derive(Debug)))] B = 1 }", "#",
       1, opt_ule},
      // The option is refused before the variant's other rules are looked at.
      {Macro::MakeULE, "#[repr(u8)] enum E { #[cfg_attr(p, quorvec::x)] A }", "#", 1, opt_ule},
      {Macro::MakeULE, "struct S(u8, #[cfg(x)] u16, u32);", "#", 0, tuple_ule},
      {Macro::MakeULE, "struct S(#[cfg_attr(p, cfg(q))] u8);", "#", 0, tuple_ule},
      {Macro::MakeULE, "struct S { #[doc = \"d\"] #[cfg(x)] a: u8, #[cfg(not(x))] b: u8 }", "#", 1, every},
      {Macro::MakeVarULE, "struct S<'a> { n: u8, #[cfg(x)] name: Cow<'a, str> }", "#", 0, unsized_},
      {Macro::MakeVarULE, "struct S<'a> { a: Cow<'a, str>, #[cfg_attr(p, cfg(q))] b: &'a [u8] }", "#", 0, unsized_},
      {Macro::MakeVarULE, "struct S<'a> { #[cfg(x)] #[quorvec::varule(XULE)] x: X }", "#", 0, unsized_},
      {Macro::MakeVarULE, "struct S<'a> { #[cfg_attr(p, quorvec::varule(XULE))] name: Cow<'a, str> }", "#", 0, opt_var},
      {Macro::MakeVarULE, "struct S<'a>(#[cfg(x)] u8, Cow<'a, str>);", "#", 0, tuple_var},
  };
  for (const RefusalCase& c : cases) {
    TokenStream out = expand_make(c.macro, "SULE", c.src);
    auto errs = errors_in(out);
    // Fatal, because the checks below read `errs[0]`, which does not exist if the macro accepted
    // the item.
    ASSERT_EQ(errs.size(), 1u) << c.src << "\n" << print(out);
    EXPECT_EQ(errs[0].first, span_at(c.src, c.marker, c.nth)) << c.src;
    // The literal is collected with its quotes, so they are added to the expected message.
    EXPECT_EQ(errs[0].second, "\"" + c.message + "\"") << c.src;
  }
}

// After a make_ule refusal the output holds two items, the struct and the error, so other code
// that uses the struct still finds it. After a make_varule refusal the error is the sole item.
TEST(CfgRefusalTest, AMakeUleRefusalSitsBesideTheItemAndAMakeVarULERefusalReplacesIt) {
  const std::string ule_src = "#[quorvec::skip_derive(QuorMapKV)] struct S(#[cfg(x)] u8);";
  TokenStream ule_out = expand_make(Macro::MakeULE, "SULE", ule_src);
  auto ule_items = items_of(ule_out);
  ASSERT_EQ(ule_items.size(), 2u);
  // The re-emitted struct has lost its quorvec attribute but keeps the refused `#[cfg(x)]` as
  // written.
  EXPECT_TRUE(TokensAre(ule_out, ule_items[0].first, ule_items[0].second, "struct S(#[cfg(x)] u8);"));
  TokenStream var_out = expand_make(Macro::MakeVarULE, "SULE", "struct S<'a> { #[cfg(x)] a: Cow<'a, str> }");
  EXPECT_EQ(items_of(var_out).size(), 1u);
  EXPECT_EQ(errors_in(var_out).size(), 1u);
}

// --- make_varule -------------------------------------------------------------------------

TEST(CfgMakeVarULETest, AConfiguredSizedFieldIsCarriedIntoEveryPieceThatNamesIt) {
  // The variable-size field is declared between the two conditional ones on purpose. Rust allows
  // an unsized field only in last place, so the companion must move c ahead of name, with each
  // condition moving along with its field.
  TokenStream out = expand_make(Macro::MakeVarULE, "RULE",
                                "struct R<'a> { #[cfg(x)] id: u16, name: Cow<'a, str>, #[cfg(not(x))] c: char }");
  auto companion = item_starting(out, "struct RULE");
  EXPECT_TRUE(TokensAre(out, companion.first, companion.second, R"rust(
    #[repr(C, packed)]
    #[doc = "[`VarULE`](quorvec::ule::VarULE) type for [`R`]. See [`R`] for documentation."]
    #[allow(missing_docs)]
    struct RULE {
      #[cfg(x)] id: <u16 as quorvec::ule::AsULE>::ULE,
      #[cfg(not(x))] c: <char as quorvec::ule::AsULE>::ULE,
      name: str
    }
  )rust"));
  // The sums keep one term per sized field in every configuration: each term is a block with two
  // opposite definitions of SIZE, and the absent field adds 0. The negation is added mechanically,
  // so for c, whose condition is already `not(x)`, the zero definition stands under `not(not(x))`.
  const std::string fragments[] = {
      // The encoded length: a leading term in parentheses, so that it is not a block statement.
      "fn encode_var_ule_len(&self) -> usize {"
      "  ({ #[cfg(x)] const SIZE: usize = ::core::mem::size_of::<<u16 as quorvec::ule::AsULE>::ULE>();"
      "     #[cfg(not(x))] const SIZE: usize = 0; SIZE }) +"
      "  ({ #[cfg(not(x))] const SIZE: usize = ::core::mem::size_of::<<char as quorvec::ule::AsULE>::ULE>();"
      "     #[cfg(not(not(x)))] const SIZE: usize = 0; SIZE }) +"
      "  <str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.name, )"
      "}",
      // The write of a configured field is a block under its condition.
      "#[cfg(x)] { #[expect(clippy::indexing_slicing)] let out = &mut dst[QUOR..QUOR + SIZE_0];"
      "  let unaligned = quorvec::ule::AsULE::to_unaligned(self.id); let unaligned_slice = &[unaligned];"
      "  let src = <<u16 as quorvec::ule::AsULE>::ULE as quorvec::ule::ULE>::slice_as_bytes(unaligned_slice);"
      "  out.copy_from_slice(src); } ;",
      // The conversion back.
      "Self { #[cfg(x)] id: <u16 as quorvec::ule::AsULE>::from_unaligned(other.id),"
      "  #[cfg(not(x))] c: <char as quorvec::ule::AsULE>::from_unaligned(other.c),"
      "  name: <Cow<'a, str> as quorvec::__quorvec_internal_reexport::QuorFrom<'a, str>>::quor_from(&other.name) }",
      // The size of the sized prefix, beside the VarULE impl.
      "const __IMPL_VarULE_FOR_RULE_ULE_SIZE: usize = 0"
      "  + { #[cfg(x)] const SIZE: usize = ::core::mem::size_of::<<u16 as quorvec::ule::AsULE>::ULE>();"
      "      #[cfg(not(x))] const SIZE: usize = 0; SIZE }"
      "  + { #[cfg(not(x))] const SIZE: usize = ::core::mem::size_of::<<char as quorvec::ule::AsULE>::ULE>();"
      "      #[cfg(not(not(x)))] const SIZE: usize = 0; SIZE };",
  };
  for (const std::string& f : fragments) {
    TokenStream want = lexed(f);
    bool found = false;
    // Searches the whole output, since the fragments belong to different items. Each is looked up
    // separately, so one that is absent does not hide the result for the others.
    for (uint32_t i = 0; i + want.size() <= out.size() && !found; ++i)
      found = same_tokens(out, i, i + want.size(), want, 0, want.size(), nullptr);
    EXPECT_TRUE(found) << "not found: " << f;
  }
}

}  // namespace
}  // namespace qv
