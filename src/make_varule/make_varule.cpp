#include "make_varule/make_varule.h"

#include <string>

#include "syntax/error.h"
#include "syntax/quote.h"
#include "ule/ule.h"
#include "utils/cfg.h"
#include "varule/varule.h"

namespace qv::make_varule {
namespace {

// The offset chain's handler: writes one sized field into its place in
// `dst`, from its unaligned form.
const auto write_sized_field = [](const FieldInfo& f, const TokenStream& prev, const TokenStream& size,
                                  TokenStream& out) {
  static const Template t(
      "#[expect(clippy::indexing_slicing)]"
      "let out = &mut dst[#prev..#prev + #size];"
      "let unaligned = quorvec::ule::AsULE::to_unaligned(self.#acc);"
      "let unaligned_slice = &[unaligned];"
      "let src = <<#ty as quorvec::ule::AsULE>::ULE as quorvec::ule::ULE>::slice_as_bytes(unaligned_slice);"
      "out.copy_from_slice(src);");
  t.expand(out, {{"prev", prev}, {"size", size}, {"acc", f.accessor}, {"ty", f.type()}});
};

// The lifetime parameter's `'a` inside [begin, end) of a generic parameter,
// past any attributes on it.
TokenRange lifetime_of(const TokenStream& ts, const GenericParam& p) {
  uint32_t i = p.begin;
  while (i < p.end && !ts.is_punct(i, '\'')) i = ts.next(i);
  return TokenRange{&ts, i, i + 2 <= p.end ? i + 2 : i};
}

// True when the lifetime parameter has a `:`, with or without bounds.
bool has_colon(const TokenStream& ts, const GenericParam& p) {
  for (uint32_t i = p.begin; i < p.end; i = ts.next(i))
    if (ts.is_punct(i, ':')) return true;
  return false;
}

// The length term of a sized field that exists only under its condition:
// 0 where it is configured out, its type named only where it exists. The
// parentheses keep a leading term from being read as a block statement.
void configured_len_term(const CfgCondition& cond, const FieldInfo& f, TokenStream& out) {
  static const TokenStream size = ident_stream("SIZE");
  static const Template ule("<#ty as quorvec::ule::AsULE>::ULE");
  static const Template t("({ #consts SIZE }) +");
  TokenStream ty, consts;
  ule.expand(ty, {{"ty", f.type()}});
  push_configured_size(cond, size, range(ty, 0, ty.size()), consts);
  t.expand(out, {{"consts", consts}});
}

// Conditions on fields: a sized field is carried (its condition goes on
// every piece that names it); a variable-size field is refused, since the
// companion's last member (its own type, or the multi-field storage with a
// fixed count and fixed positions) cannot follow the configuration.
bool check_configured_fields(const TokenStream& ts, const Fields& fields, const std::vector<UnsizedField>& unsized,
                             Error& err) {
  if (!check_field_conditions(ts, fields, "make_varule", err)) return false;
  for (const UnsizedField& u : unsized) {
    CfgCondition c = cfg_condition(ts, u.field.field->attrs);
    if (!c.configured) continue;
    err = Error::at(ts[c.first].span,
                    "#[make_varule] does not support #[cfg] on a variable-size field: the companion's "
                    "variable-size storage cannot follow the configuration");
    return false;
  }
  return true;
}

}  // namespace

void make_encode_impl(const std::vector<FieldInfo>& sized, const UnsizedFields& unsized, TokenRange name,
                      const TokenStream& ule_name, const TokenStream& bound, TokenStream& out) {
  // The pieces of the value form are written in place. The unsized data
  // starts at the offset that ends the sized fields, whose name does not
  // depend on their writes.
  auto terms = [&](TokenStream& code) {
    static const Template term("::core::mem::size_of::<<#ty as quorvec::ule::AsULE>::ULE>() +");
    for (const FieldInfo& f : sized) {
      CfgCondition cond = cfg_condition(*f.ts, f.field->attrs);
      if (cond.configured) {
        configured_len_term(cond, f, code);
      } else {
        term.expand(code, {{"ty", f.type()}});
      }
    }
  };
  auto len = [&](TokenStream& code) { unsized.encode_len(code); };
  auto sized_writes = [&](TokenStream& code) { generate_per_field_offsets(sized, true, write_sized_field, code); };
  auto rest = [&](TokenStream& code) { final_offset(sized, code); };
  auto write = [&](TokenStream& code) {
    static const TokenStream slice = ident_stream("out");  // the local bound before `#write`
    unsized.encode_write(slice, code);
  };
  static const TokenStream msg = literal_stream(escape_string_literal("other two methods implemented"));

  // The value form writes every field; the reference form forwards to it, so
  // that a borrowed value is encoded without cloning it.
  static const Template t(
      "unsafe impl #bound quorvec::ule::EncodeAsVarULE<#ule_name> for #name #bound {"
      "  fn encode_var_ule_as_slices<R>(&self, cb: impl ::core::ops::FnOnce(&[&[u8]]) -> R) -> R {"
      "    ::core::unreachable!(#msg)"
      "  }"
      "  fn encode_var_ule_len(&self) -> usize {"
      "    #terms #len"
      "  }"
      "  fn encode_var_ule_write(&self, mut dst: &mut [u8]) {"
      "    ::core::debug_assert_eq!(self.encode_var_ule_len(), dst.len());"
      "    #sized_writes"
      "    #[expect(clippy::indexing_slicing)]"
      "    let out = &mut dst[#rest..];"
      "    #write"
      "  }"
      "}"
      "unsafe impl #bound quorvec::ule::EncodeAsVarULE<#ule_name> for &'_ #name #bound {"
      "  fn encode_var_ule_as_slices<R>(&self, cb: impl ::core::ops::FnOnce(&[&[u8]]) -> R) -> R {"
      "    ::core::unreachable!(#msg)"
      "  }"
      "  fn encode_var_ule_len(&self) -> usize {"
      "    (**self).encode_var_ule_len()"
      "  }"
      "  fn encode_var_ule_write(&self, mut dst: &mut [u8]) {"
      "    (**self).encode_var_ule_write(dst)"
      "  }"
      "}");
  t.expand(out, {{"bound", bound},
                 {"ule_name", ule_name},
                 {"name", name},
                 {"msg", msg},
                 {"terms", terms},
                 {"len", len},
                 {"sized_writes", sized_writes},
                 {"rest", rest},
                 {"write", write}});
}

void make_qf_and_from_impl(const std::vector<FieldInfo>& sized, const UnsizedFields& unsized, const Fields& fields,
                           TokenRange name, const TokenStream& ule_name, TokenRange lt, SpanId span, bool skip_from,
                           TokenStream& out) {
  if (!unsized.has_qf()) return;
  if (lt.empty()) return Error::at(span, "Can only generate QuorFrom impls for types with lifetimes").to_tokens(out);

  // Sized values are copied out of the companion and converted back from
  // their unaligned form; the unsized ones are borrowed from it.
  static const Template sized_t("#setter <#ty as quorvec::ule::AsULE>::from_unaligned(other.#acc)");
  std::vector<TokenStream> inits;
  for (const FieldInfo& f : sized) {
    inits.emplace_back();
    push_cfg_attr(cfg_condition(*f.ts, f.field->attrs), false, inits.back());
    sized_t.expand(inits.back(), {{"setter", f.setter()}, {"ty", f.type()}, {"acc", f.accessor}});
  }
  unsized.push_qf_setters(lt, inits);
  TokenStream body = wrap_field_inits(inits, fields);

  static const Template qf_t(
      "impl<#lt> quorvec::__quorvec_internal_reexport::QuorFrom<#lt, #ule_name> for #name<#lt> {"
      "  fn quor_from(other: &#lt #ule_name) -> Self {"
      "    Self #body"
      "  }"
      "}");
  qf_t.expand(out, {{"lt", lt}, {"ule_name", ule_name}, {"name", name}, {"body", body}});
  if (skip_from) return;
  static const Template from_t(
      "impl<#lt> ::core::convert::From<&#lt #ule_name> for #name<#lt> {"
      "  fn from(other: &#lt #ule_name) -> Self {"
      "    <Self as quorvec::__quorvec_internal_reexport::QuorFrom<#lt, #ule_name>>::quor_from(other)"
      "  }"
      "}");
  from_t.expand(out, {{"lt", lt}, {"ule_name", ule_name}, {"name", name}});
}

void make_companion_impls(TokenRange name, const TokenStream& ule_name, const QuorVecAttrs& attrs, TokenStream& out) {
  // Ordering, `Debug` and human-readable serialisation go through the user
  // type, converted back with QuorFrom; equality and hashing look at the
  // encoded bytes only.
  if (!attrs.skip_ord) {
    static const Template t(
        "impl ::core::cmp::PartialOrd for #ule_name {"
        "  fn partial_cmp(&self, other: &Self) -> ::core::option::Option<::core::cmp::Ordering> {"
        "    ::core::option::Option::Some(self.cmp(other))"
        "  }"
        "}"
        "impl ::core::cmp::Ord for #ule_name {"
        "  fn cmp(&self, other: &Self) -> ::core::cmp::Ordering {"
        "    let this = <#name as quorvec::__quorvec_internal_reexport::QuorFrom<#ule_name>>::quor_from(self);"
        "    let other = <#name as quorvec::__quorvec_internal_reexport::QuorFrom<#ule_name>>::quor_from(other);"
        "    <#name as ::core::cmp::Ord>::cmp(&this, &other)"
        "  }"
        "}");
    t.expand(out, {{"name", name}, {"ule_name", ule_name}});
  }
  {
    static const Template t(
        "impl ::core::cmp::PartialEq for #ule_name {"
        "  fn eq(&self, other: &Self) -> bool {"
        "    <Self as quorvec::ule::VarULE>::as_bytes(&self) == <Self as quorvec::ule::VarULE>::as_bytes(&other)"
        "  }"
        "}"
        "impl ::core::cmp::Eq for #ule_name {}");
    t.expand(out, {{"ule_name", ule_name}});
  }
  if (!attrs.skip_map_kv) {
    static const Template t(
        "impl<'a> quorvec::maps::QuorMapKV<'a> for #ule_name {"
        "  type Container = quorvec::VarQuorVec<'a, #ule_name>;"
        "  type Slice = quorvec::VarQuorSlice<#ule_name>;"
        "  type GetType = #ule_name;"
        "  type OwnedType = quorvec::__quorvec_internal_reexport::boxed::Box<#ule_name>;"
        "}");
    t.expand(out, {{"ule_name", ule_name}});
  }
  if (attrs.derive_serialize) {
    static const Template t(
        "impl quorvec::__quorvec_internal_reexport::serde::Serialize for #ule_name {"
        "  fn serialize<S>(&self, serializer: S) -> ::core::result::Result<S::Ok, S::Error>"
        "  where S: quorvec::__quorvec_internal_reexport::serde::Serializer {"
        "    if serializer.is_human_readable() {"
        "      let this = <#name as quorvec::__quorvec_internal_reexport::QuorFrom<#ule_name>>::quor_from(self);"
        "      <#name as quorvec::__quorvec_internal_reexport::serde::Serialize>::serialize(&this, serializer)"
        "    } else {"
        "      serializer.serialize_bytes(quorvec::ule::VarULE::as_bytes(self))"
        "    }"
        "  }"
        "}");
    t.expand(out, {{"name", name}, {"ule_name", ule_name}});
  }
  if (attrs.derive_deserialize) {
    static const Template t(
        "impl<'de> quorvec::__quorvec_internal_reexport::serde::Deserialize<'de>"
        "    for quorvec::__quorvec_internal_reexport::boxed::Box<#ule_name> {"
        "  fn deserialize<D>(deserializer: D) -> ::core::result::Result<Self, D::Error>"
        "  where D: quorvec::__quorvec_internal_reexport::serde::Deserializer<'de> {"
        "    if deserializer.is_human_readable() {"
        "      let this = <#name as "
        "quorvec::__quorvec_internal_reexport::serde::Deserialize>::deserialize(deserializer)?;"
        "      ::core::result::Result::Ok(quorvec::ule::encode_varule_to_box(&this))"
        "    } else {"
        "      let deserialized = <&#ule_name>::deserialize(deserializer)?;"
        "      ::core::result::Result::Ok(quorvec::ule::VarULE::to_boxed(deserialized))"
        "    }"
        "  }"
        "}"
        "impl<'a, 'de: 'a> quorvec::__quorvec_internal_reexport::serde::Deserialize<'de> for &'a #ule_name {"
        "  fn deserialize<D>(deserializer: D) -> ::core::result::Result<Self, D::Error>"
        "  where D: quorvec::__quorvec_internal_reexport::serde::Deserializer<'de> {"
        "    if !deserializer.is_human_readable() {"
        "      let bytes = <&[u8]>::deserialize(deserializer)?;"
        "      <#ule_name as quorvec::ule::VarULE>::parse_bytes(bytes)"
        "          .map_err(quorvec::__quorvec_internal_reexport::serde::de::Error::custom)"
        "    } else {"
        "      ::core::result::Result::Err(quorvec::__quorvec_internal_reexport::serde::de::Error::custom(#msg))"
        "    }"
        "  }"
        "}");
    TokenStream msg = literal_stream(
        escape_string_literal("&" + ident_text(ule_name, 0) + " can only deserialize in quor-copy ways"));
    t.expand(out, {{"name", name}, {"ule_name", ule_name}, {"msg", msg}});
  }
  if (attrs.derive_debug) {
    static const Template t(
        "impl ::core::fmt::Debug for #ule_name {"
        "  fn fmt(&self, f: &mut ::core::fmt::Formatter) -> ::core::fmt::Result {"
        "    let this = <#name as quorvec::__quorvec_internal_reexport::QuorFrom<#ule_name>>::quor_from(self);"
        "    <#name as ::core::fmt::Debug>::fmt(&this, f)"
        "  }"
        "}");
    t.expand(out, {{"name", name}, {"ule_name", ule_name}});
  }
  if (!attrs.skip_to_owned) {
    static const Template t(
        "impl quorvec::__quorvec_internal_reexport::borrow::ToOwned for #ule_name {"
        "  type Owned = quorvec::__quorvec_internal_reexport::boxed::Box<Self>;"
        "  fn to_owned(&self) -> Self::Owned {"
        "    quorvec::ule::encode_varule_to_box(self)"
        "  }"
        "}");
    t.expand(out, {{"ule_name", ule_name}});
  }
  if (attrs.derive_hash) {
    static const Template t(
        "#[expect(clippy::derive_hash_xor_eq)]"
        "impl ::core::hash::Hash for #ule_name {"
        "  fn hash<H>(&self, state: &mut H) where H: ::core::hash::Hasher {"
        "    state.write(<#ule_name as quorvec::ule::VarULE>::as_bytes(&self));"
        "  }"
        "}");
    t.expand(out, {{"ule_name", ule_name}});
  }
}

TokenStream make_varule_impl(const TokenStream& ule_name, Item item) {
  const TokenStream& ts = *item.ts;
  const Generics& generics = item.generics;
  size_t lifetimes = 0;
  bool other_params = false;
  for (const GenericParam& p : generics.params) {
    if (p.kind == GenericParam::Kind::Lifetime) {
      ++lifetimes;
    } else {
      other_params = true;
    }
  }
  if (other_params || lifetimes > 1)
    return Error::at(ts[generics.lt].span,
                     "#[make_varule] must be applied to a struct without any type or const parameters and at most "
                     "one lifetime")
        .to_tokens();

  // A refused serde derive points at the item as written, which may be the
  // `#` of a quorvec attribute about to be removed.
  QuorVecAttrs attrs;
  Error err;
  if (!extract_attributes_common(ts, item.attrs, span_of(item), true, attrs, err)) return err.to_tokens();

  TokenRange lt;
  if (lifetimes == 1) {
    const GenericParam& p = generics.params.front();
    if (has_colon(ts, p))
      return Error::at(ts[generics.lt].span, "#[make_varule] must be applied to a struct without lifetime bounds")
          .to_tokens();
    lt = lifetime_of(ts, p);
  }
  if (item.kind != Item::Kind::Struct)
    return Error::at(span_of(item), "#[make_varule] must be applied to a struct").to_tokens();
  std::vector<Field>& fields = item.fields.fields;
  if (fields.empty())
    return Error::at(span_of(item), "#[make_varule] must be applied to a struct with at least one field").to_tokens();

  std::vector<std::optional<uint32_t>> field_attrs(fields.size());
  for (size_t i = 0; i < fields.size(); ++i)
    if (!extract_field_attributes(ts, fields[i].attrs, field_attrs[i], err)) return err.to_tokens();

  // A field is unsized when its type (or its varule attribute) says so,
  // wherever it stands; every other field is sized.
  std::vector<FieldInfo> sized;
  std::vector<UnsizedField> unsized_list;
  std::string last_reason;  // why the last sized field is sized
  for (size_t i = 0; i < fields.size(); ++i) {
    Classified<UnsizedField> c = UnsizedField::make(item, fields[i], i, field_attrs[i]);
    if (auto* u = std::get_if<UnsizedField>(&c)) {
      unsized_list.push_back(std::move(*u));
    } else {
      sized.push_back(FieldInfo::new_for_field(ts, fields[i], i));
      last_reason = std::move(std::get<Sized>(c).reason);
    }
  }
  // Without an unsized field, only the last field's reason is reported: it
  // is where a user most likely meant to put the unsized data.
  if (unsized_list.empty()) return Error::at(span_of(ts, fields.back()), last_reason).to_tokens();
  const UnsizedField& first_unsized = unsized_list.front();
  if (first_unsized.field.index != fields.size() - unsized_list.size() && first_unsized.field.field->name == kNone)
    return Error::at(span_of(ts, *first_unsized.field.field),
                     "#[make_varule] requires its unsized fields to be at the end for tuple structs")
        .to_tokens();

  if (!check_configured_fields(ts, item.fields, unsized_list, err)) return err.to_tokens();

  UnsizedFields unsized(std::move(unsized_list), std::move(attrs.format));
  attrs.format.reset();

  // The companion is written as tokens and parsed back, so that its VarULE
  // impl is exactly what the VarULE derive makes of it.
  std::vector<TokenStream> entries = ule::make_ule_fields(sized);
  for (size_t i = 0; i < sized.size(); ++i) prefix_with_condition(cfg_condition(ts, sized[i].field->attrs), entries[i]);
  {
    static const Template last_t("#vis #setter #ty");
    TokenStream vis = unsized.varule_vis(), setter = unsized.varule_setter(), ty = unsized.varule_ty();
    entries.emplace_back();
    last_t.expand(entries.back(), {{"vis", vis}, {"setter", setter}, {"ty", ty}});
  }
  TokenRange name = tok(ts, item.name);
  std::string name_text = ident_text(ts, item.name);
  TokenStream doc = literal_stream(escape_string_literal("[`VarULE`](quorvec::ule::VarULE) type for [`" + name_text +
                                                         "`]. See [`" + name_text + "`] for documentation."));
  static const Template companion_t(
      "#[repr(#repr)]"
      "#[doc = #doc]"
      "#[allow(missing_docs)]"
      "#vis struct #ule_name #fields #semi");
  TokenStream companion_ts;
  companion_t.expand(companion_ts, {{"repr", repr_for(item.fields)},
                                    {"doc", doc},
                                    {"vis", range(ts, item.vis.begin, item.vis.end)},
                                    {"ule_name", ule_name},
                                    {"fields", wrap_field_inits(entries, item.fields)},
                                    {"semi", semi_for(item.fields)}});
  Item companion;
  if (!parse_item(companion_ts, companion, err)) throw InternalError{err.messages.front().text};
  TokenStream validator;
  unsized.varule_validator(validator);

  // The output is a thousand tokens and more even for a small struct, many
  // times the input (BENCHMARKS.md has the ratios); reserving for that up
  // front saves growing it (and copying it) several times.
  TokenStream out;
  const size_t estimate = 1024 + 32 * size_t{ts.size()};
  out.reserve(estimate, 2 * estimate);
  print_item(item, out);
  print_item(companion, out);
  if (unsized.is_multi()) {
    auto getters = [&](TokenStream& code) { unsized.maybe_multi_getters(code); };
    static const Template t("impl #ule_name { #getters }");
    t.expand(out, {{"ule_name", ule_name}, {"getters", getters}});
  }
  // The encoding impls declare the lifetime after `impl` and use it once, in
  // the implementing type. `single_use_lifetimes` flags that on the user's
  // `struct Station<'a>` when the tokens are the user's own; as this macro's
  // code (at the call site's hygiene, still at their place) rustc does not
  // lint them, and they still name the same lifetime.
  TokenStream bound;
  if (!lt.empty()) {
    static const Template t("<#lt>");
    t.expand(bound, {{"lt", at_call_site(lt)}});
  }
  make_encode_impl(sized, unsized, name, ule_name, bound, out);
  make_qf_and_from_impl(sized, unsized, item.fields, name, ule_name, lt, span_of(item), attrs.skip_from, out);
  varule::derive_impl(companion, &validator, out);
  // The companion's impls name a struct with a lifetime without its
  // argument (`<Station as QuorFrom<StationULE>>`), which
  // `elided_lifetimes_in_paths` flags in the same way; so the name is this
  // macro's code then, at the struct's name, where a missing trait (no `Ord`
  // for the companion's ordering) is still reported. Without a lifetime
  // nothing is elided and the name stays the user's own.
  const TokenStream name_here = lt.empty() ? TokenStream() : at_call_site(name);
  make_companion_impls(lt.empty() ? name : tok(name_here, 0), ule_name, attrs, out);
  return out;
}

}  // namespace qv::make_varule
