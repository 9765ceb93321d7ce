// The ULE derive, and the pieces of it that the other generators reuse.
//
// Words and abbreviations used here and in the generated code:
//   ULE          "unaligned little-endian": a type whose values are plain
//                bytes of a fixed size with alignment 1, so that a byte
//                buffer can be read as a slice of them once validate_bytes
//                has accepted it.
//   AsULE        the conversion between a type and its ULE form
//                (`to_unaligned`, `from_unaligned`).
//   C, packed    `#[repr(C, packed)]`; with `transparent` the two
//                representations the derive accepts (ReprInfo::cpacked_or_transparent).
//   offset chain the constants `QUOR` (0, where the first field starts),
//                `SIZE_i` (field i's size) and `OFFSET_i` (where it ends).
//   bytes_all, bytes_one  the whole input, and the bytes of one element.
#ifndef QUORVEC_ULE_ULE_H
#define QUORVEC_ULE_ULE_H

#include <utility>
#include <vector>

#include "syntax/item.h"
#include "utils/layout.h"

namespace qv::ule {

// `unsafe impl quorvec::ule::ULE for Name { fn validate_bytes ... }` for a
// packed or transparent struct, or the compile error of the first failed check.
TokenStream derive_impl(const Item& item);
// The same, appended to `out`.
void derive_impl(const Item& item, TokenStream& out);

// Per-field validation of the byte slice `bytes_one` over the offset chain;
// returns the statements and the identifier of the constant that ends the
// last field. The statements return early with a quorvec::ule::UleError.
std::pair<TokenStream, TokenStream> generate_ule_validators(const std::vector<FieldInfo>& fields);

// One companion field declaration per field: `vis name: <T as quorvec::ule::AsULE>::ULE`.
std::vector<TokenStream> make_ule_fields(const std::vector<FieldInfo>& fields);

}  // namespace qv::ule

#endif
