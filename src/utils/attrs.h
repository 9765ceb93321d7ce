// The `quorvec::` attribute language: the inert attributes through which the
// two attribute macros take their options (`#[quorvec::derive(Debug)]`,
// `#[quorvec::skip_derive(Ord)]`, `#[quorvec::format(I)]` on the item,
// `#[quorvec::varule(N)]` on a field), read and removed from the item in place.
#ifndef QUORVEC_UTILS_ATTRS_H
#define QUORVEC_UTILS_ATTRS_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "syntax/error.h"
#include "syntax/item.h"
#include "syntax/tokens.h"

namespace qv {

// The item-level options, each off (or absent) unless an attribute asks for it.
struct QuorVecAttrs {
  // The tokens inside `#[quorvec::format(...)]`, copied out of the item.
  std::optional<TokenStream> format;
  bool skip_map_kv = false;
  bool skip_ord = false;
  bool skip_to_owned = false;
  bool skip_from = false;
  bool derive_serialize = false;
  bool derive_deserialize = false;
  bool derive_debug = false;
  bool derive_hash = false;
};

// True when `attr`'s path has exactly two segments, the first `quorvec`
// (a leading `::` allowed). Its second segment is the attribute's name.
bool is_quorvec_attribute(const TokenStream& ts, const Attribute& attr);

// Moves every quorvec attribute out of `list`, in order, and returns them;
// the attributes left in `list` keep their order.
std::vector<Attribute> extract_quorvec_attributes(const TokenStream& ts, std::vector<Attribute>& list);

// Removes from `list` (the result of extract_quorvec_attributes) every
// attribute named `name` and appends the identifiers of their argument lists
// to `idents`, attribute after attribute. Fails with the last malformed
// attribute's error; the attributes are removed either way.
bool extract_parenthetical_quorvec_attrs(const TokenStream& ts, std::vector<Attribute>& list, std::string_view name,
                                         std::vector<uint32_t>& idents, Error& err);

// Removes from `list` every attribute named `name` and gives the argument
// tokens of the one allowed, or nothing when there is none. A second one, or
// one without an argument list, fails; the last such error is returned.
bool extract_single_tt_attr(const TokenStream& ts, std::vector<Attribute>& list, std::string_view name,
                            std::optional<TokenStream>& out, Error& err);

// The item level: removes every quorvec attribute from the item's `list` and
// reads them into `out`, checked against what the macro accepts (`is_var`:
// make_varule, else make_ule). `span` is where a refused serde derive is
// reported. The first failed step's error is returned; the quorvec
// attributes are gone from `list` whether or not the call succeeds.
bool extract_attributes_common(const TokenStream& ts, std::vector<Attribute>& list, SpanId span, bool is_var,
                               QuorVecAttrs& out, Error& err);

// The field level: removes every quorvec attribute from a field's `list` and
// gives the identifier of its `#[quorvec::varule(...)]` (a token index into
// `ts`), or nothing. Any other quorvec attribute, or more than one
// identifier, fails.
bool extract_field_attributes(const TokenStream& ts, std::vector<Attribute>& list, std::optional<uint32_t>& out,
                              Error& err);

}  // namespace qv

#endif
