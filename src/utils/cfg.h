// Conditional fields and variants: what the `#[cfg(...)]` and
// `#[cfg_attr(..., cfg(...))]` attributes of a field or variant say about
// where it exists. An attribute macro sees its item before the compiler
// evaluates these attributes, so the code it writes for such a field or
// variant carries the same condition.
#ifndef QUORVEC_UTILS_CFG_H
#define QUORVEC_UTILS_CFG_H

#include <cstdint>
#include <string_view>
#include <vector>

#include "syntax/error.h"
#include "syntax/item.h"
#include "syntax/tokens.h"

namespace qv {

// Where a field or variant exists. `predicate` is one cfg predicate,
// built from the user's own predicate tokens (spans kept): the predicate of
// a single `#[cfg(p)]` as written, `all(...)` over several attributes, and
// `any(not(p), q)` for a `#[cfg_attr(p, cfg(q))]`, which removes the node
// only when `p` holds and `q` does not. `first` is the `#` of the first
// attribute that contributes.
struct CfgCondition {
  bool configured = false;
  TokenStream predicate;
  uint32_t first = kNone;
};

// Reads the conditions of a node's attribute list. Attributes that decide
// nothing about the node's existence (`cfg_attr(p, serde(borrow))`, docs,
// lints) contribute nothing, and a malformed `cfg` (no argument list) is
// left for the compiler, which reports it on the user's item. Never fails.
CfgCondition cfg_condition(const TokenStream& ts, const std::vector<Attribute>& attrs);

// The first `#[cfg_attr(...)]` of `attrs` that holds a quorvec attribute
// (`quorvec::x` or `::quorvec::x`, at any depth of nested `cfg_attr`), or
// null. Such an option cannot be read under a condition the macro does not
// know.
const Attribute* cfg_attr_with_quorvec(const TokenStream& ts, const std::vector<Attribute>& attrs);

// The refusal of such a `cfg_attr`, at its `#`; `macro` is "make_ule" or
// "make_varule".
Error cfg_attr_quorvec_error(const TokenStream& ts, const Attribute& attr, std::string_view macro);

// Checks the conditions on the fields of a struct that `macro` rewrites: no
// `cfg_attr` holding a quorvec attribute, and no condition on the fields of
// a tuple struct, whose later fields would change position with the
// configuration. Fails with the first refusal, in field order, at the
// attribute concerned.
bool check_field_conditions(const TokenStream& ts, const Fields& fields, std::string_view macro, Error& err);

// Appends `#[cfg(PREDICATE)]`, or `#[cfg(not(PREDICATE))]` when `negate`;
// nothing for a node that is not configured.
void push_cfg_attr(const CfgCondition& c, bool negate, TokenStream& out);

// Appends the size constant of a field that exists only under its
// condition: `#[cfg(P)] const NAME: usize = ::core::mem::size_of::<TY>();
// #[cfg(not(P))] const NAME: usize = 0;`, so that the type is named only
// where the field exists and the field takes no bytes elsewhere.
void push_configured_size(const CfgCondition& c, const TokenStream& name, TokenRange ty, TokenStream& out);

// Puts `#[cfg(PREDICATE)]` in front of `entry` (a companion field, a
// struct-expression field), so that the entry exists where the node does;
// leaves it alone for a node that is not configured.
void prefix_with_condition(const CfgCondition& c, TokenStream& entry);

}  // namespace qv

#endif
