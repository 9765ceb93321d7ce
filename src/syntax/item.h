// The parsed item: a struct, enum or union definition as a derive sees it.
//
// Every node addresses tokens of the stream it was parsed from by index, so a
// parsed item never outlives that stream. Ranges are half-open [begin, end).
#ifndef QUORVEC_SYNTAX_ITEM_H
#define QUORVEC_SYNTAX_ITEM_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "syntax/error.h"
#include "syntax/tokens.h"

namespace qv {

inline constexpr uint32_t kNone = UINT32_MAX;

// An outer attribute `#[path args]`.
struct Attribute {
  uint32_t pound = 0;  // the `#`
  uint32_t end = 0;    // one past the bracket group
  uint32_t bracket = 0;
  bool leading_colon = false;  // `::quorvec::derive`
  // The path's identifiers (at most the first two are recorded) and their count.
  uint32_t seg[2] = {kNone, kNone};
  uint32_t seg_count = 0;
  enum class Args : uint8_t { None, Delimited, NameValue } args = Args::None;
  uint32_t args_at = kNone;  // Delimited: the group's Open token; NameValue: the `=`
};

// A visibility as written; empty for an inherited (private) one.
struct Visibility {
  uint32_t begin = 0, end = 0;
  bool empty() const { return begin == end; }
};

// What the generators distinguish of a type; every other kind is kept as tokens.
enum class TypeKind : uint8_t { Path, Reference, Slice, Other };

// An index into an item's table of nested types (`TypeTable::types`). The
// records below hold token indices too; this one counts something else, so
// it has a type of its own.
enum class TypeId : uint32_t {};
inline constexpr TypeId kNoType = TypeId{UINT32_MAX};

// One generic argument between the `<` and `>` of a path segment, as
// written: `'a`, a type, a constant (a literal, `-1`, `{ N }`, `true`), a
// binding `Item = T` or a constraint `Item: Bound`. A macro_rules fragment
// there is one whole argument and counts as a type; when it does not hold
// one (a `$e:expr`), its type is of kind Other.
struct GenericArg {
  enum class Kind : uint8_t { Lifetime, Type, Const, Binding, Constraint } kind = Kind::Type;
  uint32_t begin = 0, end = 0;  // its tokens, without the comma
  TypeId type = kNoType;        // Type: the argument as a type
};

// One segment of a path: its identifier (or path keyword, `self`, `super`,
// `crate`, `Self`) and its arguments, `Vec<u8>`, `Vec::<u8>` or `Fn(u8) -> u8`.
struct PathSegment {
  uint32_t ident = 0;
  enum class Args : uint8_t { None, Angle, Paren } args = Args::None;
  // Angle: the tokens between `<` and `>`; Paren: those between the parentheses.
  uint32_t args_begin = 0, args_end = 0;
  // Angle: where the segment's arguments lie in `TypeTable::args`.
  uint32_t first_arg = 0, arg_count = 0;
};

// A type: its token range and its outermost kind, with what the generators
// read of a path, a reference or a slice. None-delimited groups around the
// whole type (how a macro_rules `$t:ty` arrives) are in its range and are
// looked through for everything else.
struct Type {
  uint32_t begin = 0, end = 0;
  TypeKind kind = TypeKind::Other;
  // Path. `<T as Tr>::A` is qualified, with the trait's segments followed by
  // `A`; `<T>::A` is qualified with the one segment `A`.
  bool leading_colon = false;  // `::std::string::String`
  bool qualified = false;
  uint32_t first_segment = 0, segment_count = 0;  // in `TypeTable::segments`
  // Reference: the `'` of its lifetime (kNone without one) and `mut`.
  uint32_t lifetime = kNone;
  bool is_mut = false;
  // Reference: the referenced type; Slice: the element type.
  TypeId inner = kNoType;
};

// A contiguous run of records of a TypeTable.
template <class T>
struct Records {
  const T* first = nullptr;
  size_t count = 0;
  const T* begin() const { return first; }
  const T* end() const { return first + count; }
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const T& operator[](size_t i) const { return first[i]; }
  const T& back() const { return first[count - 1]; }
};

// The types nested in an item's types (generic arguments, referents, slice
// elements) and the path segments and generic arguments of all of them. The
// parser appends to it; afterwards it is only read.
struct TypeTable {
  std::vector<Type> types;
  std::vector<PathSegment> segments;
  std::vector<GenericArg> args;

  const Type& operator[](TypeId id) const { return types[static_cast<uint32_t>(id)]; }
  Records<PathSegment> segments_of(const Type& t) const { return {segments.data() + t.first_segment, t.segment_count}; }
  Records<GenericArg> args_of(const PathSegment& s) const { return {args.data() + s.first_arg, s.arg_count}; }
};

struct Field {
  std::vector<Attribute> attrs;
  uint32_t begin = 0;        // first token (attributes included)
  uint32_t after_attrs = 0;  // first token after the attributes as parsed
  uint32_t end = 0;          // one past the field, its comma included
  Visibility vis;
  uint32_t name = kNone;  // identifier token, or kNone for a tuple field
  Type ty;
};

struct Fields {
  enum class Style : uint8_t { Named, Unnamed, Unit } style = Style::Unit;
  uint32_t group = kNone;  // the brace or paren group's Open token
  std::vector<Field> fields;
};

struct Variant {
  std::vector<Attribute> attrs;
  uint32_t begin = 0, after_attrs = 0, end = 0;
  uint32_t name = 0;
  Fields fields;
  uint32_t discriminant_begin = kNone, discriminant_end = kNone;  // the expression after `=`
};

struct GenericParam {
  enum class Kind : uint8_t { Lifetime, Type, Const } kind;
  uint32_t begin, end;
};

struct Generics {
  uint32_t lt = kNone, gt = kNone;  // the `<` and `>`; kNone when absent
  std::vector<GenericParam> params;
  uint32_t where_begin = kNone, where_end = kNone;  // `where ...`, the keyword included
  bool has_params() const { return !params.empty(); }
};

struct Item {
  const TokenStream* ts = nullptr;
  std::vector<Attribute> attrs;
  uint32_t begin = 0, after_attrs = 0, end = 0;
  Visibility vis;
  enum class Kind : uint8_t { Struct, Enum, Union } kind = Kind::Struct;
  uint32_t keyword = 0;
  uint32_t name = 0;
  Generics generics;
  Fields fields;                  // struct and union
  std::vector<Variant> variants;  // enum
  uint32_t body = kNone;          // the body group's Open token (kNone for a unit struct)
  TypeTable types;                // what the item's types are made of
};

// The span of a node's first token; the call site for an empty one.
SpanId span_of(const Item& item);
SpanId span_of(const TokenStream& ts, const Field& field);
SpanId span_of(const TokenStream& ts, const Variant& variant);
SpanId span_of(const TokenStream& ts, const Attribute& attr);

// Parses the whole stream as one struct, enum or union definition. The item
// keeps a pointer to `ts`.
bool parse_item(const TokenStream& ts, Item& out, Error& err);
// Parses the whole range as exactly one identifier (raw allowed, keywords not);
// returns its index.
bool parse_ident(const TokenStream& ts, uint32_t begin, uint32_t end, uint32_t& out, Error& err);
// Parses [begin, end) as an optional comma-separated list of identifiers
// with an optional trailing comma; appends their indices.
bool parse_ident_list(const TokenStream& ts, uint32_t begin, uint32_t end, std::vector<uint32_t>& out, Error& err);
// Parses [begin, end) as exactly one literal; returns its index.
bool parse_literal(const TokenStream& ts, uint32_t begin, uint32_t end, uint32_t& out, Error& err);
// Checks that the whole stream is exactly one type. An error at the end of
// a non-empty stream is reported at its last token.
bool parse_type_stream(const TokenStream& ts, Error& err);

// True for the identifiers that Rust reserves (strict and reserved keywords).
bool is_keyword(std::string_view word);

// Appends the item's tokens to `out`: its remaining attributes, its head and
// its body, where each field shows only the attributes left in its list.
void print_item(const Item& item, TokenStream& out);

// An identifier as it is written, `r#` included, for generated text and messages.
std::string ident_text(const TokenStream& ts, uint32_t i);

// The text of the attribute path (for messages and tests), e.g. "quorvec::derive".
std::string attr_path(const TokenStream& ts, const Attribute& a);

}  // namespace qv

#endif
