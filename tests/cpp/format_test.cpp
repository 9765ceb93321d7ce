#include "format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib.h"
#include "syntax/error.h"
#include "syntax/lexer.h"
#include "syntax/printer.h"
#include "test_support.h"
#include "token_match.h"

namespace qv {
namespace {

// `ts` without none-delimited groups, which text cannot carry: their
// contents stay in place.
TokenStream without_none_groups(const TokenStream& ts) {
  TokenStream out;
  std::vector<uint32_t> open;
  for (uint32_t i = 0; i < ts.size(); ++i) {
    const Token& t = ts[i];
    if ((t.kind == TokenKind::Open || t.kind == TokenKind::Close) && t.delim == Delimiter::None) continue;
    if (t.kind == TokenKind::Open) {
      open.push_back(out.open(t.delim, t.span));
    } else if (t.kind == TokenKind::Close) {
      out.close(open.back(), t.span);
      open.pop_back();
    } else {
      out.append(ts, i, i + 1);
    }
  }
  return out;
}

// Two characters that begin a multi-character operator. (A joint `/`
// before `/` or `*` cannot be written at all: it would open a comment.)
bool is_operator_pair(char a, char b) {
  const std::string pair{a, b};
  for (const char* op : {"::", "->", "=>", "==", "!=", "<=", ">=", "&&", "||", "+=", "-=",
                         "*=", "/=", "%=", "^=", "&=", "|=", "<<", ">>", "..", "<-"}) {
    if (pair == op) return true;
  }
  return false;
}

// Checks that `text` lexes to exactly the tokens of `ts`: kinds, texts,
// delimiters, and the spacing of every punct that a punct follows where the
// two would form one operator (`<` `=`, `&` `&`, `:` `:` ...). Elsewhere
// spacing has no meaning to rustc and text cannot keep it: `>;` lexes
// joint, `> ;` alone. Two alone `>` (or `<`) may come back joint: generic
// brackets print together, and rustc's parser splits them again.
::testing::AssertionResult LexesBackTo(const std::string& text, const TokenStream& ts) {
  LexResult back = lex(text);
  if (!back.ok()) {
    return ::testing::AssertionFailure() << "does not lex: " << back.error->message << " at byte " << back.error->offset
                                         << "\n"
                                         << text;
  }
  const TokenStream flat = without_none_groups(ts);
  std::string diff;
  if (!same_tokens(back.tokens, 0, back.tokens.size(), flat, 0, flat.size(), &diff)) {
    return ::testing::AssertionFailure() << diff << "\n" << text;
  }
  for (uint32_t i = 0; i + 1 < flat.size(); ++i) {
    if (flat[i].kind == TokenKind::Punct && flat[i + 1].kind == TokenKind::Punct &&
        is_operator_pair(static_cast<char>(flat[i].a), static_cast<char>(flat[i + 1].a)) &&
        flat[i].spacing != back.tokens[i].spacing &&
        !(flat[i].a == flat[i + 1].a && (flat[i].a == '>' || flat[i].a == '<') && flat[i].spacing == Spacing::Alone)) {
      return ::testing::AssertionFailure()
             << "spacing of punct " << i << " `" << static_cast<char>(flat[i].a) << "` changed\n"
             << text << "\n  tokens: " << TokenSummary(flat) << "\n  back:   " << TokenSummary(back.tokens);
    }
  }
  return ::testing::AssertionSuccess();
}

// One macro call of the table below: the macro as a user names it, the
// attribute's arguments and the item.
struct ExpansionCase {
  std::string macro, args, item;
};

// Items for every generator, chosen to reach their different outputs:
// errors, generics and where-clauses, lifetimes, raw identifiers, doc
// comments, discriminants, trait impls asked for by attributes. A new
// generator takes one row per output form.
const std::vector<ExpansionCase> kExpansions = {
    {"ULE", "", "#[repr(C, packed)] struct Reading { sensor: u8, ok: bool, value: RawBytesULE<2> }"},
    {"ULE", "", "/// Doc.\n#[repr(transparent)] pub(crate) struct W(pub char);"},
    {"ULE", "", "#[repr(C, packed)] struct r#Raw where { r#type: u8 }"},
    {"ULE", "", "#[repr(C)] struct NotPacked { a: u8 }"},
    {"ULE", "", "#[repr(C, packed)] struct G<T> { a: T }"},
    {"ULE", "", "enum E { A }"},
    {"ULE", "", "fn f() {}"},
    {"VarULE", "", "#[repr(C, packed)] struct S { a: u8, b: RawBytesULE<4>, rest: [RawBytesULE<2>] }"},
    {"VarULE", "", "#[repr(C, packed)] struct Name { len: u8, text: str }"},
    {"VarULE", "", "#[repr(transparent)] struct Tail([u8]);"},
    {"VarULE", "", "#[repr(C, packed)] struct Nested { a: u8, inner: Other }"},
    {"VarULE", "", "#[repr(C, packed)] struct r#Type { r#a: u8, r#b: str }"},
    {"VarULE", "", "struct NoRepr { a: [u8] }"},
    {"VarULE", "", "union U { a: u8 }"},
    {"make_ule", "PointULE",
     "#[derive(Copy, Clone, PartialEq, Eq, PartialOrd, Ord, Hash)] #[quorvec::derive(Debug, Hash)] pub struct "
     "Point { pub x: u16, y: i32, flag: bool, c: char }"},
    {"make_ule", "PairULE", "#[derive(Copy, Clone, PartialEq, Eq, PartialOrd, Ord)] struct Pair(i16, u8);"},
    {"make_ule", "NoOrdULE",
     "#[derive(Copy, Clone, PartialEq, Eq)] #[quorvec::skip_derive(Ord, QuorMapKV)] struct NoOrd { a: u8 }"},
    {"make_ule", "ColorULE",
     "#[derive(Copy, Clone, PartialEq, Eq, PartialOrd, Ord)] #[repr(u8)] pub enum Color { Red = 0, Green = 1, "
     "Blue = 5 }"},
    {"make_ule", "SoloULE", "#[derive(Copy, Clone, PartialEq, Eq, PartialOrd, Ord)] #[repr(u8)] enum Solo { Only }"},
    {"make_ule", "E", "#[repr(u8)] enum E { A = 1, B = 2 }"},
    {"make_ule", "XULE", "#[repr(u16)] enum X { A }"},
    {"make_ule", "A, B", "struct S { a: u8 }"},
    {"make_ule", "", "struct S { a: u8 }"},
    {"make_ule", "SULE", "struct S<T> { a: T }"},
    {"make_ule", "SULE", "fn f() {}"},
    {"make_varule", "PersonULE",
     "#[derive(PartialEq, Eq, PartialOrd, Ord)] pub struct Person<'a> { pub age: u8, "
     "name: Cow<'a, str> }"},
    {"make_varule", "GroupULE",
     "#[quorvec::derive(Debug, Hash, Serialize, Deserialize)] #[quorvec::format(quorvec::vecs::Index32)] struct "
     "Group<'a> { id: u16, names: VarQuorVec<'a, str>, #[quorvec::varule(PersonULE)] lead: Person<'a>, nums: "
     "QuorVec<'a, u32> }"},
    {"make_varule", "TULE", "struct T(u8, String, Vec<u16>);"},
    {"make_varule", "NoLtULE", "struct NoLt { a: &'static str }"},
    {"make_varule", "SULE", "struct S { a: u8 }"},
    {"make_varule", "RecordULE",
     "#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord, serde::Serialize, serde::Deserialize)] "
     "#[quorvec::derive(Serialize, Deserialize)] pub struct Record<'a> { id: u16, name: Cow<'a, str>, sensors: "
     "VarQuorVec<'a, str>, centi_celsius: QuorVec<'a, i16>, #[quorvec::varule(PersonULE)] owner: Person<'a> }"},
};

std::optional<TokenStream> expansion(const ExpansionCase& c) {
  std::optional<Macro> which = macro_from_name(c.macro);
  EXPECT_TRUE(which.has_value()) << "macro not available: " << c.macro;
  if (!which) return std::nullopt;
  LexResult args = lex(c.args, 10000);
  LexResult item = lex(c.item, 1);
  EXPECT_TRUE(args.ok() && item.ok()) << c.item;
  if (!args.ok() || !item.ok()) return std::nullopt;
  return expand(*which, args.tokens, item.tokens);
}

TEST(FormatTest, FormattedExpansionsLexToTheOutputTokens) {
  for (const ExpansionCase& c : kExpansions) {
    std::optional<TokenStream> out = expansion(c);
    if (!out) continue;
    const std::string text = format(*out);
    EXPECT_TRUE(LexesBackTo(text, *out)) << c.macro << " on " << c.item;
    // Formatting is stable: the formatted text formats as itself.
    LexResult again = lex(text);
    if (again.ok()) {
      EXPECT_EQ(format(again.tokens), text) << c.macro << " on " << c.item;
    }
  }
}

TEST(FormatTest, FormatsLikeRustfmt) {
  // Sources as generators write their templates: ordinary Rust on one line.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Paths, punctuation and unary operators.
      {"const X: usize = :: core :: mem :: size_of::<<u16 as A>::ULE>();",
       "const X: usize = ::core::mem::size_of::<<u16 as A>::ULE>();\n"},
      {"fn f(&self, x: &'a [u8], y: &mut H) -> Option<&'a str> { g(*self, !a, -1)?.h; }",
       "fn f(&self, x: &'a [u8], y: &mut H) -> Option<&'a str> {\n    g(*self, !a, -1)?.h;\n}\n"},
      {"fn f() { a.len() % SIZE != 0 && b < c || d >> 2 >= e; x += 1; r = 0..n; s = a..=b; t = x.0 .1; }",
       "fn f() {\n    a.len() % SIZE != 0 && b < c || d >> 2 >= e;\n    x += 1;\n    r = 0..n;\n    s = a..=b;\n"
       "    t = x.0 .1;\n}\n"},
      {"type A = Vec<Vec<u8>>; type B<'a> = &'a dyn Fn(u8) -> u8; type C = <T as Tr>::A;",
       "type A = Vec<Vec<u8>>;\n\ntype B<'a> = &'a dyn Fn(u8) -> u8;\n\ntype C = <T as Tr>::A;\n"},
      {"pub(crate) struct S<T: ?Sized + 'a>(T);", "pub(crate) struct S<T: ?Sized + 'a>(T);\n"},
      // Attributes on their own lines, items apart, bodies indented.
      {"#[repr(C, packed)] #[doc = \"d\"] pub struct S { pub a: u8, b: HashMap<K, V>, } "
       "impl<'a> Tr<'a> for S { type A = u8; #[inline] fn f() {} }",
       "#[repr(C, packed)]\n#[doc = \"d\"]\npub struct S {\n    pub a: u8,\n    b: HashMap<K, V>,\n}\n\n"
       "impl<'a> Tr<'a> for S {\n    type A = u8;\n    #[inline]\n    fn f() {}\n}\n"},
      {"#![no_std] enum E { A = 0, B(u8), C { x: u8 }, LongerVariant { first_field: u8, second_field_name: u16 } }",
       "#![no_std]\nenum E {\n    A = 0,\n    B(u8),\n    C { x: u8 },\n    LongerVariant {\n        first_field: "
       "u8,\n        second_field_name: u16\n    }\n}\n"},
      {"struct Unit; struct Empty {} impl X for Y {}", "struct Unit;\n\nstruct Empty {}\n\nimpl X for Y {}\n"},
      // A path after an impl's generic parameters stays apart from them.
      {"impl<'a> ::core::convert::From<&'a SULE> for S<'a> { fn from(o: &'a SULE) -> Self { x } }",
       "impl<'a> ::core::convert::From<&'a SULE> for S<'a> {\n    fn from(o: &'a SULE) -> Self {\n        x\n    "
       "}\n}\n"},
      // where clauses in rustfmt's layout.
      {"fn hash<H>(&self, s: &mut H) where H: Hasher, T: Clone { s.write(); }",
       "fn hash<H>(&self, s: &mut H)\nwhere\n    H: Hasher,\n    T: Clone\n{\n    s.write();\n}\n"},
      // Statements and blocks; an empty statement stays on its line.
      {"fn f() { #[expect(x)] if a { b(); } else if c { d } else { e };; for x in y {} "
       "let v: Vec<u8> = Vec::new(); const Q: usize = 0;; Ok(()) }",
       "fn f() {\n    #[expect(x)]\n    if a {\n        b();\n    } else if c {\n        d\n    } else {\n        e\n  "
       "  };;\n"
       "    for x in y {}\n    let v: Vec<u8> = Vec::new();\n    const Q: usize = 0;;\n    Ok(())\n}\n"},
      {"fn f() -> Self { unsafe { ::core::mem::transmute::<u8, Self>(o.0) } }",
       "fn f() -> Self {\n    unsafe { ::core::mem::transmute::<u8, Self>(o.0) }\n}\n"},
      {"fn f() { let Some(b) = x.get(N..) else { return Err(e); }; }",
       "fn f() {\n    let Some(b) = x.get(N..) else {\n        return Err(e);\n    };\n}\n"},
      {"fn f() { match *b { 0u8 | 1u8 => {} _ => return Err(e), } }",
       "fn f() {\n    match *b {\n        0u8 | 1u8 => {}\n        _ => return Err(e),\n    }\n}\n"},
      {"fn f() { match x { A => { a(); b() } B => c, } }",
       "fn f() {\n    match x {\n        A => {\n            a();\n            b()\n        }\n        B => c,\n    "
       "}\n}\n"},
      // Struct literals: short ones on one line, the others one field a line.
      {"fn f() { let a = E { x: 1 }; S { alpha: 1, beta_gamma: 2 } }",
       "fn f() {\n    let a = E { x: 1 };\n    S {\n        alpha: 1,\n        beta_gamma: 2\n    }\n}\n"},
      // A value that would pass the line width goes on the next line.
      {"const LONG_NAME_OF_A_SIZE: usize = 0 + ::core::mem::size_of::<u8>() + ::core::mem::size_of::<u16>() + 1;",
       "const LONG_NAME_OF_A_SIZE: usize =\n    0 + ::core::mem::size_of::<u8>() + ::core::mem::size_of::<u16>() + "
       "1;\n"},
      // Call arguments wider than 60 columns, and parameters or tuple fields
      // that would pass the line width, go one a line.
      {"fn f() { P(<i16 as A>::to_unaligned(self.first), <u8 as A>::to_unaligned(self.second)); g(a, b) }",
       "fn f() {\n    P(\n        <i16 as A>::to_unaligned(self.first),\n        <u8 as "
       "A>::to_unaligned(self.second)\n    );\n"
       "    g(a, b)\n}\n"},
      // A signature of 100 columns stays on its line; one of 101 does not.
      {"fn long_function_name(first_parameter: u32, second_parameter: u64, third: SomeType) -> Option<u16> { x }",
       "fn long_function_name(first_parameter: u32, second_parameter: u64, third: SomeType) -> Option<u16> {\n    "
       "x\n}\n"},
      {"fn long_function_name(first_parameter: u32, second_parameter: u64, third: SomeType) -> Option<u128> {}",
       "fn long_function_name(\n    first_parameter: u32,\n    second_parameter: u64,\n    third: SomeType\n) -> "
       "Option<u128> {}\n"},
      {"struct PairULE(<i16 as quorvec::ule::AsULE>::ULE, <u8 as quorvec::ule::AsULE>::ULE);",
       "struct PairULE(\n    <i16 as quorvec::ule::AsULE>::ULE,\n    <u8 as quorvec::ule::AsULE>::ULE\n);\n"},
      // Long expressions break at their loosest operators; chains of two
      // calls or more wider than 60 columns, and longer ones, at their dots.
      {"fn g() -> bool { <Self as quorvec::ule::VarULE>::as_bytes(&self) == <Self as "
       "quorvec::ule::VarULE>::as_bytes(&other) }",
       "fn g() -> bool {\n    <Self as quorvec::ule::VarULE>::as_bytes(&self)\n        == <Self as "
       "quorvec::ule::VarULE>::as_bytes(&other)\n}\n"},
      {"fn f() { <FooULE as quorvec::ule::VarULE>::parse_bytes(bytes).map_err(quorvec::__quorvec_internal_reexport::"
       "serde::de::Error::custom) }",
       "fn f() {\n    <FooULE as quorvec::ule::VarULE>::parse_bytes(bytes)\n        "
       ".map_err(quorvec::__quorvec_internal_reexport::serde::de::Error::custom)\n}\n"},
      {"fn h() { state.write(<PointULE as quorvec::ule::ULE>::slice_as_bytes(&[*self])).unwrap_or_default(); let x = "
       "abc.write(<PointULE as quorvec::ule::ULE>::slice_as(&[*self])); x.a().b()?; }",
       "fn h() {\n    state\n        .write(<PointULE as quorvec::ule::ULE>::slice_as_bytes(&[*self]))\n        "
       ".unwrap_or_default();\n    let x = abc.write(<PointULE as quorvec::ule::ULE>::slice_as(&[*self]));\n    "
       "x.a().b()?;\n}\n"},
      {"fn i() { let x = abcdefgh.write(<PointULE as quorvec::ule::ULE>::slice_as(&[*self])).unwrap(); }",
       "fn i() {\n    let x = abcdefgh\n        .write(<PointULE as quorvec::ule::ULE>::slice_as(&[*self]))\n        "
       ".unwrap();\n}\n"},
      // A header too long breaks before `for`; arguments that fit a line of
      // their own share it; a value whose first line would pass the width
      // starts on the next line.
      {"impl<'de> quorvec::__quorvec_internal_reexport::serde::Deserialize<'de> for "
       "quorvec::__quorvec_internal_reexport::boxed::Box<PersonULE> { type A = u8; }",
       "impl<'de> quorvec::__quorvec_internal_reexport::serde::Deserialize<'de>\n    for "
       "quorvec::__quorvec_internal_reexport::boxed::Box<PersonULE>\n{\n    type A = u8;\n}\n"},
      {"fn f() { if a { <Person as quorvec::__quorvec_internal_reexport::serde::Serialize>::serialize(&this, "
       "serializer) } }",
       "fn f() {\n    if a {\n        <Person as "
       "quorvec::__quorvec_internal_reexport::serde::Serialize>::serialize(\n            &this, serializer\n        "
       ")\n    }\n}\n"},
      {"fn f() { if a { let this = <Person as "
       "quorvec::__quorvec_internal_reexport::QuorFrom<PersonULE>>::quor_from(self); } }",
       "fn f() {\n    if a {\n        let this =\n            <Person as "
       "quorvec::__quorvec_internal_reexport::QuorFrom<PersonULE>>::quor_from(self);\n    }\n}\n"},
      // Array elements break as call arguments do; an attribute's arguments
      // have 70 columns.
      {"fn f() { let lengths = [<str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.name), <[u8] "
       "as quorvec::ule::EncodeAsVarULE<[u8]>>::encode_var_ule_len(&*self.data)]; }",
       "fn f() {\n    let lengths = [\n        <str as "
       "quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.name),\n        <[u8] as "
       "quorvec::ule::EncodeAsVarULE<[u8]>>::encode_var_ule_len(&*self.data)\n    ];\n}\n"},
      {"#[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord, Hash, Default)] struct S;",
       "#[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord, Hash, Default)]\nstruct S;\n"},
      // Closures, macros, raw identifiers, lifetimes.
      {"fn f() { x.map(|s| s.0).any(|| true); debug_assert_eq!(a, b); m! { a } }",
       "fn f() {\n    x.map(|s| s.0).any(|| true);\n    debug_assert_eq!(a, b);\n    m! { a }\n}\n"},
      {"struct r#type { r#fn: u8 } ::core::compile_error! { \"m\" }",
       "struct r#type {\n    r#fn: u8\n}\n\n::core::compile_error! { \"m\" }\n"},
  };
  for (const auto& [src, expected] : cases) {
    TokenStream ts = lexed(src);
    const std::string text = format(ts);
    EXPECT_EQ(text, expected) << "source: " << src;
    EXPECT_TRUE(LexesBackTo(text, ts)) << "source: " << src;
  }
}

// Long lines of the forms make_varule generates, each checked against
// rustfmt 1.9's output (apart from the trailing commas rustfmt adds to
// lists it breaks one item a line).
TEST(FormatTest, BreaksLongLinesAsRustfmt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // #[derive] keeps one line within 96 columns; past them its paths
      // take a line of their own when they fit it, else one a line.
      {"#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord, serde::Serialize, serde::Deserialize123)] struct S;",
       "#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord, serde::Serialize, serde::Deserialize123)]\nstruct S;\n"},
      {"#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord, serde::Serialize, serde::Deserialize1234)] struct S;",
       "#[derive(\n    Clone, Debug, PartialEq, Eq, PartialOrd, Ord, serde::Serialize, "
       "serde::Deserialize1234\n)]\nstruct S;\n"},
      {"#[derive(AAAAAAAAAClone, Debug, PartialEq, Eq, PartialOrd, Ord, serde::Serialize, serde::Deserialize, Hash)] "
       "struct S;",
       "#[derive(\n    AAAAAAAAAClone,\n    Debug,\n    PartialEq,\n    Eq,\n    PartialOrd,\n    Ord,\n    "
       "serde::Serialize,\n    serde::Deserialize,\n    Hash\n)]\nstruct S;\n"},
      // Call arguments that are all short simple expressions fill their
      // lines; one longer than 10 columns, or not simple, puts them one a line.
      {"fn f() { call_with_many(alpha, beta, gamma, delta, epsilon, zeta, eta, theta, iota, kappa); }",
       "fn f() {\n    call_with_many(\n        alpha, beta, gamma, delta, epsilon, zeta, eta, theta, iota, kappa\n    "
       ");\n}\n"},
      {"fn f() { call_with_many(alpha, beta, gamma, delta, epsilon, zeta, eta, theta, &*self.iota); }",
       "fn f() {\n    call_with_many(\n        alpha,\n        beta,\n        gamma,\n        delta,\n        "
       "epsilon,\n        zeta,\n        eta,\n        theta,\n        &*self.iota\n    );\n}\n"},
      {"fn f() { call_with_many(alpha, beta, gamma, delta, epsilon, zeta, eta, theta, iota, a::b); }",
       "fn f() {\n    call_with_many(\n        alpha,\n        beta,\n        gamma,\n        delta,\n        "
       "epsilon,\n        zeta,\n        eta,\n        theta,\n        iota,\n        a::b\n    );\n}\n"},
      // Casts too long for the line break before `as`, keeping the longest
      // start that fits; parentheses stay tight, and a call after a broken
      // parenthesized expression starts a line one level deeper.
      {"fn f() { let len = (unsized_ref as *const quorvec::ule::MultiFieldsULE<4usize, quorvec::vecs::Index16> as "
       "*const [u8]).len(); }",
       "fn f() {\n    let len = (unsized_ref as *const quorvec::ule::MultiFieldsULE<4usize, quorvec::vecs::Index16>\n  "
       "      as *const [u8])\n        .len();\n}\n"},
      {"fn f() { let len = (sized as *const quorvec::ule::MultiFieldsULE<4usize, Index16> as *const [u8] as *const "
       "u16); }",
       "fn f() {\n    let len = (sized as *const quorvec::ule::MultiFieldsULE<4usize, Index16> as *const [u8]\n        "
       "as *const u16);\n}\n"},
      // A block's expression that breaks makes the block break; a chain
      // that starts a line keeps a parent of 4 columns (`self`) with what
      // follows it, one after `=` does not.
      {"fn f() { unsafe { self.unsized_fields.get_field::<quorvec::QuorSlice<u32>>(4usize) } }",
       "fn f() {\n    unsafe {\n        self.unsized_fields\n            "
       ".get_field::<quorvec::QuorSlice<u32>>(4usize)\n    }\n}\n"},
      {"fn f() { let field = self.unsized_fields.get_field::<quorvec::QuorSlice<u32>>(4usize).unwrap(); }",
       "fn f() {\n    let field = self\n        .unsized_fields\n        "
       ".get_field::<quorvec::QuorSlice<u32>>(4usize)\n        .unwrap();\n}\n"},
      // One call after its parent stays joined with its arguments broken
      // when the call alone on its line would be no shorter; a call after a
      // broken call goes on at the parent's indentation.
      {"fn f() { if x { multi.set_field_at::<quorvec::QuorSlice<u32>, quorvec::QuorSlice<u32>>(4usize, "
       "&*self.numbers); } }",
       "fn f() {\n    if x {\n        multi.set_field_at::<quorvec::QuorSlice<u32>, quorvec::QuorSlice<u32>>(\n        "
       "    4usize,\n            &*self.numbers\n        );\n    }\n}\n"},
      {"fn f() { foo(argument_number_one, argument_number_two, argument_number_three, argument_four).bar(x); }",
       "fn f() {\n    foo(\n        argument_number_one,\n        argument_number_two,\n        "
       "argument_number_three,\n        argument_four\n    )\n    .bar(x);\n}\n"},
      // A qualified path's trait arguments go one a line when
      // `<T as Tr<A>>::` does not fit; a field value whose `f` would not fit
      // after them on its line moves to the next line, as does a `let` value
      // holding such a path. (The sources space `> >>` as the generators
      // emit them: a joint `>>>` cannot be parted by a line break.)
      {"impl X { fn f() { Self { name: <Cow<'a, str> as quorvec::__quorvec_internal_reexport::QuorFrom<'a, "
       "str>>::quor_from(&other.name), sensors: <VarQuorVec<'a, str> as "
       "quorvec::__quorvec_internal_reexport::QuorFrom<'a, quorvec::VarQuorSlice<str> >>::quor_from(&other.sensors()) "
       "} "
       "} }",
       "impl X {\n    fn f() {\n        Self {\n            name:\n                <Cow<'a, str> as "
       "quorvec::__quorvec_internal_reexport::QuorFrom<'a, str>>::quor_from(\n                    &other.name\n        "
       "        ),\n            sensors: <VarQuorVec<'a, str> as quorvec::__quorvec_internal_reexport::QuorFrom<\n     "
       "           'a,\n                quorvec::VarQuorSlice<str>\n            >>::quor_from(&other.sensors())\n      "
       "  }\n    }\n}\n"},
      {"impl X { fn f() { let lengths = [<str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.name), "
       "<quorvec::QuorSlice<i16> as "
       "quorvec::ule::EncodeAsVarULE<quorvec::QuorSlice<i16> >>::encode_var_ule_len(&*self.centi_celsius)]; } }",
       "impl X {\n    fn f() {\n        let lengths =\n            [\n                <str as "
       "quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.name),\n                <quorvec::QuorSlice<i16> "
       "as quorvec::ule::EncodeAsVarULE<\n                    quorvec::QuorSlice<i16>\n                "
       ">>::encode_var_ule_len(&*self.centi_celsius)\n            ];\n    }\n}\n"},
      {"impl X { fn f() { let lengths = [<str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.name), "
       "<quorvec::VarQuorSlice<[u8]> as "
       "quorvec::ule::EncodeAsVarULE<quorvec::VarQuorSlice<[u8]> >>::encode_var_ule_len(&*self.c)]; } }",
       "impl X {\n    fn f() {\n        let lengths = [\n            <str as "
       "quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.name),\n            <quorvec::VarQuorSlice<[u8]> "
       "as quorvec::ule::EncodeAsVarULE<\n                quorvec::VarQuorSlice<[u8]>\n            "
       ">>::encode_var_ule_len(&*self.c)\n        ];\n    }\n}\n"},
      // A qualified path whose `<T as Tr` passes the width less 3 has no
      // layout beside a field name: the value moves to the next line.
      {"impl X { fn f() { Self { sensor_names_list: <VarQuorVec<'a, str> as "
       "quorvec::__quorvec_internal_reexport::QuorFrom<'a, quorvec::VarQuorSlice<str> "
       ">>::quor_from(&other.sensor_names_list()) } } }",
       "impl X {\n    fn f() {\n        Self {\n            sensor_names_list:\n                <VarQuorVec<'a, str> "
       "as quorvec::__quorvec_internal_reexport::QuorFrom<\n                    'a,\n                    "
       "quorvec::VarQuorSlice<str>\n                >>::quor_from(&other.sensor_names_list())\n        }\n    }\n}\n"},
      // A last argument that would overflow with no layout puts the
      // arguments one a line.
      {"impl X { fn f() -> usize { quorvec::ule::MultiFieldsULE::<4usize, "
       "quorvec::vecs::Index32>::compute_encoded_len_for([<str as "
       "quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.x), <quorvec::QuorSlice<char> as "
       "quorvec::ule::EncodeAsVarULE<quorvec::QuorSlice<char> >>::encode_var_ule_len(&*self.w)]) } }",
       "impl X {\n    fn f() -> usize {\n        quorvec::ule::MultiFieldsULE::<4usize, "
       "quorvec::vecs::Index32>::compute_encoded_len_for(\n            [\n                <str as "
       "quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.x),\n                <quorvec::QuorSlice<char> "
       "as quorvec::ule::EncodeAsVarULE<\n                    quorvec::QuorSlice<char>\n                "
       ">>::encode_var_ule_len(&*self.w)\n            ]\n        )\n    }\n}\n"},
      // One call after its parent goes on the next line when it fits there.
      {"impl X { fn f() { let unsized_bytes = "
       "bytes.get_unchecked(__IMPL_VarULE_FOR_VeryLongStationRecordNameULE_ULE_SIZE..); } }",
       "impl X {\n    fn f() {\n        let unsized_bytes =\n            "
       "bytes.get_unchecked(__IMPL_VarULE_FOR_VeryLongStationRecordNameULE_ULE_SIZE..);\n    }\n}\n"},
      // So does the type of an alias.
      {"impl X { type OwnedType = quorvec::__quorvec_internal_reexport::boxed::Box<HsdkaaauramvgnxaqhyoprhlhvULE>; }",
       "impl X {\n    type OwnedType =\n        "
       "quorvec::__quorvec_internal_reexport::boxed::Box<HsdkaaauramvgnxaqhyoprhlhvULE>;\n}\n"},
      // A trailing comma rustfmt drops from a one-line list does not count,
      // nor does a comma or `;` where nothing follows.
      {"impl X { fn f() { let lengths = [<str as "
       "quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.lnlarrtztkotazh2,)]; } }",
       "impl X {\n    fn f() {\n        let lengths = [\n            <str as "
       "quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.lnlarrtztkotazh2,)\n        ];\n    }\n}\n"},
      {"impl X { fn f() -> Self { <Self as quorvec::__quorvec_internal_reexport::QuorFrom<'a, "
       "HmxragqosULE>>::quor_from(other) } }",
       "impl X {\n    fn f() -> Self {\n        <Self as quorvec::__quorvec_internal_reexport::QuorFrom<'a, "
       "HmxragqosULE>>::quor_from(other)\n    }\n}\n"},
      // The only argument of a call, itself a call too long for the line,
      // overflows onto the next lines.
      {"fn g() { for b in c { if a { return ::core::result::Result::Err(quorvec::ule::UleError::length::<Self>("
       "bytes_all.len())); } } }",
       "fn g() {\n    for b in c {\n        if a {\n            return "
       "::core::result::Result::Err(quorvec::ule::UleError::length::<Self>(\n                bytes_all.len()\n   "
       "         ));\n        }\n    }\n}\n"},
      // A condition that fills the line puts its block's `{` on the next one.
      {"fn f() { for b in c { for d in e { if let ::core::option::Option::Some(bytes) = "
       "bytes_one.get(OFFSET_0..OFFSET_0 + SIZE_1) { a(); } else { b(); } } } }",
       "fn f() {\n    for b in c {\n        for d in e {\n            if let ::core::option::Option::Some(bytes) = "
       "bytes_one.get(OFFSET_0..OFFSET_0 + SIZE_1)\n            {\n                a();\n            } else {\n "
       "               b();\n            }\n        }\n    }\n}\n"},
      {"fn f() { for b in c { for d in e { if let ::core::option::Option::Some(bytes) = bytes_one.get(OFFSET_0..OFFSET "
       "+ SIZE_1) { a(); } } } }",
       "fn f() {\n    for b in c {\n        for d in e {\n            if let ::core::option::Option::Some(bytes) = "
       "bytes_one.get(OFFSET_0..OFFSET + SIZE_1) {\n                a();\n            }\n        }\n    }\n}\n"},
  };
  for (const auto& [src, expected] : cases) {
    TokenStream ts = lexed(src);
    const std::string text = format(ts);
    EXPECT_EQ(text, expected) << "source: " << src;
    EXPECT_TRUE(LexesBackTo(text, ts)) << "source: " << src;
    LexResult again = lex(text);
    if (again.ok()) {
      EXPECT_EQ(format(again.tokens), text) << "source: " << src;
    }
  }
  // Where the trait's last argument ends in a `>` joint to the one after
  // it, the line cannot break between them: the arguments stay on the line.
  const std::string joint =
      "impl X { fn f() { let n = [<quorvec::QuorSlice<i16> as "
      "quorvec::ule::EncodeAsVarULE<quorvec::QuorSlice<i16>>>::encode_var_ule_len(&*self.centi_celsius)]; } }";
  TokenStream ts = lexed(joint);
  const std::string text = format(ts);
  EXPECT_NE(text.find("quorvec::ule::EncodeAsVarULE<quorvec::QuorSlice<i16>>>::encode_var_ule_len("), std::string::npos)
      << text;
  EXPECT_TRUE(LexesBackTo(text, ts));
}

TEST(FormatTest, KeepsApartPunctuationApart) {
  // Hand-built streams whose alone puncts would lex as one operator, or
  // open a comment, if written together.
  TokenStream ts;
  ts.push_ident("f", 0);
  uint32_t g = ts.open(Delimiter::Paren, 0);
  ts.push_punct('&', Spacing::Alone, 0);
  ts.push_punct('&', Spacing::Alone, 0);
  ts.push_ident("x", 0);
  ts.push_punct('<', Spacing::Alone, 0);
  ts.push_punct('=', Spacing::Alone, 0);
  ts.push_ident("a", 0);
  ts.push_punct(':', Spacing::Alone, 0);
  ts.push_punct(':', Spacing::Alone, 0);
  ts.push_ident("b", 0);
  ts.close(g, 0);
  TokenStream slashes;
  slashes.push_ident("a", 0);
  slashes.push_punct('/', Spacing::Alone, 0);
  slashes.push_punct('/', Spacing::Alone, 0);
  slashes.push_punct('*', Spacing::Alone, 0);
  slashes.push_ident("b", 0);
  for (const TokenStream* s : {&ts, &slashes}) {
    const std::string text = format(*s);
    EXPECT_TRUE(LexesBackTo(text, *s)) << text;
  }
  EXPECT_EQ(format(ts), "f(& &x < = a: : b)\n");
  EXPECT_EQ(format(slashes), "a / / *b\n");
}

// Random streams: identifiers, keywords, literals of every form and
// punctuation in any order and spacing that text can carry (joint only
// before another punct), groups of every delimiter. Whatever the formatter
// makes of them must lex back to the same tokens.
TEST(FormatTest, RandomStreamsLexBack) {
  const std::vector<std::string> words = {"a",      "Foo",  "self",  "if",  "match", "as", "fn",
                                          "struct", "impl", "where", "let", "for",   "in", "unsafe",
                                          "pub",    "mut",  "_",     "r",   "b",     "c"};
  const std::vector<std::string> literals = {"1",      "1u8",      "0x1F",   "1.5", "1.",   "1e3",   "\"s\"",
                                             "r\"x\"", "r#\"y\"#", "b\"z\"", "'c'", "b'd'", "c\"e\""};
  const std::string puncts = "+-*/%^!&|=<>@.,;:#$?~";
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 5000; ++round) {
    TokenStream ts;
    std::vector<uint32_t> open;
    const uint32_t n = 1 + next(80);
    for (uint32_t k = 0; k < n; ++k) {
      switch (next(8)) {
        case 0:
        case 1: {
          const std::string& w = words[next(static_cast<uint32_t>(words.size()))];
          ts.push_ident(w, 0, next(10) == 0 && w != "_" && w != "self");
          break;
        }
        case 2:
          ts.push_literal(literals[next(static_cast<uint32_t>(literals.size()))], 0);
          break;
        case 3:
        case 4: {
          // A run of puncts, joint within the run.
          const uint32_t run = 1 + next(3);
          for (uint32_t r = 0; r < run; ++r) {
            ts.push_punct(puncts[next(static_cast<uint32_t>(puncts.size()))],
                          r + 1 < run ? Spacing::Joint : Spacing::Alone, 0);
          }
          break;
        }
        case 5:
          ts.push_punct('\'', Spacing::Joint, 0);
          ts.push_ident(words[next(static_cast<uint32_t>(words.size()))], 0);
          break;
        case 6:
          open.push_back(ts.open(static_cast<Delimiter>(next(4)), 0));
          break;
        case 7:
          if (!open.empty()) {
            ts.close(open.back(), 0);
            open.pop_back();
          }
          break;
      }
    }
    while (!open.empty()) {
      ts.close(open.back(), 0);
      open.pop_back();
    }
    const std::string text = format(ts);
    ASSERT_TRUE(LexesBackTo(text, ts)) << "round " << round << ": " << print(ts);
  }
}

TEST(FormatTest, NoneDelimitedGroupsPrintTheirContents) {
  TokenStream s;
  s.push_ident("struct", 0);
  s.push_ident("S", 0);
  uint32_t b = s.open(Delimiter::Brace, 0);
  s.push_ident("a", 0);
  s.push_punct(':', Spacing::Alone, 0);
  uint32_t g = s.open(Delimiter::None, 0);
  s.push_ident("Vec", 0);
  s.push_punct('<', Spacing::Alone, 0);
  s.push_ident("u8", 0);
  s.push_punct('>', Spacing::Alone, 0);
  s.close(g, 0);
  s.close(b, 0);
  const std::string text = format(s);
  EXPECT_EQ(text, "struct S {\n    a: Vec<u8>\n}\n");
  EXPECT_TRUE(LexesBackTo(text, s));
}

TEST(FormatTest, DeepNestingFormatsWithoutExhaustingTheStack) {
  constexpr uint32_t kDepth = 100000;
  for (const char* pair : {"[]", "{}", "()"}) {
    std::string src = "fn f() { x = ";
    src.append(kDepth, pair[0]);
    src.append(kDepth, pair[1]);
    src += "; }";
    TokenStream ts = lexed(src);
    const std::string text = format(ts);
    EXPECT_TRUE(LexesBackTo(text, ts)) << pair;
  }
}

TEST(FormatTest, FindsCompileErrorsWithTheirSpansAndText) {
  const std::string src =
      "struct A; ::core::compile_error! { \"first \\\"q\\\" \\u{e9}\\n\" } mod m { compile_error!(r#\"raw \"x\"\"#); } "
      "core::compile_error! { not_a_literal } compile_error! { \"a\" \"b\" }";
  TokenStream ts = lexed(src);
  std::vector<ErrorMessage> errors = compile_errors(ts);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].start, span_at(src, "::core"));
  EXPECT_EQ(errors[0].end, span_at(src, "\"first"));
  EXPECT_EQ(errors[0].text, "first \"q\" \xC3\xA9\n");
  EXPECT_EQ(errors[1].start, span_at(src, "compile_error!(r#"));
  EXPECT_EQ(errors[1].end, span_at(src, "r#\"raw"));
  EXPECT_EQ(errors[1].text, "raw \"x\"");

  // An error value converted to tokens comes back as it was.
  Error e{{ErrorMessage{7, 9, "one"}, ErrorMessage{3, 3, "two \\ \t"}}};
  std::vector<ErrorMessage> back = compile_errors(e.to_tokens());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].start, 7u);
  EXPECT_EQ(back[0].end, 9u);
  EXPECT_EQ(back[0].text, "one");
  EXPECT_EQ(back[1].start, 3u);
  EXPECT_EQ(back[1].text, "two \\ \t");
}

struct RenderCase {
  std::string source;
  std::string start, end;  // markers: the span of their first occurrence (end: "" = same as start)
  std::string expected;
};

TEST(FormatTest, RendersErrorsAsRustcDoes) {
  const std::vector<RenderCase> cases = {
      {"#[repr(C)]\nstruct OnlyC {\n    a: u8,\n}\n", "#[repr", "", "f.rs:1:1: error: E\n1 | #[repr(C)]\n  | ^\n"},
      {"#[derive(ULE)]\npub struct NoRepr {}\n", "pub", "", "f.rs:2:1: error: E\n2 | pub struct NoRepr {}\n  | ^^^\n"},
      {"struct S<T> {}", "<T>", "", "f.rs:1:9: error: E\n1 | struct S<T> {}\n  |         ^\n"},
      // A span from one token to another on its line covers both.
      {"struct S { a: u8, }", "a:", ",", "f.rs:1:12: error: E\n1 | struct S { a: u8, }\n  |            ^^^^^^\n"},
      // An end on another line, or before the start, leaves the start token alone.
      {"struct S {\n  a: u8 }", "S", "a:", "f.rs:1:8: error: E\n1 | struct S {\n  |        ^\n"},
      {"ab cd", "cd", "ab", "f.rs:1:4: error: E\n1 | ab cd\n  |    ^^\n"},
      // Identifiers, raw identifiers, literals and doc comments are one token each.
      {"x r#type \"s t\" r#\"u\"# 'c' 'a b'", "r#type", "",
       "f.rs:1:3: error: E\n1 | x r#type \"s t\" r#\"u\"# 'c' 'a b'\n  |   ^^^^^^\n"},
      {"x \"s t\"", "\"s", "", "f.rs:1:3: error: E\n1 | x \"s t\"\n  |   ^^^^^\n"},
      {"x r#\"u\"# y", "r#\"", "", "f.rs:1:3: error: E\n1 | x r#\"u\"# y\n  |   ^^^^^^\n"},
      {"f('c', 'a)", "'c", "", "f.rs:1:3: error: E\n1 | f('c', 'a)\n  |   ^^^\n"},
      {"f('c', 'a)", "'a", "", "f.rs:1:8: error: E\n1 | f('c', 'a)\n  |        ^^\n"},
      {"  /// Doc.\n  struct S;", "///", "", "f.rs:1:3: error: E\n1 |   /// Doc.\n  |   ^^^^^^^^\n"},
      // Columns count code points; tabs before the span stay tabs.
      {"\xC3\xA9t\xC3\xA9 x", "x", "", "f.rs:1:5: error: E\n1 | \xC3\xA9t\xC3\xA9 x\n  |     ^\n"},
      {"\tstruct\tS;", "S", "", "f.rs:1:9: error: E\n1 | \tstruct\tS;\n  | \t      \t^\n"},
      // Line numbers widen the gutter.
      {std::string(9, '\n') + "bad", "bad", "", "f.rs:10:1: error: E\n10 | bad\n   | ^^^\n"},
  };
  for (const RenderCase& c : cases) {
    const SpanId start = span_at(c.source, c.start);
    const SpanId end = c.end.empty() ? start : span_at(c.source, c.end);
    EXPECT_EQ(render_error({{"f.rs", c.source, 1}}, ErrorMessage{start, end, "E"}), c.expected) << c.source;
  }
}

TEST(FormatTest, RendersErrorsInTheSourceThatHoldsTheSpan) {
  const std::string item = "struct S;";
  const std::string args = "A, B";
  const SpanId args_first = static_cast<SpanId>(item.size()) + 2;
  const std::vector<SpanSource> sources = {{"s.rs", item, 1}, {"--args", args, args_first}};
  EXPECT_EQ(render_error(sources, ErrorMessage{args_first + 1, args_first + 1, "unexpected token"}),
            "--args:1:2: error: unexpected token\n1 | A, B\n  |  ^\n");
  EXPECT_EQ(render_error(sources, ErrorMessage{8, 8, "x"}), "s.rs:1:8: error: x\n1 | struct S;\n  |        ^\n");
  // The call site and spans outside every source have no place to show.
  EXPECT_EQ(render_error(sources, ErrorMessage{kCallSite, kCallSite, "at the call site"}),
            "s.rs: error: at the call site\n");
  EXPECT_EQ(render_error(sources, ErrorMessage{100000, 100000, "far"}), "s.rs: error: far\n");
}

}  // namespace
}  // namespace qv
