/*
 * Builds the expansion of `#[make_ule]` as tokens: the user's item again, a byte-level companion
 * type, and the impls that convert between the two. `make_ule_impl` refuses generics, strips the
 * quorvec attributes, re-emits the item and hands it to the struct or the enum form, which append
 * to the same output stream. The struct form converts field by field and leaves the companion's
 * validation to the ULE derive; the enum form stores one byte and validates it against a match on
 * the discriminants. Rules broken by the user become compile errors in the stream, while a
 * generated companion that does not parse throws InternalError.
 */
#include "make_ule/make_ule.h"

#include <algorithm>
#include <string>

#include "syntax/error.h"
#include "syntax/quote.h"
#include "ule/ule.h"
#include "utils/cfg.h"
#include "utils/layout.h"

namespace qv::make_ule {
namespace {

// The impls that both forms get: `Debug` (on request) and `QuorMapKV`
// (unless skipped), appended in that order.
void append_common_impls(TokenRange name, const TokenStream& ule_name, const QuorVecAttrs& attrs, TokenStream& out) {
  if (attrs.derive_debug) {
    // The companion prints as the value it stands for: `*self` is copied out, converted back and
    // passed to the user type's own `Debug`, which must therefore exist. The template is static,
    // so it is built once and only expanded on later calls.
    static const Template t(
        "impl ::core::fmt::Debug for #ule_name {"
        "  fn fmt(&self, f: &mut ::core::fmt::Formatter) -> ::core::fmt::Result {"
        "    let this = <#name as quorvec::ule::AsULE>::from_unaligned(*self);"
        "    <#name as ::core::fmt::Debug>::fmt(&this, f)"
        "  }"
        "}");
    t.expand(out, {{"name", name}, {"ule_name", ule_name}});
  }
  if (!attrs.skip_map_kv) {
    static const Template t(
        "impl<'a> quorvec::maps::QuorMapKV<'a> for #name {"
        "  type Container = quorvec::QuorVec<'a, #name>;"
        "  type Slice = quorvec::QuorSlice<#name>;"
        "  type GetType = #ule_name;"
        "  type OwnedType = #name;"
        "}");
    t.expand(out, {{"name", name}, {"ule_name", ule_name}});
  }
}

// Hashes the companion's bytes, which is consistent with its byte-wise
// equality.
void append_hash_impl(const TokenStream& ule_name, TokenStream& out) {
  // `slice_as_bytes` takes a slice of companions, hence the one-element array around the copied
  // value.
  static const Template t(
      "#[expect(clippy::derive_hash_xor_eq)]"
      "impl ::core::hash::Hash for #ule_name {"
      "  fn hash<H>(&self, state: &mut H) where H: ::core::hash::Hasher {"
      "    state.write(<#ule_name as quorvec::ule::ULE>::slice_as_bytes(&[*self]));"
      "  }"
      "}");
  t.expand(out, {{"ule_name", ule_name}});
}

// The value of an integer literal's source text, or nothing for any other
// literal (float, char, string, byte) and for a value beyond 64 bits.
std::optional<uint64_t> integer_literal_value(std::string_view s) {
  // The first character alone rules out strings, chars, byte literals and a leading `-`, since
  // none of them starts with a digit.
  if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  unsigned base = 10;
  size_t i = 0;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    i = 2;
  }
  uint64_t value = 0;
  bool any_digit = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    unsigned digit;
    // Separators are skipped without counting as digits, so a prefix followed by nothing but `_`
    // still ends with `any_digit` false and gives no value.
    if (c == '_') continue;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    if (digit >= base) return std::nullopt;
    // Tests for overflow before multiplying. In base 10 with value 1844674407370955161, digit 5
    // passes and gives exactly UINT64_MAX, while digit 6 lowers the limit to 1844674407370955160
    // and is refused.
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
    any_digit = true;
  }
  if (!any_digit) return std::nullopt;
  // The loop stops at the first character that is no digit of the base: `12u8` leaves value 12 and
  // suffix `u8`. In base 16 the letters a to f were taken as digits, so `0x1f32` is the integer
  // 7986 with no suffix, whereas `1f32` stops at `f` and is a float.
  std::string_view suffix = s.substr(i);
  if (!suffix.empty()) {
    // A fraction or an exponent makes a decimal literal a float, and so do
    // the float suffixes (`1f32`). Any other suffix is a type suffix.
    char c = suffix[0];
    if (base == 10 && (c == '.' || c == 'e' || c == 'E' || c == 'f')) return std::nullopt;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  }
  return value;
}

// The condition of each field, or nothing when no field has one (the
// common case, which then expands exactly as without this check).
std::vector<CfgCondition> field_conditions(const TokenStream& ts, const Fields& fields) {
  // The result is either empty or has one entry per field in field order, unconditional fields
  // included. Callers rely on this: they test for empty first and then index it in step with the
  // fields.
  std::vector<CfgCondition> conds;
  bool any = false;
  for (const Field& f : fields.fields) any = any || cfg_condition(ts, f.attrs).configured;
  if (!any) return conds;
  conds.reserve(fields.fields.size());
  for (const Field& f : fields.fields) conds.push_back(cfg_condition(ts, f.attrs));
  return conds;
}

// True for an empty list too, so the caller must first check that there are conditions at all.
bool every_field_configured(const std::vector<CfgCondition>& conds) {
  for (const CfgCondition& c : conds)
    if (!c.configured) return false;
  return true;
}

// Puts each field's condition in front of its entry.
void carry_conditions(const std::vector<CfgCondition>& conds, std::vector<TokenStream>& entries) {
  // `conds` must have at least as many entries as `entries`, in the same order; an empty `conds`
  // may not be passed with fields present.
  for (size_t i = 0; i < entries.size(); ++i) prefix_with_condition(conds[i], entries[i]);
}

// The discriminants of the variants that exist only under a condition, each
// as a match arm of its own that carries the variant's condition, so that
// the companion accepts exactly the variants compiled. The patterns are
// followed by `=> {}` in the match, so each arm but the last is closed
// here: `0u8 | 2u8 => {} #[cfg(p)] 1u8`. A value that some variant has
// unconditionally is accepted already, and a configured variant with that
// value cannot be compiled beside it (rustc refuses a repeated
// discriminant).
void append_configured_arms(const bool (&unconditional)[256],
                            std::vector<std::pair<uint64_t, CfgCondition>>& configured, TokenStream& patterns) {
  // Sorting by value makes the arms come out in ascending order. The stable sort keeps declaration
  // order between variants that share a value under different conditions; each of them keeps its
  // own arm.
  std::stable_sort(configured.begin(), configured.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  static const Template close_arm("=> {}");
  for (const auto& [value, cond] : configured) {
    if (unconditional[value]) continue;
    // With no unconditional variant `patterns` is still empty here, so the first arm has nothing
    // to close. Values 1 and 3, both conditional, give `#[cfg(p)] 1u8 => {} #[cfg(q)] 3u8`, and
    // the `=> {}` after `#patterns` in the impl template closes the last one.
    if (!patterns.empty()) close_arm.expand(patterns, {});
    push_cfg_attr(cond, false, patterns);
    patterns.push_literal(std::to_string(value) + "u8", kCallSite);
  }
}

}  // namespace

std::optional<uint64_t> get_expr_int(const TokenStream& ts, uint32_t begin, uint32_t end) {
  // A discriminant passed through a macro_rules `$e:expr` arrives wrapped in
  // none-delimited groups.
  while (begin < end && ts.is_open(begin, Delimiter::None) && ts.next(begin) == end) {
    // Narrows the range to the group's contents. The end has to be read from the opening token
    // before `begin` moves past it. For a group at tokens 4 to 6 around one literal, [4, 7)
    // becomes [5, 6); nested groups take one round each.
    end = ts[begin].a;
    ++begin;
  }
  uint32_t lit;
  Error ignored;
  // The parse error is dropped because the caller reports its own message, worded for
  // discriminants.
  if (!parse_literal(ts, begin, end, lit, ignored)) return std::nullopt;
  return integer_literal_value(ts.text(lit));
}

void make_ule_struct_impl(TokenRange name, const TokenStream& ule_name, const Item& item, const Fields& fields,
                          const QuorVecAttrs& attrs, TokenStream& out) {
  const TokenStream& ts = *item.ts;
  // The item has already been printed to `out`, so this error follows the user's struct rather
  // than replacing it, and other code that names the struct still resolves.
  if (fields.fields.empty())
    return Error::at(span_of(item), "#[make_ule] must be applied to a non-empty struct").to_tokens(out);

  Error cfg_err;
  if (!check_field_conditions(ts, fields, "make_ule", cfg_err)) return cfg_err.to_tokens(out);
  std::vector<CfgCondition> conds = field_conditions(ts, fields);
  if (!conds.empty() && every_field_configured(conds))
    return Error::at(ts[conds.front().first].span,
                     "#[make_ule] needs a field without #[cfg]: in a configuration without any field the "
                     "companion would have no bytes")
        .to_tokens(out);

  // `infos`, the companion entries, both initialiser lists and `conds` all share the order of
  // `fields.fields`; a condition reaches its field only by that common index.
  std::vector<FieldInfo> infos = FieldInfo::make_list(ts, fields.fields);
  std::vector<TokenStream> companion_entries = ule::make_ule_fields(infos);
  if (!conds.empty()) carry_conditions(conds, companion_entries);
  TokenStream companion_fields = wrap_field_inits(companion_entries, fields);
  std::string name_text = ident_text(*name.ts, name.begin);
  TokenStream doc = literal_stream(escape_string_literal("[`ULE`](quorvec::ule::ULE) type for [`" + name_text + "`]"));

  // The companion is written as tokens and parsed back, so that its ULE impl
  // is exactly what the ULE derive makes of it.
  static const Template companion_t(
      "#[repr(#repr)]"
      "#[derive(::core::marker::Copy, ::core::clone::Clone, ::core::cmp::PartialEq, ::core::cmp::Eq)]"
      "#[doc = #doc]"
      "#[allow(missing_docs)]"
      "#vis struct #ule_name #fields #semi");
  // `companion` borrows this stream, so it must stay alive until the companion has been printed
  // and derived below.
  TokenStream companion_ts;
  companion_t.expand(companion_ts, {{"repr", repr_for(fields)},
                                    {"doc", doc},
                                    {"vis", range(ts, item.vis.begin, item.vis.end)},
                                    {"ule_name", ule_name},
                                    {"fields", companion_fields},
                                    {"semi", semi_for(fields)}});
  Item companion;
  Error err;
  // The tokens come from the template above and from an item that already parsed, so a failure
  // here is an internal error and not a mistake to report to the user.
  if (!parse_item(companion_ts, companion, err)) throw InternalError{err.messages.front().text};

  static const Template to_t("#setter <#ty as quorvec::ule::AsULE>::to_unaligned(self.#acc)");
  static const Template from_t("#setter <#ty as quorvec::ule::AsULE>::from_unaligned(unaligned.#acc)");
  std::vector<TokenStream> to_entries, from_entries;
  for (const FieldInfo& f : infos) {
    // A named field `a: u16` gives `a: <u16 as quorvec::ule::AsULE>::from_unaligned(unaligned.a)`;
    // the first field of a tuple struct has no setter and reads `unaligned.0`.
    TokenStream setter = f.setter();
    to_entries.emplace_back();
    to_t.expand(to_entries.back(), {{"setter", setter}, {"ty", f.type()}, {"acc", f.accessor}});
    from_entries.emplace_back();
    from_t.expand(from_entries.back(), {{"setter", setter}, {"ty", f.type()}, {"acc", f.accessor}});
  }

  static const Template as_ule_t(
      "impl quorvec::ule::AsULE for #name {"
      "  type ULE = #ule_name;"
      "  fn to_unaligned(self) -> Self::ULE { #ule_name #to_inits }"
      "  fn from_unaligned(unaligned: Self::ULE) -> Self { Self #from_inits }"
      "}");
  // The initialisers need the same conditions as the companion's fields: where a field is
  // configured out, an initialiser left behind would name a field that neither struct has.
  if (!conds.empty()) {
    carry_conditions(conds, to_entries);
    carry_conditions(conds, from_entries);
  }
  as_ule_t.expand(out, {{"name", name},
                        {"ule_name", ule_name},
                        {"to_inits", wrap_field_inits(to_entries, fields)},
                        {"from_inits", wrap_field_inits(from_entries, fields)}});
  print_item(companion, out);
  ule::derive_impl(companion, out);
  // `partial_cmp` forwards to `cmp`, so the two cannot disagree, and `cmp` needs the user's type
  // to implement `Ord`. Skipping the ordering removes that requirement.
  if (!attrs.skip_ord) {
    // The companion sorts as the values it converts back to.
    static const Template ord_t(
        "impl ::core::cmp::PartialOrd for #ule_name {"
        "  fn partial_cmp(&self, other: &Self) -> ::core::option::Option<::core::cmp::Ordering> {"
        "    ::core::option::Option::Some(self.cmp(other))"
        "  }"
        "}"
        "impl ::core::cmp::Ord for #ule_name {"
        "  fn cmp(&self, other: &Self) -> ::core::cmp::Ordering {"
        "    let this = <#name as quorvec::ule::AsULE>::from_unaligned(*self);"
        "    let other = <#name as quorvec::ule::AsULE>::from_unaligned(*other);"
        "    <#name as ::core::cmp::Ord>::cmp(&this, &other)"
        "  }"
        "}");
    ord_t.expand(out, {{"name", name}, {"ule_name", ule_name}});
  }
  if (attrs.derive_hash) append_hash_impl(ule_name, out);
}

void make_ule_enum_impl(TokenRange name, const TokenStream& ule_name, const Item& item,
                        const std::vector<Variant>& variants, const QuorVecAttrs& attrs, TokenStream& out) {
  const TokenStream& ts = *item.ts;
  // `self as u8` and the transmute back from `u8` in the template both depend on the enum being
  // exactly one byte wide.
  if (!ReprInfo::compute(ts, item.attrs).u8)
    return Error::at(span_of(item), "#[make_ule] can only be applied to #[repr(u8)] enums").to_tokens(out);
  if (variants.empty()) return Error::at(span_of(item), "#[make_ule] cannot be applied to empty enums").to_tokens(out);

  // Indexed by discriminant. Each value is checked to be at most 255 before it is used as an
  // index, here and again in `append_configured_arms`.
  bool discriminants[256] = {};
  std::vector<std::pair<uint64_t, CfgCondition>> configured;
  for (const Variant& v : variants) {
    if (const Attribute* a = cfg_attr_with_quorvec(ts, v.attrs))
      return cfg_attr_quorvec_error(ts, *a, "make_ule").to_tokens(out);
    if (v.fields.style != Fields::Style::Unit)
      return Error::at(span_of(ts, v), "#[make_ule] can only be applied to enums with dataless variants").to_tokens(out);
    if (v.discriminant_begin == kNone)
      return Error::at(span_of(ts, v), "#[make_ule] must be applied to enums with explicit discriminants").to_tokens(out);
    std::optional<uint64_t> value = get_expr_int(ts, v.discriminant_begin, v.discriminant_end);
    if (!value)
      return Error::at(ts[v.discriminant_begin].span,
                       "#[make_ule] must be applied to enums with explicit integer discriminants")
          .to_tokens(out);
    if (*value > 255)
      return Error::at(span_of(ts, v), "#[make_ule] only supports discriminants from 0 to 255").to_tokens(out);
    CfgCondition cond = cfg_condition(ts, v.attrs);
    if (cond.configured) {
      configured.emplace_back(*value, std::move(cond));
    } else {
      discriminants[*value] = true;
    }
  }

  TokenStream patterns;
  // Walking the table yields ascending patterns whatever the declaration order: `A = 2, B = 0`
  // gives `0u8 | 2u8`.
  for (unsigned d = 0; d < 256; ++d) {
    if (!discriminants[d]) continue;
    if (!patterns.empty()) patterns.push_punct('|', Spacing::Alone, kCallSite);
    patterns.push_literal(std::to_string(d) + "u8", kCallSite);
  }
  // Must come after the loop above, since the conditional arms are appended behind the joined
  // unconditional pattern and first close it.
  if (!configured.empty()) append_configured_arms(discriminants, configured, patterns);
  TokenStream ord_derive;
  // The companion wraps the discriminant byte, so a derived ordering compares discriminants
  // directly, without the conversion that the struct form needs.
  if (!attrs.skip_ord) {
    static const Template t("#[derive(::core::cmp::Ord, ::core::cmp::PartialOrd)]");
    t.expand(ord_derive, {});
  }
  TokenStream doc =
      literal_stream(escape_string_literal("[`ULE`](quorvec::ule::ULE) type for " + ident_text(*name.ts, name.begin)));

  // The transmute in `from_unaligned` is sound only for bytes that are discriminants of a compiled
  // variant, which is what `validate_bytes` checks. `new_from_u8` therefore validates before it
  // wraps the byte: with discriminants 0 and 2, the value 3 gives `None`. Any change to the
  // accepted patterns has to keep them equal to the enum's variants.
  static const Template t(
      "#[repr(transparent)]"
      "#[derive(::core::marker::Copy, ::core::clone::Clone, ::core::cmp::PartialEq, ::core::cmp::Eq)]"
      "#ord_derive "
      "#[doc = #doc]"
      "#vis struct #ule_name(u8);"

      "unsafe impl quorvec::ule::ULE for #ule_name {"
      "  #[inline]"
      "  fn validate_bytes(bytes: &[u8]) -> ::core::result::Result<(), quorvec::ule::UleError> {"
      "    for byte in bytes {"
      "      match *byte {"
      "        #patterns => {}"
      "        _ => return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>())"
      "      }"
      "    }"
      "    ::core::result::Result::Ok(())"
      "  }"
      "}"

      "impl quorvec::ule::AsULE for #name {"
      "  type ULE = #ule_name;"
      "  fn to_unaligned(self) -> Self::ULE { #ule_name(self as u8) }"
      "  fn from_unaligned(other: Self::ULE) -> Self {"
      "    unsafe { ::core::mem::transmute::<u8, Self>(other.0) }"
      "  }"
      "}"

      "impl #name {"
      "  #[doc = r\" Attempt to construct the value from its corresponding integer,\"]"
      "  #[doc = r\" returning `None` if not possible\"]"
      "  pub(crate) fn new_from_u8(value: u8) -> ::core::option::Option<Self> {"
      "    if <#ule_name as quorvec::ule::ULE>::validate_bytes(&[value]).is_ok() {"
      "      ::core::option::Option::Some(quorvec::ule::AsULE::from_unaligned(#ule_name(value)))"
      "    } else {"
      "      ::core::option::Option::None"
      "    }"
      "  }"
      "}");
  t.expand(out, {{"ord_derive", ord_derive},
                 {"doc", doc},
                 {"vis", range(ts, item.vis.begin, item.vis.end)},
                 {"ule_name", ule_name},
                 {"patterns", patterns},
                 {"name", name}});
  if (attrs.derive_hash) append_hash_impl(ule_name, out);
}

TokenStream make_ule_impl(const TokenStream& ule_name, Item item) {
  const TokenStream& ts = *item.ts;
  if (item.generics.has_params())
    return Error::at(ts[item.generics.lt].span, "#[make_ule] must be applied to a struct without any generics")
        .to_tokens();

  // The refusal of a serde derive points at the item as written, which may be
  // the `#` of a quorvec attribute about to be removed.
  SpanId item_span = span_of(item);
  QuorVecAttrs attrs;
  Error err;
  // Runs before `print_item`, so that the quorvec attributes are gone from the re-emitted item. Up
  // to the union check nothing has been output, so an error returned there is the whole expansion.
  if (!extract_attributes_common(ts, item.attrs, item_span, false, attrs, err)) return err.to_tokens();

  if (item.kind == Item::Kind::Union)
    return Error::at(span_of(item), "#[make_ule] must be applied to a struct").to_tokens();

  TokenRange name = tok(ts, item.name);
  TokenStream out;
  print_item(item, out);
  if (item.kind == Item::Kind::Struct) {
    make_ule_struct_impl(name, ule_name, item, item.fields, attrs, out);
  } else {
    make_ule_enum_impl(name, ule_name, item, item.variants, attrs, out);
  }
  // Both forms report a refusal by writing it into `out` and return nothing, so these impls are
  // appended after either outcome.
  append_common_impls(name, ule_name, attrs, out);
  return out;
}

}  // namespace qv::make_ule
