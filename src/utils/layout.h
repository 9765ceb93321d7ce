// What every generator needs to know about a struct: its representation, its
// fields and how to name them, and the chain of per-field byte offsets.
#ifndef QUORVEC_UTILS_LAYOUT_H
#define QUORVEC_UTILS_LAYOUT_H

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "syntax/function_ref.h"
#include "syntax/item.h"
#include "syntax/tokens.h"

namespace qv {

// The identifiers of an attribute's argument list: `a, b, c` with an optional
// trailing comma, possibly none, in any delimiter.
struct IdentListAttribute {
  std::vector<uint32_t> idents;  // token indices in the attribute's stream
  // Parses the arguments of `attr`; fails for a missing or name-value argument
  // list and for anything but plain identifiers.
  static bool parse(const TokenStream& ts, const Attribute& attr, IdentListAttribute& out, Error& err);
};

// The representation words named by an item's `#[repr(...)]` attributes.
struct ReprInfo {
  bool c = false;
  bool transparent = false;
  bool u8 = false;
  bool packed = false;

  // Reads every `repr` attribute; lists that are not plain identifiers count for nothing.
  static ReprInfo compute(const TokenStream& ts, const std::vector<Attribute>& attrs);
  bool cpacked_or_transparent() const { return (c && packed) || transparent; }
};

// One field of a struct, borrowed from the parsed item.
struct FieldInfo {
  TokenStream accessor;  // the field's name (its own span), or its index as a literal (call site)
  const TokenStream* ts;
  const Field* field;
  size_t index;

  static FieldInfo new_for_field(const TokenStream& ts, const Field& field, size_t index);
  // One entry per field, indices counted from 0.
  static std::vector<FieldInfo> make_list(const TokenStream& ts, const Field* fields, size_t count);
  static std::vector<FieldInfo> make_list(const TokenStream& ts, const std::vector<Field>& fields) {
    return make_list(ts, fields.data(), fields.size());
  }

  // The name of a generated accessor: the field's name, or `field_N` for a tuple field.
  TokenStream getter() const;
  // `name :` for a named field, nothing for a tuple field.
  TokenStream setter() const;
  // How generated documentation names the field.
  std::string getter_doc_name() const;
  // The field's declared type as written.
  TokenRange type() const { return TokenRange{ts, field->ty.begin, field->ty.end}; }
};

// The identifier "STEM_N" with the given span.
TokenStream suffixed_ident(std::string_view stem, size_t n, SpanId span);

// Called once per field: the field, the constant holding its start offset
// and the one holding its size. It appends statements (or one expression
// statement without its semicolon) to `out`, and may not fail.
using PerFieldHandler =
    FunctionRef<void(const FieldInfo& field, const TokenStream& prev, const TokenStream& size, TokenStream& out)>;

// The offset chain: `const QUOR: usize = 0;` then, per field, its SIZE_i and
// OFFSET_i constants and the handler's code. Returns the statements and the
// identifier of the final offset constant (QUOR for no fields).
std::pair<TokenStream, TokenStream> generate_per_field_offsets(const std::vector<FieldInfo>& fields,
                                                               bool fields_are_asule, PerFieldHandler handler);
// The same, appending the statements to `code`.
void generate_per_field_offsets(const std::vector<FieldInfo>& fields, bool fields_are_asule, PerFieldHandler handler,
                                TokenStream& code);
// Appends the identifier of the constant that ends the offset chain of
// `fields`, known before the chain is written: OFFSET_i of the last field, at
// its span, or QUOR for no fields.
void final_offset(const std::vector<FieldInfo>& fields, TokenStream& out);

// Wraps per-field entries as the struct's field list requires: `{ a, b }` or
// `( a, b )`. Throws InternalError for a struct without fields.
TokenStream wrap_field_inits(const std::vector<TokenStream>& entries, const Fields& fields);
// `transparent` for exactly one field, else `C, packed`.
TokenStream repr_for(const Fields& fields);
// `;` for a tuple struct, nothing otherwise.
TokenStream semi_for(const Fields& fields);

}  // namespace qv

#endif
