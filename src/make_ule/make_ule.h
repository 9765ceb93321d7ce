// The `make_ule` attribute: a fixed-size unaligned companion type for a plain
// struct or a field-less `#[repr(u8)]` enum, with its `ULE` impl, the `AsULE`
// conversions between the two types and the optional trait impls.
//
// Words and abbreviations used here and in the generated code:
//   companion    the generated `NameULE` type (`ule_name`), the fixed-size
//                unaligned form of the user's type (`name`).
//   AsULE        the conversion between the two (`to_unaligned`,
//                `from_unaligned`); `ULE` is the companion's validation.
//   setter       `name :` before a field's initialiser in a struct with
//                named fields, nothing in a tuple struct.
//   acc          a field's accessor after `self.`: its name or its index.
//   QuorMapKV    the trait that makes a type a key or value of a QuorMap.
//   derive_*, skip_*  what `#[quorvec::derive(...)]` and
//                `#[quorvec::skip_derive(...)]` ask for (QuorVecAttrs).
#ifndef QUORVEC_MAKE_ULE_MAKE_ULE_H
#define QUORVEC_MAKE_ULE_MAKE_ULE_H

#include <cstdint>
#include <optional>
#include <vector>

#include "syntax/item.h"
#include "syntax/tokens.h"
#include "utils/attrs.h"

namespace qv::make_ule {

// The whole expansion of `#[make_ule(ule_name)]` on `item`: the item without
// its quorvec attributes, then the companion and its impls. `ule_name` is a
// one-identifier stream. The item is taken by value because its quorvec
// attributes are removed before it is re-emitted; it still borrows its
// token stream, which must outlive the call. Errors come back as
// compile_error! invocations in the stream, in place of the whole output when
// the generics or the attributes are refused, or of the generated items only
// when the struct or enum form refuses the item.
TokenStream make_ule_impl(const TokenStream& ule_name, Item item);

// The struct form: the `AsULE` impl, the packed companion struct, its `ULE`
// impl (from the ULE derive), and the ordering and `Hash` impls the options
// ask for; or the error for a struct without fields. `name` is the item's
// identifier. Appends to `out`.
void make_ule_struct_impl(TokenRange name, const TokenStream& ule_name, const Item& item, const Fields& fields,
                          const QuorVecAttrs& attrs, TokenStream& out);

// The enum form: the one-byte companion, its `ULE` impl accepting exactly the
// enum's discriminants, the `AsULE` impl, `new_from_u8`, and the `Hash` impl
// when asked for; or the error of the first rule the enum breaks. Appends to
// `out`.
void make_ule_enum_impl(TokenRange name, const TokenStream& ule_name, const Item& item,
                        const std::vector<Variant>& variants, const QuorVecAttrs& attrs, TokenStream& out);

// The value of the expression [begin, end) of `ts` when it is a single
// non-negative integer literal (any base, digit separators and suffix
// allowed) that fits in 64 bits, seen through none-delimited groups; nothing
// for anything else.
std::optional<uint64_t> get_expr_int(const TokenStream& ts, uint32_t begin, uint32_t end);

}  // namespace qv::make_ule

#endif
