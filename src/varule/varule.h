// The VarULE derive: a `VarULE` impl for a packed or transparent struct whose
// sized `ULE` fields are followed by one unsized last field.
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
