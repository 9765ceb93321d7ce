/*
 * Tests the MakeVarULE macro from its parts up to its whole output. Single fields are first
 * classified as sized or unsized and the Rust fragments of the unsized ones are checked; these
 * fields then form an UnsizedFields group, which the encoding, conversion and companion builders
 * are given one at a time. The last tests run expand on complete sources and compare item order,
 * attributes, error precedence and spans. The classify helper links the stages: it parses, reads
 * field attributes and sorts the fields, and the object it returns owns the parse that the records
 * refer to.
 */
#include "make_varule/make_varule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib.h"
#include "syntax/item.h"
#include "syntax/printer.h"
#include "syntax/quote.h"
#include "test_support.h"
#include "token_match.h"
#include "varule/varule.h"

namespace qv {
namespace {

using make_varule::OwnULETy;
using make_varule::UnsizedField;
using make_varule::UnsizedFieldKind;
using make_varule::UnsizedFields;

// Only the source is lexed with none groups, because the argument is a plain companion name, while
// field types may imitate macro_rules fragments.
TokenStream expand_make_varule(std::string_view args, std::string_view src) {
  return expand(Macro::MakeVarULE, lexed(args), lexed_with_none_groups(src));
}

// The compile errors in `out`, in order: (span, message text as written).
std::vector<std::pair<SpanId, std::string>> errors_of(const TokenStream& out) {
  std::vector<std::pair<SpanId, std::string>> errs;
  // The invocation is the identifier, an exclamation mark, an open delimiter and the message, so
  // the literal stands three tokens after the name. The loop bound i + 3 keeps that look-ahead
  // inside the stream. The text still has its quotes and escapes.
  for (uint32_t i = 0; i + 3 < out.size(); ++i)
    if (out.is_ident(i, "compile_error")) errs.emplace_back(out[i].span, std::string(out.text(i + 3)));
  return errs;
}

// What each item is: its tokens after its attributes, up to its first
// top-level group, `;` or `where`.
std::vector<std::pair<uint32_t, uint32_t>> label_ranges(const TokenStream& out) {
  // Ranges are returned, not printed text, so that callers can compare the labels token by token
  // and a failure can show where they differ.
  std::vector<std::pair<uint32_t, uint32_t>> result;
  for (auto [b, e] : items_of(out)) {
    // Attributes are stepped over group by group before the start is taken. With a repr, a doc and
    // an allow attribute in front of struct SULE, three turns bring i to the word struct.
    uint32_t i = b;
    while (out.is_punct(i, '#') && i + 1 < e && out.is_open(i + 1, Delimiter::Bracket)) i = out.next(i + 1);
    uint32_t start = i;
    while (i < e && out[i].kind != TokenKind::Open && !out.is_punct(i, ';') && !out.is_ident(i, "where")) ++i;
    result.emplace_back(start, i);
  }
  return result;
}

// Succeeds when the items of `out` are labelled, in order, by the Rust texts
// `expected`, compared token by token.
::testing::AssertionResult LabelsAre(const TokenStream& out, const std::vector<std::string>& expected) {
  auto ranges = label_ranges(out);
  // The listing of all labels is built before any check, because a wrong count or order is much
  // easier to understand with the whole list in view.
  std::string all;
  for (auto [b, e] : ranges) all += "\n    " + print(out, b, e);
  // The counts are compared first, which also makes it valid to index expected with the position
  // of each range below.
  if (ranges.size() != expected.size())
    return ::testing::AssertionFailure() << ranges.size() << " items, expected " << expected.size() << ":" << all;
  for (size_t i = 0; i < ranges.size(); ++i) {
    auto r = TokensAre(out, ranges[i].first, ranges[i].second, expected[i]);
    if (!r) return ::testing::AssertionFailure() << "item " << i << ": " << r.message() << "\n  items:" << all;
  }
  return ::testing::AssertionSuccess();
}

// Succeeds when the tokens of `rust` occur in [begin, end) of `out`.
::testing::AssertionResult ContainsTokens(const TokenStream& out, uint32_t begin, uint32_t end, std::string_view rust) {
  TokenStream want = lexed(rust);
  // Tries every start at which the wanted tokens still fit before end. The sum is compared with
  // end, not a difference with i, so unsigned values cannot wrap when the wanted text is longer
  // than the range. The null pointer says that no description of a mismatch is needed.
  for (uint32_t i = begin; i + want.size() <= end; ++i)
    if (same_tokens(out, i, i + want.size(), want, 0, want.size(), nullptr)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not found: " << rust << "\n  in: " << print(out, begin, end);
}

// A struct whose fields have been classified the way the driver does it:
// the parsed item (which every record borrows from) and the two lists.
struct Classified {
  // The parse is held by pointer in the same object as the records taken from it, so keeping the
  // Classified alive keeps them valid.
  std::unique_ptr<Parsed> parsed;
  std::vector<FieldInfo> sized;
  std::vector<UnsizedField> unsized;
  std::vector<std::string> messages;  // per field: "" for an unsized one
};

// Does for a test what the macro does before generating code, but stops at the lists, so that
// builders can be called separately. A source that fails to parse is reported together with its
// error text.
std::unique_ptr<Classified> classify(std::string_view src) {
  auto c = std::make_unique<Classified>();
  c->parsed = parse_stream(lexed_with_none_groups(src));
  EXPECT_TRUE(c->parsed->ok) << src << ": " << error_text(*c->parsed);
  const TokenStream& ts = c->parsed->ts;
  std::vector<Field>& fields = c->parsed->item.fields.fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    // Declared inside the loop so that a varule attribute found on one field cannot be taken for
    // the next one's.
    std::optional<uint32_t> varule;
    Error err;
    EXPECT_TRUE(extract_field_attributes(ts, fields[i].attrs, varule, err));
    // The attribute has to be read before this call, because its presence turns a path type that
    // would otherwise be sized into a custom unsized field.
    make_varule::Classified<UnsizedField> outcome = UnsizedField::make(c->parsed->item, fields[i], i, varule);
    // The outcome holds either an unsized field or a Sized value with a reason. The pointer is
    // null in the second case, which leads to the else branch.
    if (auto* u = std::get_if<UnsizedField>(&outcome)) {
      c->unsized.push_back(std::move(*u));
      // An empty message keeps messages in step with the fields, so messages[i] belongs to field i
      // even when unsized and sized fields alternate.
      c->messages.emplace_back();
    } else {
      // The index passed is the position among all fields, not among the sized ones. Tuple structs
      // need it, since the generated code reads self.0, self.1 and so on.
      c->sized.push_back(FieldInfo::new_for_field(ts, fields[i], i));
      c->messages.push_back(std::get<make_varule::Sized>(outcome).reason);
    }
  }
  return c;
}

UnsizedFields group_of(Classified& c, std::optional<std::string> format = std::nullopt) {
  // Stays empty when no format is given, which is how the group is told to use its default index
  // format.
  std::optional<TokenStream> f;
  if (format) f = lexed(*format);
  return UnsizedFields(c.unsized, std::move(f));
}

// What a group's appending operation writes.
TokenStream written(const UnsizedFields& g, void (UnsizedFields::*m)(TokenStream&) const) {
  // Taking a pointer to a member function lets one helper serve the validator, the getters and the
  // length code, which share the form of appending to a stream.
  TokenStream out;
  (g.*m)(out);
  return out;
}
// Kept apart from the helper above because encode_write also needs the expression for the
// destination slice; the tests pass the name out, which then appears in the expected text.
TokenStream written_to_out(const UnsizedFields& g) {
  TokenStream out;
  g.encode_write(lexed("out"), out);
  return out;
}

TokenStream printed(void (UnsizedFieldKind::*m)(TokenStream&) const, const UnsizedFieldKind& k) {
  TokenStream out;
  (k.*m)(out);
  return out;
}

// The expected reasons are repeated here in full and not taken from the code under test, so a
// change of wording shows up. This one covers unknown names as well as known names with the wrong
// use of a lifetime.
const char* const kIdentity =
    "Can only automatically detect corresponding VarULE types for path types that are Cow, QuorVec, VarQuorVec, "
    "Box, String, or Vec";
// The line break and the spaces before the last words belong to the message and must match
// exactly.
const char* const kGenerics =
    "Can only automatically detect corresponding VarULE types for path types with at most one lifetime and at most "
    "one generic parameter. VarQuorVecFormat\n            types are not currently supported";
// Applies to a path such as std::borrow::Cow, whose last segment would be recognised if it stood
// alone.
const char* const kSegment =
    "Can only automatically detect corresponding VarULE types for path types with a single path segment";
const char* const kPathOrRef = "Can only automatically detect corresponding VarULE types for path and reference types";
// Meant for paths with parenthesised arguments such as Fn(u8), which are paths but carry no angle
// brackets to look into.
const char* const kParen =
    "Can only automatically detect corresponding VarULE types for path types with none or angle bracketed generics";

// The context names the wrapper that was being looked into, for example Cow, Box or reference, so
// one wording covers several kinds.
std::string non_str(std::string_view context) {
  return "Cannot automatically detect corresponding VarULE type for non-str path type inside a " + std::string(context);
}
// Used when the inner type is neither a path nor a slice. A path other than str gets the message
// above instead.
std::string non_slice(std::string_view context) {
  return "Cannot automatically detect corresponding VarULE type for non-slice/path type inside a " +
         std::string(context);
}

// --- Classification ------------------------------------------------------------

struct KindCase {
  const char* field;  // one field declaration, attributes included
  // The type that stands for the field in the companion.
  const char* varule_ty;
  // The type on which the encoding trait is called. It equals the companion type except for a
  // custom field, where it is the field's own type.
  const char* encodeable_ty;
  // The expression handed to the encoder. It dereferences self.f and borrows the result, except
  // for custom fields, which are borrowed as they are.
  const char* value;
  // True when the field can be borrowed back from the companion. String, Vec and Box own their
  // data, so it is false for them.
  bool has_qf;
};

TEST(UnsizedFieldKindTest, EachRecognisedTypeGivesItsFragments) {
  // The rows fall into groups: borrowed wrappers, quorvec containers, custom fields, owned types,
  // references, and then types inside none groups. A varule attribute on a reference has no
  // effect: the row with Ignored still gives the slice type. On a path it wins over recognition,
  // so a Cow with the attribute becomes custom.
  const KindCase cases[] = {
      {"f: Cow<'a, str>", "str", "str", "&*self.f", true},
      {"f: Cow<'a, [u16]>", "[u16]", "[u16]", "&*self.f", true},
      {"f: VarQuorCow<'a, str>", "str", "str", "&*self.f", true},
      {"f: VarQuorCow<'a, [u8]>", "[u8]", "[u8]", "&*self.f", true},
      {"f: QuorVec<'a, u32>", "quorvec::QuorSlice<u32>", "quorvec::QuorSlice<u32>", "&*self.f", true},
      {"f: VarQuorVec<'a, str>", "quorvec::VarQuorSlice<str>", "quorvec::VarQuorSlice<str>", "&*self.f", true},
      {"#[quorvec::varule(FooULE)] f: Foo", "FooULE", "Foo", "&self.f", true},
      {"#[quorvec::varule(FooULE)] f: std::borrow::Cow<'a, str>", "FooULE", "std::borrow::Cow<'a, str>", "&self.f",
       true},
      {"#[quorvec::varule(NumULE)] f: u32", "NumULE", "u32", "&self.f", true},
      {"f: String", "str", "str", "&*self.f", false},
      {"f: Vec<u8>", "[u8]", "[u8]", "&*self.f", false},
      {"f: Vec<String>", "[String]", "[String]", "&*self.f", false},
      {"f: ::Vec<u8>", "[u8]", "[u8]", "&*self.f", false},  // a leading `::` is not a segment
      {"f: Box<str>", "str", "str", "&*self.f", false},
      {"f: Box<[u8]>", "[u8]", "[u8]", "&*self.f", false},
      {"f: &'a str", "str", "str", "&*self.f", true},
      {"f: &str", "str", "str", "&*self.f", true},
      {"f: &'a mut [u8]", "[u8]", "[u8]", "&*self.f", true},
      {"#[quorvec::varule(Ignored)] f: &'a [i8]", "[i8]", "[i8]", "&*self.f", true},
      // A macro_rules `$t:ty` reaches the struct as a none-delimited group.
      {"f: NONE_OPEN Cow<'a, str> NONE_CLOSE", "str", "str", "&*self.f", true},
      {"f: Cow<'a, NONE_OPEN [u8] NONE_CLOSE>", "[u8]", "[u8]", "&*self.f", true},
      {"f: QuorVec<'a, NONE_OPEN u8 NONE_CLOSE>", "quorvec::QuorSlice<NONE_OPEN u8 NONE_CLOSE>",
       "quorvec::QuorSlice<NONE_OPEN u8 NONE_CLOSE>", "&*self.f", true},
      {"f: QuorVec<'a, (u8, u16)>", "quorvec::QuorSlice<(u8, u16)>", "quorvec::QuorSlice<(u8, u16)>", "&*self.f", true},
  };
  for (const KindCase& k : cases) {
    SCOPED_TRACE(k.field);
    auto c = classify("struct S<'a> { " + std::string(k.field) + " }");
    // Exactly one field is declared, so a wrong classification leaves the list empty and
    // messages[0] then holds the reason, which is printed.
    ASSERT_EQ(c->unsized.size(), 1u) << c->messages[0];
    const UnsizedField& u = c->unsized[0];
    // Spacing and none groups are compared token by token.
    TokenStream want_varule = lexed_with_none_groups(k.varule_ty),
                got_varule = printed(&UnsizedFieldKind::varule_ty, u.kind);
    EXPECT_TRUE(same_tokens(got_varule, 0, got_varule.size(), want_varule, 0, want_varule.size(), nullptr))
        << print(got_varule);
    TokenStream want_enc = lexed_with_none_groups(k.encodeable_ty);
    // The pair is the encodeable type and the value expression, in that order; both come from the
    // field, while the companion type comes from its kind.
    auto [encty, value] = u.encodeable_tokens();
    EXPECT_TRUE(same_tokens(encty, 0, encty.size(), want_enc, 0, want_enc.size(), nullptr)) << print(encty);
    EXPECT_TRUE(TokensAre(value, k.value));
    EXPECT_EQ(u.kind.has_qf(), k.has_qf);
  }
}

TEST(UnsizedFieldKindTest, KindsAndPayloads) {
  struct Case {
    const char* field;
    const char* debug;
  };
  // Shows which kind was chosen and what it holds, which the fragments alone do not tell: Cow and
  // VarQuorCow yield the same fragments for str, and so do String and Box of str.
  const Case cases[] = {
      {"f: Cow<'a, str>", "Cow(Str)"},
      {"f: VarQuorCow<'a, [u8]>", "VarQuorCow(Slice(u8))"},
      {"f: QuorVec<'a, u32>", "QuorVec(u32)"},
      {"f: VarQuorVec<'a, [u8]>", "VarQuorVec([u8])"},
      {"#[quorvec::varule(FooULE)] f: Foo", "Custom(Foo, FooULE)"},
      {"f: String", "Growable(Str)"},
      {"f: Vec<String>", "Growable(Slice(String))"},
      {"f: Box<[u8]>", "Boxed(Slice(u8))"},
      {"f: &'a str", "Ref(Str)"},
  };
  for (const Case& k : cases) {
    auto c = classify("struct S<'a> { " + std::string(k.field) + " }");
    ASSERT_EQ(c->unsized.size(), 1u) << k.field;
    // Both texts are lexed and printed again, so only the tokens of the debug form count and not
    // its spacing.
    EXPECT_EQ(print(lexed(c->unsized[0].kind.debug_text())), print(lexed(k.debug))) << k.field;
  }
}

TEST(UnsizedFieldKindTest, UnrecognisedTypesFailWithTheirReason) {
  struct Case {
    const char* field;
    std::string message;
  };
  // The order of the checks can be read from the table. The number of segments comes before the
  // name, so a qualified Cow gets the segment message. A type with two parameters gets the
  // generics message even though its name is known. Only then is the name looked up together with
  // the presence of a lifetime: Cow without one and Vec with one both fail there. The inner type
  // is examined last.
  const Case cases[] = {
      {"f: u32", kIdentity},
      {"f: Cow<str>", kIdentity},
      {"f: QuorVec<u8>", kIdentity},
      {"f: Vec<'a, u8>", kIdentity},
      {"f: Box<'a, str>", kIdentity},
      {"f: Rc<'a, str>", kIdentity},
      {"f: Arc<str>", kIdentity},
      {"f: r#String", kIdentity},  // identifiers compare as written
      {"f: cow<'a, str>", kIdentity},
      {"f: VarQuorVec<'a, str, F>", kGenerics},
      {"f: Cow<'a, 'b, str>", kGenerics},
      {"f: QuorVec<'a>", kGenerics},
      {"f: Vec<>", kGenerics},
      {"f: Vec<3>", kGenerics},
      {"f: Vec<{ N }>", kGenerics},
      {"f: Box<Item = u8>", kGenerics},
      {"f: Box<T: Copy>", kGenerics},
      {"f: Vec<u8, 'a>", kIdentity},  // a lifetime, in any position
      {"f: std::borrow::Cow<'a, str>", kSegment},
      {"f: <T as Tr>::Cow", kSegment},
      // `<T>::A` has the one segment `A`, whatever the self type holds.
      {"f: <Vec<<T as Tr>::X>>::A", kIdentity},
      {"f: Fn(u8) -> u8", kParen},
      {"f: Cow<'a, String>", non_str("Cow")},
      {"f: VarQuorCow<'a, ::str>", non_str("VarQuorCow")},
      {"f: Box<(u8, u8)>", non_slice("Box")},
      {"f: &'a [u8; 4]", non_slice("reference")},
      {"f: &'a String", non_str("reference")},
      {"f: &'a &'a str", non_slice("reference")},
      {"f: &&'a str", non_slice("reference")},  // `&&` is a reference to a reference
      // A macro_rules fragment that holds an expression is no type at all.
      {"f: Cow<'a, NONE_OPEN [3] NONE_CLOSE>", non_slice("Cow")},
      {"f: Box<NONE_OPEN 1 + 2 NONE_CLOSE>", non_slice("Box")},
      {"f: [u8; 4]", kPathOrRef},
      {"#[quorvec::varule(X)] f: [u8; 4]", kPathOrRef},
      {"f: [u8]", kPathOrRef},
      {"f: (u8, u16)", kPathOrRef},
      {"f: *const u8", kPathOrRef},
      {"f: fn(u8) -> u8", kPathOrRef},
      {"f: Box<dyn Fn(u8) -> u8>", non_slice("Box")},
      {"f: mac!(u8)", kPathOrRef},
  };
  for (const Case& k : cases) {
    auto c = classify("struct S<'a> { " + std::string(k.field) + " }");
    ASSERT_EQ(c->unsized.size(), 0u) << k.field;
    // The field is the only one, so its reason is at index 0; the list of unsized fields being
    // empty has been checked just before.
    EXPECT_EQ(c->messages[0], k.message) << k.field;
  }
}

TEST(UnsizedFieldKindTest, ACustomFieldTakesAnyPathWhateverItsShape) {
  // The same shapes are refused without the attribute: several segments, too many parameters, a
  // plain number type and parenthesised arguments. With it the given companion type is used, so
  // there is nothing to work out from the path.
  for (const char* ty : {"std::borrow::Cow<'a, str>", "Foo<u8, u16, 3>", "u32", "Fn(u8)"}) {
    auto c = classify("struct S<'a> { #[quorvec::varule(FooULE)] f: " + std::string(ty) + " }");
    ASSERT_EQ(c->unsized.size(), 1u) << ty;
    EXPECT_EQ(c->unsized[0].kind.tag, UnsizedFieldKind::Tag::Custom) << ty;
  }
}

TEST(OwnULETyTest, StrAndSlicesOnly) {
  // The fields are never used as a struct; declaring them is a short way to get parsed types, one
  // per letter.
  auto p = parse("struct S { a: str, b: [u8], c: ::str, d: String, e: [u8; 2], f: (str) }");
  auto make = [&](size_t i) { return OwnULETy::make(p->item, p->item.fields.fields[i].ty, "Box"); };
  // The reason of a type that is neither, or "" for one that is.
  auto reason = [](const make_varule::Classified<OwnULETy>& c) {
    // Turns the outcome into text that can be compared, with the empty string meaning that the
    // type was accepted.
    auto* sized = std::get_if<make_varule::Sized>(&c);
    return sized ? sized->reason : std::string();
  };
  auto a = make(0);
  // Fatal, because std::get below would throw if the outcome held a reason instead.
  ASSERT_EQ(reason(a), "");
  EXPECT_EQ(std::get<OwnULETy>(a).kind, OwnULETy::Kind::Str);
  auto b = make(1);
  ASSERT_EQ(reason(b), "");
  const OwnULETy& t = std::get<OwnULETy>(b);
  EXPECT_EQ(t.kind, OwnULETy::Kind::Slice);
  TokenStream ty;
  t.varule_ty(ty);
  EXPECT_TRUE(TokensAre(ty, "[u8]"));
  // A leading double colon makes the path differ from plain str here, although a leading one
  // before Vec is accepted at the outer level.
  EXPECT_EQ(reason(make(2)), non_str("Box"));
  EXPECT_EQ(reason(make(3)), non_str("Box"));
  EXPECT_EQ(reason(make(4)), non_slice("Box"));
  // A parenthesised str is not looked through, in contrast to a none group, so it counts as
  // neither a path nor a slice.
  EXPECT_EQ(reason(make(5)), non_slice("Box"));
}

TEST(UnsizedFieldTest, EncodeFuncCallsTheMethodWithTheArgument) {
  auto c = classify("struct S<'a> { name: Cow<'a, str>, #[quorvec::varule(FooULE)] x: Foo }");
  ASSERT_EQ(c->unsized.size(), 2u);
  TokenStream len, write;
  // The argument is an empty stream, yet the comma after the value is still written. Rust accepts
  // the trailing comma, so the same code can build calls with and without a further argument.
  c->unsized[0].encode_func("encode_var_ule_len", TokenStream(), len);
  EXPECT_TRUE(TokensAre(len, "<str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.name, )"));
  // The assignment empties len and yields a reference to it, so the call writes into a fresh
  // stream. Without that the text of the first field would still be in front, as the function
  // appends.
  c->unsized[1].encode_func("encode_var_ule_len", TokenStream(), len = TokenStream());
  EXPECT_TRUE(TokensAre(len, "<Foo as quorvec::ule::EncodeAsVarULE<FooULE>>::encode_var_ule_len(&self.x, )"));
  c->unsized[1].encode_func("encode_var_ule_write", lexed("out"), write);
  EXPECT_TRUE(TokensAre(write, "<Foo as quorvec::ule::EncodeAsVarULE<FooULE>>::encode_var_ule_write(&self.x, out)"));
  // The two closing angle brackets are one joint pair, as rustc lexes `>>`.
  uint32_t i = 0;
  while (!len.is_ident(i, "FooULE")) ++i;
  // The first bracket must be marked as joined to the second. Comparing texts does not make this
  // explicit, so the token after FooULE is inspected directly.
  EXPECT_EQ(len[i + 1].spacing, Spacing::Joint);
  EXPECT_TRUE(len.is_punct(i + 2, '>'));
  // A tuple field reads by position.
  auto t = classify("struct T<'a>(u8, &'a str);");
  // Of the two tuple fields only the reference is unsized, but its position in the struct is 1,
  // and that is what the value must use.
  ASSERT_EQ(t->unsized.size(), 1u);
  TokenStream tl;
  t->unsized[0].encode_func("encode_var_ule_len", TokenStream(), tl);
  EXPECT_TRUE(TokensAre(tl, "<str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.1, )"));
}

// --- The unsized field group ----------------------------------------------------

TEST(UnsizedFieldsTest, OneFieldIsTheLastMemberItself) {
  auto c = classify("struct S<'a> { age: u8, pub(crate) name: Cow<'a, str> }");
  // An explicit format is passed on purpose, to show that it has no influence when there is a
  // single unsized field.
  UnsizedFields g = group_of(*c, "quorvec::vecs::Index32");  // the format shows only for several fields
  EXPECT_FALSE(g.is_multi());
  EXPECT_TRUE(TokensAre(g.varule_ty(), "str"));
  // The setter is the field name with its colon, ready to be put in front of a type in the
  // companion or a value in an initialiser.
  EXPECT_TRUE(TokensAre(g.varule_setter(), "name:"));
  EXPECT_TRUE(TokensAre(g.varule_vis(), "pub(crate)"));
  // With one unsized field the companion ends in that field itself, so there is no shared member
  // to validate and no getter to write.
  EXPECT_TRUE(written(g, &UnsizedFields::varule_validator).empty());
  EXPECT_TRUE(written(g, &UnsizedFields::maybe_multi_getters).empty());
  EXPECT_TRUE(g.has_qf());
  std::vector<TokenStream> setters;
  // The words struct, S and the opening bracket are tokens 0 to 2. A lifetime is two tokens, the
  // quote and the name, hence the range from 3 up to but not including 5.
  g.push_qf_setters(range(c->parsed->ts, 3, 5), setters);  // the `'a` of the generics
  ASSERT_EQ(setters.size(), 1u);
  // The value is borrowed from the companion's field directly. With several unsized fields the
  // same place holds a call to a getter.
  EXPECT_TRUE(TokensAre(
      setters[0],
      "name: <Cow<'a, str> as quorvec::__quorvec_internal_reexport::QuorFrom<'a, str>>::quor_from(&other.name)"));
  EXPECT_TRUE(TokensAre(written(g, &UnsizedFields::encode_len),
                        "<str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.name, )"));
  EXPECT_TRUE(TokensAre(written_to_out(g),
                        "<str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_write(&*self.name, out)"));
}

TEST(UnsizedFieldsTest, SeveralFieldsShareOneMultiFieldsMember) {
  // The sized field x stands between the two unsized ones, which makes the difference between a
  // field's position in the struct and its position in the group visible.
  auto c = classify("struct S<'a> { pub a: Cow<'a, str>, x: u8, pub b: QuorVec<'a, u32> }");
  for (std::optional<std::string> format :
       {std::optional<std::string>(), std::optional<std::string>("quorvec::vecs::Index32")}) {
    // Index16 is the default, so the first turn, without a format, must give the same text as
    // naming Index16 would.
    std::string f = format.value_or("quorvec::vecs::Index16");
    SCOPED_TRACE(f);
    UnsizedFields g = group_of(*c, format);
    EXPECT_TRUE(g.is_multi());
    EXPECT_TRUE(TokensAre(g.varule_ty(), "quorvec::ule::MultiFieldsULE::<2usize, " + f + ">"));
    EXPECT_TRUE(TokensAre(g.varule_setter(), "unsized_fields:"));
    // The shared member has no visibility although both fields are pub, since access to the parts
    // is through the getters.
    EXPECT_TRUE(g.varule_vis().empty());
    // The numbers 0 and 1 count within the group, so b is field 1 although it is the third field
    // of the struct. Parsing comes first, because the fields can be validated only once their
    // bounds are known from the header.
    EXPECT_TRUE(TokensAre(written(g, &UnsizedFields::varule_validator),
                          "let multi = quorvec::ule::MultiFieldsULE::<2usize, " + f +
                              ">::parse_bytes(last_field_bytes)?;"
                              "unsafe {"
                              "  multi.validate_field::<str>(0usize)?;"
                              "  multi.validate_field::<quorvec::QuorSlice<u32>>(1usize)?;"
                              "}"));
    // Each getter takes the name of its field and repeats that field's group number and type. The
    // unchecked read inside relies on the validator above having used the same pairs of number and
    // type.
    EXPECT_TRUE(TokensAre(written(g, &UnsizedFields::maybe_multi_getters), R"rust(
      #[doc = "Access the VarULE type behind the unsized `a` field"]
      pub fn a<'a>(&'a self) -> &'a str {
        unsafe { self.unsized_fields.get_field::<str>(0usize) }
      }
      #[doc = "Access the VarULE type behind the unsized `b` field"]
      pub fn b<'a>(&'a self) -> &'a quorvec::QuorSlice<u32> {
        unsafe { self.unsized_fields.get_field::<quorvec::QuorSlice<u32>>(1usize) }
      }
    )rust"));
    // The list of lengths is shared by the two expectations below, because the computed size and
    // the written layout have to agree.
    std::string lens =
        "<str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.a, ),"
        "<quorvec::QuorSlice<u32> as "
        "quorvec::ule::EncodeAsVarULE<quorvec::QuorSlice<u32>>>::encode_var_ule_len(&*self.b, )";
    EXPECT_TRUE(TokensAre(written(g, &UnsizedFields::encode_len), "quorvec::ule::MultiFieldsULE::<2usize, " + f +
                                                                      ">::compute_encoded_len_for([" + lens + "])"));
    // The lengths come first, since the container is laid out from them before any content exists;
    // then each field is stored at its number. Every field of the group is set, as the
    // constructor's name says that it leaves the content only partly initialised.
    EXPECT_TRUE(
        TokensAre(written_to_out(g),
                  "let lengths = [" + lens +
                      "];"
                      "let mut multi = quorvec::ule::MultiFieldsULE::<2usize, " +
                      f +
                      ">::new_from_lengths_partially_initialized(lengths, out);"
                      "unsafe {"
                      "  multi.set_field_at::<str, str>(0usize, &*self.a);"
                      "  multi.set_field_at::<quorvec::QuorSlice<u32>, quorvec::QuorSlice<u32>>(1usize, &*self.b);"
                      "}"));
    std::vector<TokenStream> setters;
    g.push_qf_setters(range(c->parsed->ts, 3, 5), setters);
    ASSERT_EQ(setters.size(), 2u);
    // Reads through the getter a, with parentheses, because the companion has no member of that
    // name when the fields share one.
    EXPECT_TRUE(TokensAre(
        setters[0],
        "a: <Cow<'a, str> as quorvec::__quorvec_internal_reexport::QuorFrom<'a, str>>::quor_from(&other.a())"));
    EXPECT_TRUE(TokensAre(setters[1],
                          "b: <QuorVec<'a, u32> as quorvec::__quorvec_internal_reexport::QuorFrom<'a, "
                          "quorvec::QuorSlice<u32>>>::quor_from(&other.b())"));
  }
}

TEST(UnsizedFieldsTest, TupleStructReadsThePositionalMember) {
  // Two sized fields come first, so the shared member is at position 2 of the companion, the
  // position of the first unsized field.
  auto c = classify("struct T<'a>(u8, u16, &'a str, #[quorvec::varule(FooULE)] Foo);");
  UnsizedFields g = group_of(*c);
  EXPECT_TRUE(g.varule_setter().empty());
  EXPECT_TRUE(TokensAre(g.varule_accessor(), "2"));
  // The number is produced by the macro and not copied from the source, so it has no span of the
  // user's.
  EXPECT_EQ(g.varule_accessor()[0].span, kCallSite);
  // Three numbers meet here. The getter's name uses the position in the struct, 2 or 3; the member
  // read is 2 both times; and the number passed to get_field counts within the group, 0 or 1.
  EXPECT_TRUE(TokensAre(written(g, &UnsizedFields::maybe_multi_getters), R"rust(
    #[doc = "Access the VarULE type behind tuple struct field #2"]
    pub fn field_2<'a>(&'a self) -> &'a str { unsafe { self.2.get_field::<str>(0usize) } }
    #[doc = "Access the VarULE type behind tuple struct field #3"]
    pub fn field_3<'a>(&'a self) -> &'a FooULE { unsafe { self.2.get_field::<FooULE>(1usize) } }
  )rust"));
  std::vector<TokenStream> setters;
  g.push_qf_setters(range(c->parsed->ts, 3, 5), setters);
  // A tuple initialiser has no name in front, and the value is read through field_3, whose number
  // is the position of the field in the original struct.
  EXPECT_TRUE(TokensAre(
      setters[1], "<Foo as quorvec::__quorvec_internal_reexport::QuorFrom<'a, FooULE>>::quor_from(&other.field_3())"));
  // self is the original struct here, so its own members 2 and 3 are read, not the shared member
  // of the companion.
  EXPECT_TRUE(TokensAre(written_to_out(g), R"rust(
    let lengths = [
      <str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.2, ),
      <Foo as quorvec::ule::EncodeAsVarULE<FooULE>>::encode_var_ule_len(&self.3, )
    ];
    let mut multi = quorvec::ule::MultiFieldsULE::<2usize, quorvec::vecs::Index16>::new_from_lengths_partially_initialized(lengths, out);
    unsafe {
      multi.set_field_at::<str, str>(0usize, &*self.2);
      multi.set_field_at::<FooULE, Foo>(1usize, &self.3);
    }
  )rust"));
}

TEST(UnsizedFieldsTest, AnOwnedFieldPreventsQuorFrom) {
  // One owned field is enough to make the answer false for the whole group, even next to a Cow,
  // because the conversion has to fill every field.
  auto c = classify("struct S<'a> { a: Vec<u8>, b: Cow<'a, str> }");
  EXPECT_FALSE(group_of(*c).has_qf());
  auto d = classify("struct S<'a> { a: Box<str>, b: Cow<'a, str> }");
  EXPECT_FALSE(group_of(*d).has_qf());
  auto e = classify("struct S<'a> { a: &'a [u8], b: VarQuorVec<'a, str> }");
  EXPECT_TRUE(group_of(*e).has_qf());
}

TEST(UnsizedFieldsTest, AnEmptyGroupIsAnInternalError) {
  try {
    // The group takes its type and setter from its fields, so an empty list has no sensible answer
    // and is refused on construction with an exception.
    UnsizedFields g({}, std::nullopt);
    // Reached only if the constructor did not throw.
    FAIL() << "no error";
  } catch (const InternalError& e) {
    EXPECT_EQ(e.message, "Must have at least one unsized field");
  }
}

// --- Encoding impl --------------------------------------------------------------

TEST(EncodeImplTest, SizedFieldsThroughTheOffsetChainThenTheTail) {
  // Two sized fields are the smallest case in which an offset depends on an earlier one. If the
  // unaligned forms took 1 and 4 bytes, OFFSET_0 would be 1 and OFFSET_1 would be 5: age goes to
  // 0..1, id to 1..5, and the name fills the rest from 5.
  auto c = classify("struct Person<'a> { age: u8, id: u32, name: Cow<'a, str> }");
  TokenStream out;
  // The builder is called alone with the lists it would get from the driver: the sized fields, the
  // group, the struct's name, the companion's name and the generics, which are used both for the
  // impl and for the type.
  make_varule::make_encode_impl(c->sized, group_of(*c), tok(c->parsed->ts, c->parsed->item.name), lexed("PersonULE"),
                                lexed("<'a>"), out);
  // The length is the sum of the fixed sizes plus the tail, and the writer asserts that the
  // destination has that length before it slices. The first trait method panics if called, as the
  // other two are supplied. The second impl, for a reference, forwards to the first.
  EXPECT_TRUE(TokensAre(out, R"rust(
    unsafe impl<'a> quorvec::ule::EncodeAsVarULE<PersonULE> for Person<'a> {
      fn encode_var_ule_as_slices<R>(&self, cb: impl ::core::ops::FnOnce(&[&[u8]]) -> R) -> R {
        ::core::unreachable!("other two methods implemented")
      }
      fn encode_var_ule_len(&self) -> usize {
        ::core::mem::size_of::<<u8 as quorvec::ule::AsULE>::ULE>() +
        ::core::mem::size_of::<<u32 as quorvec::ule::AsULE>::ULE>() +
        <str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.name, )
      }
      fn encode_var_ule_write(&self, mut dst: &mut [u8]) {
        ::core::debug_assert_eq!(self.encode_var_ule_len(), dst.len());
        const QUOR: usize = 0;
        ; const SIZE_0: usize = ::core::mem::size_of::<<u8 as quorvec::ule::AsULE>::ULE>();
        const OFFSET_0: usize = QUOR + SIZE_0;
        #[expect(clippy::indexing_slicing)]
        let out = &mut dst[QUOR..QUOR + SIZE_0];
        let unaligned = quorvec::ule::AsULE::to_unaligned(self.age);
        let unaligned_slice = &[unaligned];
        let src = <<u8 as quorvec::ule::AsULE>::ULE as quorvec::ule::ULE>::slice_as_bytes(unaligned_slice);
        out.copy_from_slice(src); ;
        ; const SIZE_1: usize = ::core::mem::size_of::<<u32 as quorvec::ule::AsULE>::ULE>();
        const OFFSET_1: usize = OFFSET_0 + SIZE_1;
        #[expect(clippy::indexing_slicing)]
        let out = &mut dst[OFFSET_0..OFFSET_0 + SIZE_1];
        let unaligned = quorvec::ule::AsULE::to_unaligned(self.id);
        let unaligned_slice = &[unaligned];
        let src = <<u32 as quorvec::ule::AsULE>::ULE as quorvec::ule::ULE>::slice_as_bytes(unaligned_slice);
        out.copy_from_slice(src); ;
        #[expect(clippy::indexing_slicing)]
        let out = &mut dst[OFFSET_1..];
        <str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_write(&*self.name, out)
      }
    }
    unsafe impl<'a> quorvec::ule::EncodeAsVarULE<PersonULE> for &'_ Person<'a> {
      fn encode_var_ule_as_slices<R>(&self, cb: impl ::core::ops::FnOnce(&[&[u8]]) -> R) -> R {
        ::core::unreachable!("other two methods implemented")
      }
      fn encode_var_ule_len(&self) -> usize { (**self).encode_var_ule_len() }
      fn encode_var_ule_write(&self, mut dst: &mut [u8]) { (**self).encode_var_ule_write(dst) }
    }
  )rust"));
}

TEST(EncodeImplTest, NoSizedFieldsAndNoLifetime) {
  auto c = classify("struct Names(String, Vec<u8>);");
  TokenStream out;
  // An empty stream for the generics must leave no empty brackets behind, neither after impl nor
  // after the struct's name.
  make_varule::make_encode_impl(c->sized, group_of(*c), tok(c->parsed->ts, c->parsed->item.name), lexed("NamesULE"),
                                TokenStream(), out);
  auto items = items_of(out);
  ASSERT_EQ(items.size(), 2u);
  // With no sized fields the chain of offsets is empty, so the length has no leading sum and the
  // tail starts at QUOR, the zero constant.
  EXPECT_TRUE(TokensAre(out, items[0].first, items[0].second, R"rust(
    unsafe impl quorvec::ule::EncodeAsVarULE<NamesULE> for Names {
      fn encode_var_ule_as_slices<R>(&self, cb: impl ::core::ops::FnOnce(&[&[u8]]) -> R) -> R {
        ::core::unreachable!("other two methods implemented")
      }
      fn encode_var_ule_len(&self) -> usize {
        quorvec::ule::MultiFieldsULE::<2usize, quorvec::vecs::Index16>::compute_encoded_len_for([
          <str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.0, ),
          <[u8] as quorvec::ule::EncodeAsVarULE<[u8]>>::encode_var_ule_len(&*self.1, )
        ])
      }
      fn encode_var_ule_write(&self, mut dst: &mut [u8]) {
        ::core::debug_assert_eq!(self.encode_var_ule_len(), dst.len());
        const QUOR: usize = 0;
        #[expect(clippy::indexing_slicing)]
        let out = &mut dst[QUOR..];
        let lengths = [
          <str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.0, ),
          <[u8] as quorvec::ule::EncodeAsVarULE<[u8]>>::encode_var_ule_len(&*self.1, )
        ];
        let mut multi = quorvec::ule::MultiFieldsULE::<2usize, quorvec::vecs::Index16>::new_from_lengths_partially_initialized(lengths, out);
        unsafe {
          multi.set_field_at::<str, str>(0usize, &*self.0);
          multi.set_field_at::<[u8], [u8]>(1usize, &*self.1);
        }
      }
    }
  )rust"));
  // The impl for a reference needs a lifetime for the reference even when the struct has none, and
  // uses the anonymous one.
  EXPECT_TRUE(TokensAre(out, label_ranges(out)[1].first, label_ranges(out)[1].second,
                        "unsafe impl quorvec::ule::EncodeAsVarULE<NamesULE> for &'_ Names"));
}

TEST(EncodeImplTest, TupleSizedFieldsReadByPosition) {
  auto c = classify("struct T<'a>(u8, u16, &'a str);");
  TokenStream out;
  make_varule::make_encode_impl(c->sized, group_of(*c), tok(c->parsed->ts, c->parsed->item.name), lexed("TULE"),
                                lexed("<'a>"), out);
  // Only the places where positions matter are searched for here; the rest of the text is covered
  // by the named case.
  EXPECT_TRUE(ContainsTokens(out, 0, out.size(), "quorvec::ule::AsULE::to_unaligned(self.0)"));
  EXPECT_TRUE(ContainsTokens(out, 0, out.size(), "quorvec::ule::AsULE::to_unaligned(self.1)"));
  EXPECT_TRUE(ContainsTokens(out, 0, out.size(), "encode_var_ule_write(&*self.2, out)"));
  // Each field's code keeps its own `;`, then the offset chain adds one after
  // it and one more before the next field's constants.
  EXPECT_TRUE(ContainsTokens(out, 0, out.size(),
                             "out.copy_from_slice(src); ; ; const SIZE_1: usize ="));
  // After the last sized field there is no further chain link, so one semicolon fewer follows and
  // the tail starts at the last offset, OFFSET_1.
  EXPECT_TRUE(ContainsTokens(out, 0, out.size(),
                             "out.copy_from_slice(src); ; #[expect(clippy::indexing_slicing)] let out = "
                             "&mut dst[OFFSET_1..];"));
}

// --- QuorFrom and From ----------------------------------------------------------

struct QfRun {
  // Kept next to the output so that the parsed source stays alive as long as the result of the run
  // does.
  std::unique_ptr<Classified> c;
  TokenStream out;
};

// Runs only the conversion builder on a source. The lt argument is not used to build anything: it
// just states whether a lifetime is expected, and any text that is not empty will do.
QfRun qf(std::string_view src, bool skip_from, std::string_view lt = "'a") {
  QfRun r{classify(src), TokenStream()};
  const Item& item = r.c->parsed->item;
  const TokenStream& ts = r.c->parsed->ts;
  TokenRange ltr;
  // The first parameter is the lifetime in these sources, and its quote and name are the two
  // tokens taken. Without parameters the range stays empty, which is how the builder learns that
  // there is none.
  if (item.generics.has_params()) ltr = range(ts, item.generics.params[0].begin, item.generics.params[0].begin + 2);
  // Guards against a test whose source does not have the lifetime, or the lack of one, that the
  // caller announced.
  EXPECT_TRUE(lt.empty() == ltr.empty());
  // The full field list is passed besides the two sorted lists; whether braces or parentheses are
  // written depends on the form of the struct. The item's span is where an error would be
  // reported.
  make_varule::make_qf_and_from_impl(r.c->sized, group_of(*r.c), item.fields, tok(ts, item.name), lexed("SULE"), ltr,
                                     span_of(item), skip_from, r.out);
  return r;
}

TEST(QuorFromImplTest, SizedInitialisersFirstThenTheUnsizedOnes) {
  // The unsized field is declared in the middle but must be initialised last. That is allowed
  // because named initialisers may come in any order.
  QfRun r = qf("struct S<'data> { a: u8, name: Cow<'data, str>, b: i16 }", false);
  // The user's lifetime name, data, is used throughout and is not replaced by a fixed one. From
  // only forwards to QuorFrom, so the conversion is written once.
  EXPECT_TRUE(TokensAre(r.out, R"rust(
    impl<'data> quorvec::__quorvec_internal_reexport::QuorFrom<'data, SULE> for S<'data> {
      fn quor_from(other: &'data SULE) -> Self {
        Self {
          a: <u8 as quorvec::ule::AsULE>::from_unaligned(other.a),
          b: <i16 as quorvec::ule::AsULE>::from_unaligned(other.b),
          name: <Cow<'data, str> as quorvec::__quorvec_internal_reexport::QuorFrom<'data, str>>::quor_from(&other.name)
        }
      }
    }
    impl<'data> ::core::convert::From<&'data SULE> for S<'data> {
      fn from(other: &'data SULE) -> Self {
        <Self as quorvec::__quorvec_internal_reexport::QuorFrom<'data, SULE>>::quor_from(other)
      }
    }
  )rust"));
}

TEST(QuorFromImplTest, TupleStructSkipFromAndNothingToBorrow) {
  // For a tuple the initialiser order must equal the declaration order, which holds because the
  // unsized field is the last one. With skip_from set only the first of the two impls is expected.
  QfRun t = qf("struct S<'a>(u8, u16, &'a [u8]);", true);
  EXPECT_TRUE(TokensAre(t.out, R"rust(
    impl<'a> quorvec::__quorvec_internal_reexport::QuorFrom<'a, SULE> for S<'a> {
      fn quor_from(other: &'a SULE) -> Self {
        Self(
          <u8 as quorvec::ule::AsULE>::from_unaligned(other.0),
          <u16 as quorvec::ule::AsULE>::from_unaligned(other.1),
          <&'a [u8] as quorvec::__quorvec_internal_reexport::QuorFrom<'a, [u8]>>::quor_from(&other.2)
        )
      }
    }
  )rust"));
  // An owned field cannot be borrowed: neither impl, and no error even without a lifetime.
  EXPECT_TRUE(qf("struct S { a: u8, b: String }", false, "").out.empty());
  // The Cow could be borrowed, but the Vec beside it cannot, so the lifetime alone does not bring
  // the impls back.
  EXPECT_TRUE(qf("struct S<'a> { a: Cow<'a, str>, b: Vec<u8> }", false).out.empty());
}

TEST(QuorFromImplTest, NoLifetimeIsAnErrorAtTheItem) {
  // The static lifetime is an argument and not a parameter of S. The field can be borrowed, so the
  // impl is wanted, but there is no lifetime to declare it with.
  const char* src = "#[derive(Debug)] struct S { a: u8, b: VarQuorCow<'static, str> }";
  QfRun r = qf(src, false, "");
  auto errs = errors_of(r.out);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].first, span_at(src, "#"));
  EXPECT_EQ(errs[0].second, "\"Can only generate QuorFrom impls for types with lifetimes\"");
  // The error takes the place of both impls; neither is emitted beside it.
  EXPECT_EQ(items_of(r.out).size(), 1u);
}

// --- Companion trait impls -------------------------------------------------------

TEST(CompanionImplsTest, EveryOptionalImpl) {
  TokenStream name = lexed("Person"), out;
  // The optional derives are switched on together, while the skip flags keep their default, so the
  // output holds the longest list of impls the builder is asked for in this test.
  QuorVecAttrs attrs;
  attrs.derive_serialize = attrs.derive_deserialize = attrs.derive_debug = attrs.derive_hash = true;
  make_varule::make_companion_impls(range(name, 0, 1), lexed("PersonULE"), attrs, out);
  // Comparing, debugging and human-readable serialising first convert the companion back and then
  // use the struct's own impl, so the struct must have that trait. Equality, hashing and the
  // binary form work on the bytes directly. The boxed Deserialize uses the one for a reference in
  // its binary branch, and the one for a reference refuses human-readable input, since it can only
  // borrow.
  EXPECT_TRUE(TokensAre(out, R"rust(
    impl ::core::cmp::PartialOrd for PersonULE {
      fn partial_cmp(&self, other: &Self) -> ::core::option::Option<::core::cmp::Ordering> { ::core::option::Option::Some(self.cmp(other)) }
    }
    impl ::core::cmp::Ord for PersonULE {
      fn cmp(&self, other: &Self) -> ::core::cmp::Ordering {
        let this = <Person as quorvec::__quorvec_internal_reexport::QuorFrom<PersonULE>>::quor_from(self);
        let other = <Person as quorvec::__quorvec_internal_reexport::QuorFrom<PersonULE>>::quor_from(other);
        <Person as ::core::cmp::Ord>::cmp(&this, &other)
      }
    }
    impl ::core::cmp::PartialEq for PersonULE {
      fn eq(&self, other: &Self) -> bool {
        <Self as quorvec::ule::VarULE>::as_bytes(&self) == <Self as quorvec::ule::VarULE>::as_bytes(&other)
      }
    }
    impl ::core::cmp::Eq for PersonULE { }
    impl<'a> quorvec::maps::QuorMapKV<'a> for PersonULE {
      type Container = quorvec::VarQuorVec<'a, PersonULE>;
      type Slice = quorvec::VarQuorSlice<PersonULE>;
      type GetType = PersonULE;
      type OwnedType = quorvec::__quorvec_internal_reexport::boxed::Box<PersonULE>;
    }
    impl quorvec::__quorvec_internal_reexport::serde::Serialize for PersonULE {
      fn serialize<S>(&self, serializer: S) -> ::core::result::Result<S::Ok, S::Error>
      where S: quorvec::__quorvec_internal_reexport::serde::Serializer {
        if serializer.is_human_readable() {
          let this = <Person as quorvec::__quorvec_internal_reexport::QuorFrom<PersonULE>>::quor_from(self);
          <Person as quorvec::__quorvec_internal_reexport::serde::Serialize>::serialize(&this, serializer)
        } else {
          serializer.serialize_bytes(quorvec::ule::VarULE::as_bytes(self))
        }
      }
    }
    impl<'de> quorvec::__quorvec_internal_reexport::serde::Deserialize<'de>
        for quorvec::__quorvec_internal_reexport::boxed::Box<PersonULE> {
      fn deserialize<D>(deserializer: D) -> ::core::result::Result<Self, D::Error>
      where D: quorvec::__quorvec_internal_reexport::serde::Deserializer<'de> {
        if deserializer.is_human_readable() {
          let this = <Person as quorvec::__quorvec_internal_reexport::serde::Deserialize>::deserialize(deserializer)?;
          ::core::result::Result::Ok(quorvec::ule::encode_varule_to_box(&this))
        } else {
          let deserialized = <&PersonULE>::deserialize(deserializer)?;
          ::core::result::Result::Ok(quorvec::ule::VarULE::to_boxed(deserialized))
        }
      }
    }
    impl<'a, 'de: 'a> quorvec::__quorvec_internal_reexport::serde::Deserialize<'de> for &'a PersonULE {
      fn deserialize<D>(deserializer: D) -> ::core::result::Result<Self, D::Error>
      where D: quorvec::__quorvec_internal_reexport::serde::Deserializer<'de> {
        if !deserializer.is_human_readable() {
          let bytes = <&[u8]>::deserialize(deserializer)?;
          <PersonULE as quorvec::ule::VarULE>::parse_bytes(bytes).map_err(quorvec::__quorvec_internal_reexport::serde::de::Error::custom)
        } else {
          ::core::result::Result::Err(quorvec::__quorvec_internal_reexport::serde::de::Error::custom("&PersonULE can only deserialize in quor-copy ways"))
        }
      }
    }
    impl ::core::fmt::Debug for PersonULE {
      fn fmt(&self, f: &mut ::core::fmt::Formatter) -> ::core::fmt::Result {
        let this = <Person as quorvec::__quorvec_internal_reexport::QuorFrom<PersonULE>>::quor_from(self);
        <Person as ::core::fmt::Debug>::fmt(&this, f)
      }
    }
    impl quorvec::__quorvec_internal_reexport::borrow::ToOwned for PersonULE {
      type Owned = quorvec::__quorvec_internal_reexport::boxed::Box<Self>;
      fn to_owned(&self) -> Self::Owned { quorvec::ule::encode_varule_to_box(self) }
    }
    #[expect(clippy::derive_hash_xor_eq)]
    impl ::core::hash::Hash for PersonULE {
      fn hash<H>(&self, state: &mut H) where H: ::core::hash::Hasher {
        state.write(<PersonULE as quorvec::ule::VarULE>::as_bytes(&self));
      }
    }
  )rust"));
}

TEST(CompanionImplsTest, EachFlagRemovesOrAddsExactlyItsImpls) {
  TokenStream name = lexed("P");
  // Returns the result instead of asserting, so a failure is reported at the line of the flag that
  // caused it.
  auto run = [&](QuorVecAttrs attrs, const std::vector<std::string>& expected) {
    TokenStream out;
    make_varule::make_companion_impls(range(name, 0, 1), lexed("PULE"), attrs, out);
    return LabelsAre(out, expected);
  };
  // Listed in output order, because the cases below remove items by position: 0 and 1 are the
  // ordering impls, 4 is QuorMapKV and the last is ToOwned.
  const std::vector<std::string> defaults = {"impl ::core::cmp::PartialOrd for PULE",
                                             "impl ::core::cmp::Ord for PULE",
                                             "impl ::core::cmp::PartialEq for PULE",
                                             "impl ::core::cmp::Eq for PULE",
                                             "impl<'a> quorvec::maps::QuorMapKV<'a> for PULE",
                                             "impl quorvec::__quorvec_internal_reexport::borrow::ToOwned for PULE"};
  EXPECT_TRUE(run(QuorVecAttrs{}, defaults));
  QuorVecAttrs a;
  a.skip_ord = true;
  // Both ordering impls go, but PartialEq and Eq stay: they compare bytes and do not depend on the
  // ordering.
  EXPECT_TRUE(run(a, std::vector<std::string>(defaults.begin() + 2, defaults.end())));
  a = QuorVecAttrs{};
  a.skip_map_kv = true;
  std::vector<std::string> no_kv = defaults;
  // Index 4 is the QuorMapKV entry.
  no_kv.erase(no_kv.begin() + 4);
  EXPECT_TRUE(run(a, no_kv));
  a = QuorVecAttrs{};
  a.skip_to_owned = true;
  EXPECT_TRUE(run(a, std::vector<std::string>(defaults.begin(), defaults.end() - 1)));
  a = QuorVecAttrs{};
  a.skip_from = true;  // read by the conversion impls only
  EXPECT_TRUE(run(a, defaults));
  a = QuorVecAttrs{};
  a.derive_hash = true;
  std::vector<std::string> with_hash = defaults;
  // The Hash impl comes after ToOwned, at the end of the list, and not beside Debug.
  with_hash.push_back("impl ::core::hash::Hash for PULE");
  EXPECT_TRUE(run(a, with_hash));
}

// --- The driver ------------------------------------------------------------------

// The VarULE impl that the derive makes of `companion` with `validation`.
std::string varule_of(std::string_view companion, std::string_view validation) {
  auto p = parse(companion);
  TokenStream v = lexed(validation);
  // The derive is given a pointer to the extra validation even when its text is empty. The driver
  // tests use the result as expectation, so they pin that the derive is applied to the companion,
  // not how it validates.
  return print(varule::derive_impl(p->item, &v));
}

TEST(MakeVarULETest, SingleNamedFieldGivesTheWholeExpansion) {
  TokenStream out =
      expand_make_varule("PersonULE",
                         "#[derive(Clone)] #[quorvec::derive(Debug)] pub struct Person<'a> { pub age: u8, "
                         "#[doc = \"n\"] name: Cow<'a, str> }");
  // The same text is expected in the output and fed to varule_of, which keeps the companion and
  // its VarULE impl in agreement.
  std::string companion =
      "#[repr(C, packed)]"
      "#[doc = \"[`VarULE`](quorvec::ule::VarULE) type for [`Person`]. See [`Person`] for documentation.\"]"
      "#[allow(missing_docs)]"
      "pub struct PersonULE { pub age: <u8 as quorvec::ule::AsULE>::ULE, name: str }";
  // The output is joined from four parts in order: the struct without its quorvec attribute, the
  // companion with the encoding and conversion impls, the derived VarULE impl, and the companion's
  // trait impls. Debug appears between QuorMapKV and ToOwned because it was requested.
  EXPECT_TRUE(
      TokensAre(out, "#[derive(Clone)] pub struct Person<'a> { pub age: u8, #[doc = \"n\"] name: Cow<'a, str> }" +
                         companion + R"rust(
    unsafe impl<'a> quorvec::ule::EncodeAsVarULE<PersonULE> for Person<'a> {
      fn encode_var_ule_as_slices<R>(&self, cb: impl ::core::ops::FnOnce(&[&[u8]]) -> R) -> R {
        ::core::unreachable!("other two methods implemented")
      }
      fn encode_var_ule_len(&self) -> usize {
        ::core::mem::size_of::<<u8 as quorvec::ule::AsULE>::ULE>() +
        <str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.name, )
      }
      fn encode_var_ule_write(&self, mut dst: &mut [u8]) {
        ::core::debug_assert_eq!(self.encode_var_ule_len(), dst.len());
        const QUOR: usize = 0;
        ; const SIZE_0: usize = ::core::mem::size_of::<<u8 as quorvec::ule::AsULE>::ULE>();
        const OFFSET_0: usize = QUOR + SIZE_0;
        #[expect(clippy::indexing_slicing)]
        let out = &mut dst[QUOR..QUOR + SIZE_0];
        let unaligned = quorvec::ule::AsULE::to_unaligned(self.age);
        let unaligned_slice = &[unaligned];
        let src = <<u8 as quorvec::ule::AsULE>::ULE as quorvec::ule::ULE>::slice_as_bytes(unaligned_slice);
        out.copy_from_slice(src); ;
        #[expect(clippy::indexing_slicing)]
        let out = &mut dst[OFFSET_0..];
        <str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_write(&*self.name, out)
      }
    }
    unsafe impl<'a> quorvec::ule::EncodeAsVarULE<PersonULE> for &'_ Person<'a> {
      fn encode_var_ule_as_slices<R>(&self, cb: impl ::core::ops::FnOnce(&[&[u8]]) -> R) -> R {
        ::core::unreachable!("other two methods implemented")
      }
      fn encode_var_ule_len(&self) -> usize { (**self).encode_var_ule_len() }
      fn encode_var_ule_write(&self, mut dst: &mut [u8]) { (**self).encode_var_ule_write(dst) }
    }
    impl<'a> quorvec::__quorvec_internal_reexport::QuorFrom<'a, PersonULE> for Person<'a> {
      fn quor_from(other: &'a PersonULE) -> Self {
        Self {
          age: <u8 as quorvec::ule::AsULE>::from_unaligned(other.age),
          name: <Cow<'a, str> as quorvec::__quorvec_internal_reexport::QuorFrom<'a, str>>::quor_from(&other.name)
        }
      }
    }
    impl<'a> ::core::convert::From<&'a PersonULE> for Person<'a> {
      fn from(other: &'a PersonULE) -> Self {
        <Self as quorvec::__quorvec_internal_reexport::QuorFrom<'a, PersonULE>>::quor_from(other)
      }
    }
  )rust" + varule_of(companion, "") +
                         R"rust(
    impl ::core::cmp::PartialOrd for PersonULE {
      fn partial_cmp(&self, other: &Self) -> ::core::option::Option<::core::cmp::Ordering> { ::core::option::Option::Some(self.cmp(other)) }
    }
    impl ::core::cmp::Ord for PersonULE {
      fn cmp(&self, other: &Self) -> ::core::cmp::Ordering {
        let this = <Person as quorvec::__quorvec_internal_reexport::QuorFrom<PersonULE>>::quor_from(self);
        let other = <Person as quorvec::__quorvec_internal_reexport::QuorFrom<PersonULE>>::quor_from(other);
        <Person as ::core::cmp::Ord>::cmp(&this, &other)
      }
    }
    impl ::core::cmp::PartialEq for PersonULE {
      fn eq(&self, other: &Self) -> bool {
        <Self as quorvec::ule::VarULE>::as_bytes(&self) == <Self as quorvec::ule::VarULE>::as_bytes(&other)
      }
    }
    impl ::core::cmp::Eq for PersonULE { }
    impl<'a> quorvec::maps::QuorMapKV<'a> for PersonULE {
      type Container = quorvec::VarQuorVec<'a, PersonULE>;
      type Slice = quorvec::VarQuorSlice<PersonULE>;
      type GetType = PersonULE;
      type OwnedType = quorvec::__quorvec_internal_reexport::boxed::Box<PersonULE>;
    }
    impl ::core::fmt::Debug for PersonULE {
      fn fmt(&self, f: &mut ::core::fmt::Formatter) -> ::core::fmt::Result {
        let this = <Person as quorvec::__quorvec_internal_reexport::QuorFrom<PersonULE>>::quor_from(self);
        <Person as ::core::fmt::Debug>::fmt(&this, f)
      }
    }
    impl quorvec::__quorvec_internal_reexport::borrow::ToOwned for PersonULE {
      type Owned = quorvec::__quorvec_internal_reexport::boxed::Box<Self>;
      fn to_owned(&self) -> Self::Owned { quorvec::ule::encode_varule_to_box(self) }
    }
  )rust"));
}

TEST(MakeVarULETest, MultiNamedWithTheUnsizedFieldsAmongSizedOnes) {
  // The unsized fields a and b alternate with the sized x and y. Named structs allow this; the
  // tuple form refuses it, as the error table shows.
  TokenStream out =
      expand_make_varule("RecULE",
                         "#[quorvec::format(quorvec::vecs::Index32)] struct Rec<'a> { a: Cow<'a, str>, x: u16, "
                         "b: &'a [u8], y: bool }");
  // The companion's layout differs from the source: x and y move to the front and one shared
  // member takes the last place, because Rust allows an unsized member only there.
  std::string companion =
      "#[repr(C, packed)]"
      "#[doc = \"[`VarULE`](quorvec::ule::VarULE) type for [`Rec`]. See [`Rec`] for documentation.\"]"
      "#[allow(missing_docs)]"
      "struct RecULE { x: <u16 as quorvec::ule::AsULE>::ULE, y: <bool as quorvec::ule::AsULE>::ULE,"
      "  unsized_fields: quorvec::ule::MultiFieldsULE::<2usize, quorvec::vecs::Index32> }";
  // The extra validation is handed to the derive, which supplies the bytes of the last field under
  // the name last_field_bytes.
  std::string validation =
      "let multi = quorvec::ule::MultiFieldsULE::<2usize, quorvec::vecs::Index32>::parse_bytes(last_field_bytes)?;"
      "unsafe { multi.validate_field::<str>(0usize)?; multi.validate_field::<[u8]>(1usize)?; }";
  auto items = items_of(out);
  // The inherent impl at position 2 holds the getters and exists because there are two unsized
  // fields. The label of the size constant ends at the first parenthesis, so only the first
  // summand, for x, can be seen in it.
  EXPECT_TRUE(LabelsAre(out, {"struct Rec<'a>", "struct RecULE", "impl RecULE",
                              "unsafe impl<'a> quorvec::ule::EncodeAsVarULE<RecULE> for Rec<'a>",
                              "unsafe impl<'a> quorvec::ule::EncodeAsVarULE<RecULE> for &'_ Rec<'a>",
                              "impl<'a> quorvec::__quorvec_internal_reexport::QuorFrom<'a, RecULE> for Rec<'a>",
                              "impl<'a> ::core::convert::From<&'a RecULE> for Rec<'a>",
                              "const __IMPL_VarULE_FOR_RecULE_ULE_SIZE: usize = 0 + "
                              "::core::mem::size_of::<<u16 as quorvec::ule::AsULE>::ULE>",
                              "unsafe impl quorvec::ule::VarULE for RecULE", "impl ::core::cmp::PartialOrd for RecULE",
                              "impl ::core::cmp::Ord for RecULE", "impl ::core::cmp::PartialEq for RecULE",
                              "impl ::core::cmp::Eq for RecULE", "impl<'a> quorvec::maps::QuorMapKV<'a> for RecULE",
                              "impl quorvec::__quorvec_internal_reexport::borrow::ToOwned for RecULE"}));
  ASSERT_EQ(items.size(), 15u);
  EXPECT_TRUE(TokensAre(out, items[0].first, items[0].second,
                        "struct Rec<'a> { a: Cow<'a, str>, x: u16, b: &'a [u8], y: bool }"));
  EXPECT_TRUE(TokensAre(out, items[1].first, items[1].second, companion));
  // The original field names live on as methods, and the numbers 0 and 1 count only the unsized
  // fields, leaving out x and y.
  EXPECT_TRUE(TokensAre(out, items[2].first, items[2].second, R"rust(
    impl RecULE {
      #[doc = "Access the VarULE type behind the unsized `a` field"]
      pub fn a<'a>(&'a self) -> &'a str { unsafe { self.unsized_fields.get_field::<str>(0usize) } }
      #[doc = "Access the VarULE type behind the unsized `b` field"]
      pub fn b<'a>(&'a self) -> &'a [u8] { unsafe { self.unsized_fields.get_field::<[u8]>(1usize) } }
    }
  )rust"));
  // x and y are initialised first and read as plain members, then a and b through their getters.
  EXPECT_TRUE(TokensAre(out, items[5].first, items[5].second, R"rust(
    impl<'a> quorvec::__quorvec_internal_reexport::QuorFrom<'a, RecULE> for Rec<'a> {
      fn quor_from(other: &'a RecULE) -> Self {
        Self {
          x: <u16 as quorvec::ule::AsULE>::from_unaligned(other.x),
          y: <bool as quorvec::ule::AsULE>::from_unaligned(other.y),
          a: <Cow<'a, str> as quorvec::__quorvec_internal_reexport::QuorFrom<'a, str>>::quor_from(&other.a()),
          b: <&'a [u8] as quorvec::__quorvec_internal_reexport::QuorFrom<'a, [u8]>>::quor_from(&other.b())
        }
      }
    }
  )rust"));
  // The derive produces two items, the size constant and the impl, so the range runs from the
  // start of item 7 to the end of item 8.
  EXPECT_TRUE(TokensAre(out, items[7].first, items[8].second, varule_of(companion, validation)));
}

TEST(MakeVarULETest, TupleStructAndCustomField) {
  // The lifetime is called x to show that the name is taken from the source, and the second field
  // is custom, so its type is a path the macro does not know.
  TokenStream out =
      expand_make_varule("TULE", "pub struct T<'x>(pub u32, #[quorvec::varule(InnerULE)] pub Inner<'x>);");
  auto items = items_of(out);
  ASSERT_GE(items.size(), 7u);
  // The varule attribute must be gone from the re-emitted field, while both pub keywords stay.
  EXPECT_TRUE(TokensAre(out, items[0].first, items[0].second, "pub struct T<'x>(pub u32, pub Inner<'x>);"));
  std::string companion =
      "#[repr(C, packed)]"
      "#[doc = \"[`VarULE`](quorvec::ule::VarULE) type for [`T`]. See [`T`] for documentation.\"]"
      "#[allow(missing_docs)]"
      "pub struct TULE(pub <u32 as quorvec::ule::AsULE>::ULE, pub InnerULE);";
  EXPECT_TRUE(TokensAre(out, items[1].first, items[1].second, companion));
  // With one unsized field there is no inherent impl, so QuorFrom is item 4 here and not 5, and
  // the value is read from member 1 directly.
  EXPECT_TRUE(TokensAre(out, items[4].first, items[4].second, R"rust(
    impl<'x> quorvec::__quorvec_internal_reexport::QuorFrom<'x, TULE> for T<'x> {
      fn quor_from(other: &'x TULE) -> Self {
        Self(
          <u32 as quorvec::ule::AsULE>::from_unaligned(other.0),
          <Inner<'x> as quorvec::__quorvec_internal_reexport::QuorFrom<'x, InnerULE>>::quor_from(&other.1)
        )
      }
    }
  )rust"));
  EXPECT_TRUE(
      ContainsTokens(out, items[2].first, items[2].second,
                     "<Inner<'x> as quorvec::ule::EncodeAsVarULE<InnerULE>>::encode_var_ule_write(&self.1, out)"));
  EXPECT_TRUE(TokensAre(out, items[6].first, items[7].second, varule_of(companion, "")));
}

TEST(MakeVarULETest, OneUnsizedFieldAloneIsTransparentAndTwoArePacked) {
  TokenStream one = expand_make_varule("SULE", "struct S<'a> { s: Cow<'a, str> }");
  auto items = items_of(one);
  // A companion with a single member in total can be transparent. One sized field beside it would
  // already call for the packed form, as the Person test shows.
  EXPECT_TRUE(TokensAre(one, items[1].first, items[1].second,
                        "#[repr(transparent)]"
                        "#[doc = \"[`VarULE`](quorvec::ule::VarULE) type for [`S`]. See [`S`] for documentation.\"]"
                        "#[allow(missing_docs)] struct SULE { s: str }"));
  auto one_labels = label_ranges(one);
  // The encoding impl follows the companion at once, which shows that no impl with getters was
  // written for a single unsized field.
  EXPECT_TRUE(TokensAre(one, one_labels[2].first, one_labels[2].second,
                        "unsafe impl<'a> quorvec::ule::EncodeAsVarULE<SULE> for S<'a>"));

  TokenStream two = expand_make_varule("SULE", "struct S { s: String, v: Vec<u32> }");
  auto labels2 = label_ranges(two);
  // The companion again has one member, the shared one, but the packed form is still used: the
  // choice depends on the number of fields in the source, not in the companion.
  EXPECT_TRUE(
      TokensAre(two, items_of(two)[1].first, items_of(two)[1].second,
                "#[repr(C, packed)]"
                "#[doc = \"[`VarULE`](quorvec::ule::VarULE) type for [`S`]. See [`S`] for documentation.\"]"
                "#[allow(missing_docs)]"
                "struct SULE { unsized_fields: quorvec::ule::MultiFieldsULE::<2usize, quorvec::vecs::Index16> }"));
  EXPECT_TRUE(TokensAre(two, labels2[2].first, labels2[2].second, "impl SULE"));
  // Owned fields: no conversion impls and no error, though there is no lifetime.
  EXPECT_TRUE(TokensAre(two, labels2[5].first, labels2[5].second, "const __IMPL_VarULE_FOR_SULE_ULE_SIZE: usize = 0"));
  // An owned field makes the conversion impossible, so its absence is not an error, unlike the
  // case of a static borrow without a lifetime parameter.
  EXPECT_TRUE(errors_of(two).empty());
}

TEST(MakeVarULETest, EveryOptionAndTheQuorFromErrorInItsPlace) {
  // Everything that can be added is added and everything that can be skipped is skipped. The
  // struct borrows but has no lifetime parameter, so the QuorFrom error is due as well.
  const char* src =
      "#[quorvec::derive(Serialize, Deserialize, Debug, Hash)]\n"
      "#[quorvec::skip_derive(Ord, QuorMapKV, ToOwned, From)]\n"
      "#[derive(Debug)]\n"
      "struct S { a: u8, b: &'static str }";
  TokenStream out = expand_make_varule("SULE", src);
  auto errs = errors_of(out);
  ASSERT_EQ(errs.size(), 1u);
  // The item's span after its quorvec attributes are gone: its remaining `#`.
  EXPECT_EQ(errs[0].first, span_at(src, "#[derive"));
  // The error stands where the QuorFrom impl would be and does not stop the rest: the VarULE impl
  // and the companion's impls follow as usual. Skipping From does not silence it, as that option
  // only concerns the second conversion impl.
  EXPECT_TRUE(LabelsAre(
      out, {"struct S", "struct SULE", "unsafe impl quorvec::ule::EncodeAsVarULE<SULE> for S",
            "unsafe impl quorvec::ule::EncodeAsVarULE<SULE> for &'_ S", "::core::compile_error!",
            "const __IMPL_VarULE_FOR_SULE_ULE_SIZE: usize = 0 + "
            "::core::mem::size_of::<<u8 as quorvec::ule::AsULE>::ULE>",
            "unsafe impl quorvec::ule::VarULE for SULE", "impl ::core::cmp::PartialEq for SULE",
            "impl ::core::cmp::Eq for SULE", "impl quorvec::__quorvec_internal_reexport::serde::Serialize for SULE",
            "impl<'de> quorvec::__quorvec_internal_reexport::serde::Deserialize<'de> for "
            "quorvec::__quorvec_internal_reexport::boxed::Box<SULE>",
            "impl<'a, 'de: 'a> quorvec::__quorvec_internal_reexport::serde::Deserialize<'de> for &'a SULE",
            "impl ::core::fmt::Debug for SULE", "impl ::core::hash::Hash for SULE"}));
}

// The spans of the identifiers `name` in the item [first, second) of `out`.
std::vector<SpanId> ident_spans(const TokenStream& out, std::pair<uint32_t, uint32_t> item, std::string_view name) {
  // Spans are gathered for one item at a time, because the same name must carry different spans in
  // different items.
  std::vector<SpanId> spans;
  for (uint32_t i = item.first; i < item.second; ++i)
    if (out.is_ident(i, name)) spans.push_back(out[i].span);
  return spans;
}

// Lints flag the tokens that carry a user's span: rustc leaves code at the
// call site of a macro alone. The struct's name written without its lifetime
// argument in the companion's impls (elided_lifetimes_in_paths) and the
// encoding impls' lifetime, used once in the implementing type
// (single_use_lifetimes), are therefore at the call site; every other
// occurrence keeps the user's span, where errors about it should point.
TEST(MakeVarULETest, TokensThatLintsWouldFlagAreTheMacrosOwnAtTheirPlace) {
  const char* src =
      "#[quorvec::derive(Serialize, Deserialize, Debug, Hash)]\n"
      "struct Station<'a> { id: u32, name: Cow<'a, str> }";
  TokenStream out = expand_make_varule("StationULE", src);
  auto items = items_of(out);
  // The positions used below depend on this count: 0 is the struct, 2 and 3 are the encoding
  // impls, 4 and 5 the conversions, 6 and 7 the derived items, and from 8 on come the companion's
  // impls.
  ASSERT_EQ(items.size(), 19u);
  // The angle bracket in the first marker keeps it from depending on other uses of the name, and
  // the second marker finds the declaration, since the use inside Cow is followed by a comma.
  const SpanId name = span_at(src, "Station<"), param = span_at(src, "'a>");
  // The struct, its encoding impls' implementing types, QuorFrom and From.
  for (size_t k : {0, 2, 3, 4, 5}) {
    std::vector<SpanId> spans = ident_spans(out, items[k], "Station");
    // Without this check an item that does not mention the name would pass, because two empty
    // lists are equal.
    EXPECT_FALSE(spans.empty()) << k;
    // The expected list is made as long as the found one, so only the span is tested here and not
    // how often the name occurs.
    EXPECT_EQ(spans, std::vector<SpanId>(spans.size(), name)) << k;
  }
  // Ordering, serialisation and Debug name the struct; every impl on the
  // companion, from PartialOrd on, has it only as the macro's own code, at
  // the struct's name (where a missing trait is reported).
  size_t named = 0;
  for (size_t k = 8; k < items.size(); ++k) {
    std::vector<SpanId> spans = ident_spans(out, items[k], "Station");
    // Counts the items that mention the struct at all. The comparison below also passes for an
    // empty list, so the total afterwards proves that something was compared.
    named += spans.empty() ? 0 : 1;
    // kAtCallSite is a flag combined with the span by a bitwise or: the place stays known, but the
    // token counts as the macro's own.
    EXPECT_EQ(spans, std::vector<SpanId>(spans.size(), name | kAtCallSite)) << k;
  }
  EXPECT_EQ(named, 4u);  // Ord, Serialize, the boxed Deserialize, Debug
  // `unsafe impl<'a> ... for Station<'a>` and `for &'_ Station<'a>`: the
  // declared lifetime and its use, both tokens of each.
  for (size_t k : {2, 3}) {
    std::vector<SpanId> spans = ident_spans(out, items[k], "a");
    // The quote and the name of a lifetime are separate tokens with neighbouring spans, hence
    // param + 1 for the name. Two occurrences are expected, the declaration and the use; the
    // anonymous lifetime of the reference is not called a.
    EXPECT_EQ(spans, std::vector<SpanId>(2, (param + 1) | kAtCallSite)) << k;
    for (uint32_t i = items[k].first; i < items[k].second; ++i) {
      // Looks at the quote in front of each a, because both tokens of the lifetime need the flag.
      // A quote before an underscore is passed over.
      if (out.is_punct(i, '\'') && out.is_ident(i + 1, "a")) {
        EXPECT_EQ(out[i].span, param | kAtCallSite) << k << ": " << i;
      }
    }
  }
  // The conversion impl still names the user's own lifetime.
  EXPECT_EQ(out[items[4].first + 2].span, param);

  // Without a lifetime nothing is elided, and a missing trait (no `Ord` on a
  // struct whose companion is ordered through it) is reported at its name.
  const char* plain = "struct Plain { id: u32, name: String }";
  TokenStream out2 = expand_make_varule("PlainULE", plain);
  auto items2 = items_of(out2);
  // A struct with an owned field has no conversion impls and no serde, Debug or Hash, which leaves
  // twelve items with Ord at position 7.
  ASSERT_EQ(items2.size(), 12u);
  std::vector<SpanId> ord = ident_spans(out2, items2[7], "Plain");
  // The Ord impl names the struct three times: in the two conversions and in the call to cmp.
  // Without a lifetime the spans are the user's own, with no flag.
  EXPECT_EQ(ord, std::vector<SpanId>(3, span_at(plain, "Plain")));
}

TEST(MakeVarULETest, SkipFromLeavesTheQuorFromImpl) {
  TokenStream out = expand_make_varule("SULE", "#[quorvec::skip_derive(From)] struct S<'a> { b: &'a str }");
  auto l = label_ranges(out);
  ASSERT_GE(l.size(), 5u);
  // Item 4 is the QuorFrom impl, and the size constant comes right after it, so the From impl that
  // normally stands between them is gone.
  EXPECT_TRUE(TokensAre(out, l[4].first, l[4].second,
                        "impl<'a> quorvec::__quorvec_internal_reexport::QuorFrom<'a, SULE> for S<'a>"));
  EXPECT_TRUE(TokensAre(out, l[5].first, l[5].second, "const __IMPL_VarULE_FOR_SULE_ULE_SIZE: usize = 0"));
}

TEST(MakeVarULETest, MacroRulesFragmentsAreClassifiedLikeTheWrittenType) {
  TokenStream out = expand_make_varule("SULE", "struct S<'a> { n: u8, s: NONE_OPEN Cow<'a, str> NONE_CLOSE }");
  EXPECT_TRUE(errors_of(out).empty());
  auto items = items_of(out);
  // The none group is gone from the companion, because the str was taken out of the Cow inside it
  // and written as a bare type.
  EXPECT_TRUE(ContainsTokens(out, items[1].first, items[1].second, "as quorvec::ule::AsULE>::ULE, s: str"));
}

struct ErrorCase {
  const char* src;
  const char* marker;  // where the error points; "" for the call site
  // Which occurrence of the marker is meant, counted from zero, so 1 is the second.
  int nth;
  std::string message;
};

TEST(MakeVarULETest, ChecksInOrderEachReplacingTheWholeOutput) {
  const std::string generics =
      "#[make_varule] must be applied to a struct without any type or const parameters and at most one lifetime";
  // Several rows break two rules at once, and the expected message shows which is checked first:
  // type parameters and the number of lifetimes, then item attributes, lifetime bounds, the kind
  // of item, emptiness, field attributes, and at last whether there is an unsized field. An empty
  // bound, a lifetime followed by a bare colon, already counts as a bound.
  const ErrorCase cases[] = {
      {"struct S<T> { a: Cow<'static, str> }", "<", 0, generics},
      {"struct S<'a, 'b> { a: Cow<'a, str> }", "<", 0, generics},
      {"struct S<'a, const N: usize> { a: Cow<'a, str> }", "<", 0, generics},
      // The generics come before the kind, and before the attributes.
      {"#[quorvec::nope] enum E<T> { A(T) }", "<", 0, generics},
      {"#[quorvec::nope] struct S<'a> { a: Cow<'a, str> }", "#", 0,
       "Found unknown or duplicate attribute for #[make_varule]"},
      {"#[quorvec::derive(Clone)] struct S<'a> { a: Cow<'a, str> }", "Clone", 0,
       "Found unknown derive attribute for #[make_varule]: #[quorvec::derive(Clone)]"},
      {"#[quorvec::skip_derive(Hash)] struct S<'a> { a: Cow<'a, str> }", "Hash", 0,
       "Found unknown derive attribute for #[make_varule]: #[quorvec::skip_derive(Hash)]"},
      {"#[quorvec::format(A)] #[quorvec::format(B)] struct S<'a> { a: Cow<'a, str> }", "#", 1,
       "Can only specify a single VarQuorVecFormat via #[quorvec::format(..)]"},
      // The attributes come before the lifetime bounds.
      {"#[quorvec::nope] struct S<'a: 'static> { a: Cow<'a, str> }", "#", 0,
       "Found unknown or duplicate attribute for #[make_varule]"},
      {"struct S<'a: 'static> { a: Cow<'a, str> }", "<", 0,
       "#[make_varule] must be applied to a struct without lifetime bounds"},
      {"struct S<'a:> { a: Cow<'a, str> }", "<", 0,
       "#[make_varule] must be applied to a struct without lifetime bounds"},
      {"#[quorvec::derive(Debug)] pub enum E { A }", "pub", 0, "#[make_varule] must be applied to a struct"},
      {"union U { a: u8 }", "union", 0, "#[make_varule] must be applied to a struct"},
      {"#[derive(Debug)] struct S;", "#", 0, "#[make_varule] must be applied to a struct with at least one field"},
      {"struct S {}", "struct", 0, "#[make_varule] must be applied to a struct with at least one field"},
      {"struct S();", "struct", 0, "#[make_varule] must be applied to a struct with at least one field"},
      {"struct S<'a> { #[quorvec::other] a: Cow<'a, str> }", "#", 0,
       "Found unusable #[quorvec::] attrs on field, only #[quorvec::varule()] supported"},
      {"struct S<'a> { #[quorvec::varule(A, B)] a: Cow<'a, str> }", "B", 0,
       "Found multiple #[quorvec::varule()] on one field"},
      // Field attributes are checked on every field before any is classified.
      {"struct S { a: u32, #[quorvec::x] b: u8 }", "#", 0,
       "Found unusable #[quorvec::] attrs on field, only #[quorvec::varule()] supported"},
      // No unsized field: the last field's reason, at the last field.
      {"struct S { a: Cow<'static, String>, pub b: u32 }", "pub", 0, kIdentity},
      {"struct S { a: u32, #[doc = \"x\"] b: Cow<'static, String> }", "#", 0, non_str("Cow")},
      {"struct S(u8, [u8; 3]);", "[", 0, kPathOrRef},
      {"struct S { a: u8, b: std::borrow::Cow<'static, str> }", "b:", 0, kSegment},
      {"struct S<'a>(u8, Cow<'a, str>, u16);", "Cow", 0,
       "#[make_varule] requires its unsized fields to be at the end for tuple structs"},
      {"struct S<'a>(#[doc = \"x\"] &'a str, u16, &'a str);", "#", 0,
       "#[make_varule] requires its unsized fields to be at the end for tuple structs"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.src);
    TokenStream out = expand_make_varule("SULE", c.src);
    auto errs = errors_of(out);
    // Fatal, because the first error is read below; the output is printed to show what was
    // generated instead.
    ASSERT_EQ(errs.size(), 1u) << print(out);
    EXPECT_EQ(errs[0].first, span_at(c.src, c.marker, c.nth));
    // The message in the output is a Rust literal as written, so the expected text is escaped and
    // quoted in the same way before the comparison.
    EXPECT_EQ(errs[0].second, escape_string_literal(c.message));
    // One item in total means that the struct was not re-emitted beside the error, in contrast to
    // the QuorFrom error, which leaves everything else in place.
    EXPECT_EQ(items_of(out).size(), 1u) << print(out);
  }
}

TEST(MakeVarULETest, TheReEmittedStructLosesOnlyItsQuorvecAttributes) {
  // Quorvec attributes stand before and after the plain derive and on both fields, so removing
  // them must not depend on their place in the list.
  TokenStream out = expand_make_varule(
      "SULE",
      "#[quorvec::derive(Debug)] #[derive(Clone)] #[quorvec::skip_derive(Ord)] struct S<'a> { #[quorvec::varule(XULE)] "
      "#[doc = \"x\"] x: X<'a>, #[quorvec::varule(YULE)] y: Y }");
  auto items = items_of(out);
  // The doc attribute on x stays even though the varule attribute before it is removed, and y is
  // left with no attribute at all.
  EXPECT_TRUE(TokensAre(out, items[0].first, items[0].second,
                        "#[derive(Clone)] struct S<'a> { #[doc = \"x\"] x: X<'a>, y: Y }"));
}

TEST(MakeVarULETest, EntryChecksTheArgument) {
  // No name, two names, a trailing comma and a keyword are refused alike, with one error and
  // nothing else, although the struct itself is fine.
  for (const char* args : {"", "A, B", "A,", "struct"}) {
    TokenStream out = expand(Macro::MakeVarULE, lexed(args), lexed("struct S<'a> { a: Cow<'a, str> }"));
    EXPECT_EQ(errors_of(out).size(), 1u) << args;
    EXPECT_EQ(items_of(out).size(), 1u) << args;
  }
  TokenStream raw = expand_make_varule("r#Foo", "struct S<'a> { a: Cow<'a, str> }");
  EXPECT_TRUE(errors_of(raw).empty());
  // Item 1 is the companion, and its name keeps the r# prefix that was given in the argument.
  EXPECT_TRUE(TokensAre(raw, label_ranges(raw)[1].first, label_ranges(raw)[1].second, "struct r#Foo"));
  // The name used in source code must lead to the same macro that the tests above call directly by
  // its enum value.
  EXPECT_EQ(macro_from_name("make_varule"), Macro::MakeVarULE);
}

}  // namespace
}  // namespace qv
