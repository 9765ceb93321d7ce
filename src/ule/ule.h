// The ULE derive, and the pieces of it that the other generators reuse.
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
