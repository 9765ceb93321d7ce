/*
 * Checks how the `quorvec::` attributes of an item or a field are read, taken off it and refused.
 * Most tests walk a table of source strings: each string is parsed, one extraction function runs
 * on the attribute list, and the result is compared as option flags, tokens or an error message
 * with its span. The functions edit the list in place while the attributes keep pointing into the
 * parsed token stream, so the tests print what is left in the list after the call. The lower-level
 * helpers work on the list that `extract_quorvec_attributes` has split off, so that call comes
 * first in their tests.
 */
#include "utils/attrs.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "syntax/item.h"
#include "syntax/lexer.h"
#include "syntax/printer.h"
#include "test_support.h"
#include "token_match.h"

namespace qv {
namespace {

// Copies the tokens of each attribute out of `ts`, in list order. `ts` must be the stream the
// attributes were parsed from, because `pound` and `end` are positions in it. An empty list gives
// an empty stream, which the tables write as "".
TokenStream printed_attrs(const TokenStream& ts, const std::vector<Attribute>& attrs) {
  TokenStream out;
  for (const Attribute& a : attrs) out.append(ts, a.pound, a.end);
  return out;
}

// A span the item-level extraction can only have got from its caller.
constexpr SpanId kCallerSpan = 4242;

// One refused attribute list, with the message and the place expected for it. The place is given
// as text to look up in the source, so a case can be edited without recounting offsets.
struct ItemErrorCase {
  // True runs the case as `make_varule`, false as `make_ule`. This picks the macro named in the
  // message and also the accepted words: `skip_derive(ToOwned)` is refused for `make_ule` but read
  // for `make_varule`.
  bool is_var;
  std::string attrs;  // written in front of "struct S { a: u8 }"
  std::string message;
  std::string marker;  // where the error points; "" for the caller's span, "<call site>" for kCallSite
  // Which occurrence of `marker` is meant, counted from 0. In
  // `#[quorvec::format(quorvec::vecs::Index32)]` the argument's first token is occurrence 1 of
  // `quorvec`, since occurrence 0 is in the attribute's own path.
  int nth = 0;
};

TEST(ExtractAttributesCommonTest, ReportsEachMessageAtItsSpan) {
  // `Serialize` and `Deserialize` are known words even for `make_ule`, so they do not get the
  // unknown-word message at the word. They are refused by a separate check, which has no single
  // token to blame and uses the span its caller passed in.
  const std::vector<ItemErrorCase> cases = {
      // Malformed argument lists.
      {false, "#[quorvec::derive]", "#[quorvec::derive(..)] takes in a comma separated list of identifiers", "#"},
      {false, "#[quorvec::derive = \"Debug\"]", "#[quorvec::derive(..)] takes in a comma separated list of identifiers",
       "#"},
      {false, "#[quorvec::derive(Debug)] #[quorvec::derive(core::fmt::Debug)]",
       "#[quorvec::derive(..)] takes in a comma separated list of identifiers", "#", 1},
      {true, "#[quorvec::skip_derive(Ord Hash)]",
       "#[quorvec::skip_derive(..)] takes in a comma separated list of identifiers", "#"},
      {true, "#[quorvec::format]", "#[quorvec::format(..)] takes in a comma separated list of identifiers", "#"},
      {true, "#[quorvec::format = \"x\"]", "#[quorvec::format(..)] takes in a comma separated list of identifiers",
       "#"},
      // The last malformed attribute of a name is the one reported.
      {false, "#[quorvec::skip_derive(1)] #[quorvec::skip_derive(Ord)] #[quorvec::skip_derive(a b)]",
       "#[quorvec::skip_derive(..)] takes in a comma separated list of identifiers", "#", 2},
      // A second format, also under make_ule: the lists are read before anything is refused.
      {true, "#[quorvec::format(A)] #[quorvec::format(B)]",
       "Can only specify a single VarQuorVecFormat via #[quorvec::format(..)]", "#", 1},
      {false, "#[quorvec::format(A)] #[quorvec::format(B)] #[quorvec::format(C)]",
       "Can only specify a single VarQuorVecFormat via #[quorvec::format(..)]", "#", 2},
      // Leftover quorvec attributes.
      {true, "#[quorvec::varule(NameULE)]", "Found unknown or duplicate attribute for #[make_varule]", "#"},
      {false, "#[derive(Clone)] #[quorvec::derives(Debug)] #[quorvec::nope]",
       "Found unknown or duplicate attribute for #[make_ule]", "#", 1},
      // Unknown words.
      {false, "#[quorvec::derive(Debug, Clone)]",
       "Found unknown derive attribute for #[make_ule]: #[quorvec::derive(Clone)]", "Clone"},
      {true, "#[quorvec::derive(Serialize)] #[quorvec::derive(Eq)]",
       "Found unknown derive attribute for #[make_varule]: #[quorvec::derive(Eq)]", "Eq"},
      {false, "#[quorvec::skip_derive(ToOwned)]",
       "Found unknown derive attribute for #[make_ule]: #[quorvec::skip_derive(ToOwned)]", "ToOwned"},
      {false, "#[quorvec::skip_derive(Ord, From)]",
       "Found unknown derive attribute for #[make_ule]: #[quorvec::skip_derive(From)]", "From"},
      {true, "#[quorvec::skip_derive(Hash)]",
       "Found unknown derive attribute for #[make_varule]: #[quorvec::skip_derive(Hash)]", "Hash"},
      // The format refusal of make_ule, at the first token of its arguments.
      {false, "#[quorvec::format(MyIndex)]",
       "Found unknown derive attribute for #[make_ule]: #[quorvec::format(MyIndex)]", "MyIndex"},
      {false, "#[quorvec::format(quorvec::vecs::Index32)]",
       "Found unknown derive attribute for #[make_ule]: #[quorvec::format(quorvec :: vecs :: Index32)]", "quorvec", 1},
      {false, "#[quorvec::format()]", "Found unknown derive attribute for #[make_ule]: #[quorvec::format()]",
       "<call site>"},
      // A make_varule format that is not one type, at the offending token
      // (the companion would not parse otherwise).
      {true, "#[quorvec::format(quorvec::ve~s::Index32)]", "unexpected token", "~"},
      {true, "#[quorvec::format(Index16, Index32)]", "unexpected token", ","},
      {true, "#[quorvec::format(Vec<u8)]", "unexpected end of input, expected `>` or `,`", "u8"},
      // The serde refusal of make_ule, at the caller's span.
      {false, "#[quorvec::derive(Serialize)]",
       "#[make_ule] does not support #[quorvec::derive(Serialize, Deserialize)]", ""},
      {false, "#[quorvec::derive(Debug, Deserialize)]",
       "#[make_ule] does not support #[quorvec::derive(Serialize, Deserialize)]", ""},
  };
  for (const ItemErrorCase& c : cases) {
    std::string src = c.attrs + " struct S { a: u8 }";
    auto p = parse(src);
    QuorVecAttrs out;
    Error err;
    ASSERT_FALSE(extract_attributes_common(p->ts, p->item.attrs, kCallerSpan, c.is_var, out, err)) << src;
    // Exactly one message is expected even when several attributes are wrong. With three `format`
    // attributes the second and the third are both duplicates, and only the third is reported. The
    // assertion also guards the indexing of `messages[0]` below.
    ASSERT_EQ(err.messages.size(), 1u) << src;
    EXPECT_EQ(err.messages[0].text, c.message) << src;
    // The lexer's spans are 1 + byte offset. In `#[quorvec::derive(Debug, Clone)]` the word
    // `Clone` starts at byte 25, so its span is 26. The sources here are far shorter than 4242
    // bytes, so no token can have `kCallerSpan` by accident.
    SpanId want = c.marker.empty()            ? kCallerSpan
                  : c.marker == "<call site>" ? kCallSite
                                              : span_at(src, c.marker, c.nth);
    // Start and end are the same span because an error points at one token. A malformed attribute
    // is marked at its `#`, not over its whole length.
    EXPECT_EQ(err.messages[0].start, want) << src;
    EXPECT_EQ(err.messages[0].end, want) << src;
  }
}

// Each pair breaks two rules; the step that runs first decides the message.
TEST(ExtractAttributesCommonTest, ChecksRunInStepOrder) {
  // There is no marker here: the two broken rules of a case give different messages, so the text
  // alone tells which check ran first.
  struct Case {
    bool is_var;
    std::string attrs;
    std::string message;
  };
  // Together the pairs fix one order: the lists of derive, skip_derive and format, then leftover
  // attributes, derive words, skip_derive words, the format refusal and last the serde refusal. In
  // each case the attribute to be reported stands second in the source, so checks that simply
  // followed source order would give the other message.
  const std::vector<Case> cases = {
      // Every list is parsed before any word is checked.
      {false, "#[quorvec::derive(Nope)] #[quorvec::skip_derive(=)]",
       "#[quorvec::skip_derive(..)] takes in a comma separated list of identifiers"},
      // derive is parsed before skip_derive, skip_derive before format.
      {false, "#[quorvec::skip_derive(=)] #[quorvec::derive(=)]",
       "#[quorvec::derive(..)] takes in a comma separated list of identifiers"},
      {true, "#[quorvec::format] #[quorvec::skip_derive(=)]",
       "#[quorvec::skip_derive(..)] takes in a comma separated list of identifiers"},
      // Lists before leftovers, leftovers before words.
      {true, "#[quorvec::varule(X)] #[quorvec::format]",
       "#[quorvec::format(..)] takes in a comma separated list of identifiers"},
      {false, "#[quorvec::derive(Nope)] #[quorvec::other]", "Found unknown or duplicate attribute for #[make_ule]"},
      // derive words before skip_derive words, both before the format refusal.
      {false, "#[quorvec::skip_derive(Nope)] #[quorvec::derive(Nah)]",
       "Found unknown derive attribute for #[make_ule]: #[quorvec::derive(Nah)]"},
      {false, "#[quorvec::format(I)] #[quorvec::skip_derive(ToOwned)]",
       "Found unknown derive attribute for #[make_ule]: #[quorvec::skip_derive(ToOwned)]"},
      // The format refusal before the serde refusal.
      {false, "#[quorvec::derive(Serialize)] #[quorvec::format(I)]",
       "Found unknown derive attribute for #[make_ule]: #[quorvec::format(I)]"},
  };
  for (const Case& c : cases) {
    std::string src = c.attrs + " struct S;";
    auto p = parse(src);
    QuorVecAttrs out;
    Error err;
    ASSERT_FALSE(extract_attributes_common(p->ts, p->item.attrs, kCallerSpan, c.is_var, out, err)) << src;
    EXPECT_EQ(err.messages.at(0).text, c.message) << src;
  }
}

TEST(ExtractAttributesCommonTest, ReadsOptionsAndKeepsOtherAttributesInOrder) {
  // A list that must be accepted. `expected` holds only the flags, while the format is compared
  // through the separate `format` string, so `expected.format` is never looked at.
  struct Case {
    bool is_var;
    std::string attrs;
    QuorVecAttrs expected;
    std::string remaining;
    std::string format;  // expected format tokens; "" for none
  };
  // Builds an expected value inside the table: `set` changes a default `QuorVecAttrs`, and the
  // flags it does not touch keep their defaults. Those are compared as well, so a word that
  // switched on an extra flag would fail the case.
  auto flags = [](auto set) {
    QuorVecAttrs a;
    set(a);
    return a;
  };
  // Repeating a word is allowed, within one list or across attributes, because it only sets the
  // same flag again. This differs from `format`, where a second attribute is an error.
  const std::vector<Case> cases = {
      {false, "#[quorvec::derive(Debug)] #[quorvec::derive(Hash)]", flags([](QuorVecAttrs& a) {
         a.derive_debug = true;
         a.derive_hash = true;
       }),
       "", ""},
      {false, "#[quorvec::derive(Debug, Debug,)]", flags([](QuorVecAttrs& a) { a.derive_debug = true; }), "", ""},
      {false, "#[quorvec::derive()] #[quorvec::skip_derive()]", QuorVecAttrs{}, "", ""},
      // Any delimiter, a leading `::`, and raw identifiers.
      {false, "#[::quorvec::skip_derive[Ord]] #[quorvec::skip_derive{QuorMapKV}] #[quorvec::r#derive(r#Hash)]",
       flags([](QuorVecAttrs& a) {
         a.skip_ord = true;
         a.skip_map_kv = true;
         a.derive_hash = true;
       }),
       "", ""},
      {true,
       "#[quorvec::derive(Serialize, Deserialize, Debug)] #[quorvec::skip_derive(ToOwned, From, Ord, QuorMapKV)] "
       "#[quorvec::format(quorvec::vecs::Index32)]",
       flags([](QuorVecAttrs& a) {
         a.derive_serialize = a.derive_deserialize = a.derive_debug = true;
         a.skip_to_owned = a.skip_from = a.skip_ord = a.skip_map_kv = true;
       }),
       "", "quorvec::vecs::Index32"},
      {false, "#[repr(C, packed)] #[quorvec::derive(Debug)] #[derive(Clone)]",
       flags([](QuorVecAttrs& a) { a.derive_debug = true; }), "#[repr(C, packed)] #[derive(Clone)]", ""},
      // Paths that are not exactly `quorvec::name` are not quorvec attributes.
      {false, "#[quorvec::a::b] #[quorvec] #[other::derive(Debug)] #[doc = \"x\"]", QuorVecAttrs{},
       "#[quorvec::a::b] #[quorvec] #[other::derive(Debug)] #[doc = \"x\"]", ""},
  };
  for (const Case& c : cases) {
    std::string src = c.attrs + " struct S;";
    auto p = parse(src);
    QuorVecAttrs out;
    Error err;
    // The streamed text is evaluated only when the assertion fails, so `messages.at(0)` is not
    // reached after a success, when there may be no message.
    ASSERT_TRUE(extract_attributes_common(p->ts, p->item.attrs, kCallerSpan, c.is_var, out, err))
        << src << ": " << err.messages.at(0).text;
    // The flags are compared one by one so that a failure names the flag. A flag added to
    // `QuorVecAttrs` needs its own line here, or these cases will not notice it.
    const QuorVecAttrs& e = c.expected;
    EXPECT_EQ(out.skip_map_kv, e.skip_map_kv) << src;
    EXPECT_EQ(out.skip_ord, e.skip_ord) << src;
    EXPECT_EQ(out.skip_to_owned, e.skip_to_owned) << src;
    EXPECT_EQ(out.skip_from, e.skip_from) << src;
    EXPECT_EQ(out.derive_serialize, e.derive_serialize) << src;
    EXPECT_EQ(out.derive_deserialize, e.derive_deserialize) << src;
    EXPECT_EQ(out.derive_debug, e.derive_debug) << src;
    EXPECT_EQ(out.derive_hash, e.derive_hash) << src;
    EXPECT_TRUE(TokensAre(printed_attrs(p->ts, p->item.attrs), c.remaining)) << src;
    // Presence is settled before the tokens are compared. As "" means no format, this table cannot
    // describe a format that is present but has no tokens.
    ASSERT_EQ(out.format.has_value(), !c.format.empty()) << src;
    if (out.format) {
      EXPECT_TRUE(TokensAre(*out.format, c.format)) << src;
    }
  }
}

// The unknown word `Nope` makes the call fail, yet the valid `skip_derive` after it is gone from
// the item too. A caller can therefore rely on the item being free of `quorvec::name` attributes
// whatever the result, with the others still in order.
TEST(ExtractAttributesCommonTest, RemovesQuorvecAttributesEvenWhenItFails) {
  std::string src = "#[doc = \"x\"] #[quorvec::derive(Nope)] #[quorvec::skip_derive(Ord)] #[inline] struct S;";
  auto p = parse(src);
  QuorVecAttrs out;
  Error err;
  ASSERT_FALSE(extract_attributes_common(p->ts, p->item.attrs, kCallerSpan, false, out, err));
  EXPECT_TRUE(TokensAre(printed_attrs(p->ts, p->item.attrs), "#[doc = \"x\"] #[inline]"));
}

// An attribute is moved by the shape of its path, not by a known name: `x` and `y` mean nothing to
// the macros but are taken, while the three-part `quorvec::z::w` stays. Taking unknown names is
// what lets a later step report them as leftovers.
TEST(ExtractQuorvecAttributesTest, MovesQuorvecAttributesOutInOrder) {
  std::string src = "#[a] #[quorvec::x(1)] #[b] #[::quorvec::y] #[quorvec::z::w] #[quorvec::x(2)] struct S;";
  auto p = parse(src);
  std::vector<Attribute> q = extract_quorvec_attributes(p->ts, p->item.attrs);
  EXPECT_TRUE(TokensAre(printed_attrs(p->ts, q), "#[quorvec::x(1)] #[::quorvec::y] #[quorvec::x(2)]"));
  EXPECT_TRUE(TokensAre(printed_attrs(p->ts, p->item.attrs), "#[a] #[b] #[quorvec::z::w]"));
}

// The identifiers come back as token positions rather than strings, so a caller can get both the
// text and the span of a word. The name must match in full: asking for `derive` leaves
// `skip_derive` in the list, and the matched attributes are removed from it.
TEST(ExtractParentheticalTest, CollectsIdentifiersAcrossAttributes) {
  std::string src = "#[quorvec::derive(A, B)] #[quorvec::skip_derive(X)] #[quorvec::derive(C,)] struct S;";
  auto p = parse(src);
  std::vector<Attribute> q = extract_quorvec_attributes(p->ts, p->item.attrs);
  std::vector<uint32_t> idents;
  Error err;
  ASSERT_TRUE(extract_parenthetical_quorvec_attrs(p->ts, q, "derive", idents, err));
  std::vector<std::string> words;
  for (uint32_t i : idents) words.emplace_back(p->ts.text(i));
  EXPECT_EQ(words, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(TokensAre(printed_attrs(p->ts, q), "#[quorvec::skip_derive(X)]"));
}

// Traced on the last case: `A` is held, `B` is a duplicate and sets the error at `#` 1, then `= 1`
// is a duplicate too and replaces that error with one at `#` 2.
TEST(ExtractSingleTtAttrTest, HoldsOneValueAndReportsTheLastError) {
  struct Case {
    std::string attrs;
    std::string value;    // expected tokens when it succeeds
    std::string message;  // expected error, "" for success
    int nth = 0;          // which `#` the error points at
  };
  // The helper takes the argument tokens as they are, so `x y z` is accepted here. That a format
  // must be one type is checked in `extract_attributes_common`, which refuses `Index16, Index32`.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"#[quorvec::format(a::B<C>)]", "a::B<C>", ""},
      {"#[quorvec::format(x y z)] #[quorvec::derive(Debug)]", "x y z", ""},
      // A malformed first one holds no value, so the second is taken; the error stays.
      {"#[quorvec::format] #[quorvec::format(B)]", "",
       "#[quorvec::format(..)] takes in a comma separated list of identifiers", 0},
      // Once a value is held, any later one is a duplicate, malformed or not.
      {"#[quorvec::format(A)] #[quorvec::format]", "",
       "Can only specify a single VarQuorVecFormat via #[quorvec::format(..)]", 1},
      {"#[quorvec::format(A)] #[quorvec::format(B)] #[quorvec::format = 1]", "",
       "Can only specify a single VarQuorVecFormat via #[quorvec::format(..)]", 2},
  };
  for (const Case& c : cases) {
    std::string src = c.attrs + " struct S;";
    auto p = parse(src);
    std::vector<Attribute> q = extract_quorvec_attributes(p->ts, p->item.attrs);
    std::optional<TokenStream> value;
    Error err;
    bool ok = extract_single_tt_attr(p->ts, q, "format", value, err);
    // Every `format` attribute must be consumed, also when the call fails or the attribute is a
    // duplicate. Other names, such as the `derive` of the third case, may remain.
    for (const Attribute& a : q) EXPECT_NE(attr_path(p->ts, a), "quorvec::format") << src;
    if (c.message.empty()) {
      ASSERT_TRUE(ok) << src;
      ASSERT_EQ(value.has_value(), !c.value.empty()) << src;
      if (value) {
        EXPECT_TRUE(TokensAre(*value, c.value)) << src;
      }
    } else {
      ASSERT_FALSE(ok) << src;
      EXPECT_EQ(err.messages.at(0).text, c.message) << src;
      EXPECT_EQ(err.messages.at(0).start, span_at(src, "#", c.nth)) << src;
    }
  }
}

TEST(ExtractFieldAttributesTest, ReadsTheVaruleNameOrReportsAtItsSpan) {
  struct Case {
    std::string attrs;    // on the field `f`
    std::string name;     // expected identifier, "" for none
    std::string message;  // expected error, "" for success
    std::string marker;   // where it points
    int nth = 0;
    std::string remaining;  // the field's attributes afterwards
  };
  // What counts is the number of names, not of attributes. `varule()` followed by `varule(A)`
  // holds one name and gives `A`, while `varule(A)` followed by `varule(C,)` holds two and is
  // reported at the second name.
  const std::vector<Case> cases = {
      {"", "", "", "", 0, ""},
      {"#[serde(x)] #[quorvec::varule(NameULE)] #[doc = \"d\"]", "NameULE", "", "", 0, "#[serde(x)] #[doc = \"d\"]"},
      {"#[quorvec::varule()]", "", "", "", 0, ""},
      {"#[quorvec::varule(A, B)]", "", "Found multiple #[quorvec::varule()] on one field", "B", 0, ""},
      {"#[quorvec::varule(A)] #[quorvec::varule(C,)]", "", "Found multiple #[quorvec::varule()] on one field", "C", 0,
       ""},
      {"#[quorvec::varule()] #[quorvec::varule(A)]", "A", "", "", 0, ""},
      {"#[inline] #[quorvec::skip_derive(Ord)]", "",
       "Found unusable #[quorvec::] attrs on field, only #[quorvec::varule()] supported", "#", 1, "#[inline]"},
      {"#[quorvec::varule]", "", "#[quorvec::varule(..)] takes in a comma separated list of identifiers", "#", 0, ""},
      // A malformed list comes first, then several names, then leftovers.
      {"#[quorvec::derive(X)] #[quorvec::varule(=)]", "",
       "#[quorvec::varule(..)] takes in a comma separated list of identifiers", "#", 1, ""},
      {"#[quorvec::derive(X)] #[quorvec::varule(A, B)]", "", "Found multiple #[quorvec::varule()] on one field", "B", 0,
       ""},
  };
  for (const Case& c : cases) {
    std::string src = "struct S { " + c.attrs + " f: u8 }";
    auto p = parse(src);
    // A reference, not a copy: the extraction has to change the field inside the parsed item, and
    // the same list is printed afterwards.
    std::vector<Attribute>& list = p->item.fields.fields.at(0).attrs;
    std::optional<uint32_t> name;
    Error err;
    bool ok = extract_field_attributes(p->ts, list, name, err);
    // Checked before the success and error branches because it holds for both: the field loses its
    // `quorvec::name` attributes even when they are refused, and keeps the rest, such as
    // `#[inline]`.
    EXPECT_TRUE(TokensAre(printed_attrs(p->ts, list), c.remaining)) << src;
    if (c.message.empty()) {
      ASSERT_TRUE(ok) << src << ": " << err.messages.at(0).text;
      ASSERT_EQ(name.has_value(), !c.name.empty()) << src;
      // `name` is a token position in `p->ts`, so its text has to be looked up there.
      if (name) {
        EXPECT_EQ(p->ts.text(*name), c.name) << src;
      }
    } else {
      ASSERT_FALSE(ok) << src;
      EXPECT_EQ(err.messages.at(0).text, c.message) << src;
      EXPECT_EQ(err.messages.at(0).start, span_at(src, c.marker, c.nth)) << src;
    }
  }
}

}  // namespace
}  // namespace qv
