// The VarULE derive: a `VarULE` impl for a packed or transparent struct whose
// sized `ULE` fields are followed by one unsized last field.
//
// Words and abbreviations used here and in the generated code:
//   VarULE       a dynamically sized type read in place from bytes it has
//                validated: `validate_bytes` checks them, then
//                `from_bytes_unchecked` casts them to a reference.
//   prefix       the sized fields before the last one; `ULE_SIZE` (the
//                constant `__IMPL_VarULE_FOR_<Name>_ULE_SIZE`) is its length.
//   last_field_bytes  the bytes after the prefix, which hold the last field.
//   metadata     the length part of the last field's wide pointer, which the
//                whole struct's reference takes over.
#ifndef QUORVEC_VARULE_VARULE_H
#define QUORVEC_VARULE_VARULE_H

#include "syntax/item.h"
#include "syntax/tokens.h"

namespace qv::varule {

// Returns the module-level constant `__IMPL_VarULE_FOR_<Name>_ULE_SIZE` (the
// byte length of the sized prefix) followed by `unsafe impl
// quorvec::ule::VarULE for <Name>`, or only the compile error of the first
// failed check. The item is read, never changed, and the returned stream
// borrows nothing from it.
//
// `last_field_validation`, when it is neither null nor empty, replaces the
// default validation of the last field (`<T as quorvec::ule::VarULE>::
// validate_bytes(last_field_bytes)?;`): statements that check the local
// `last_field_bytes` and return a `quorvec::ule::UleError` through `?`.
// The derive entry passes null; make_varule passes its packed-fields check.
//
// Throws InternalError only if the struct turns out to have no last field
// after the checks have ruled that out.
TokenStream derive_impl(const Item& item, const TokenStream* last_field_validation);
// The same, appended to `out`.
void derive_impl(const Item& item, const TokenStream* last_field_validation, TokenStream& out);

}  // namespace qv::varule

#endif
