#include "varule/varule.h"

#include <string>
#include <vector>

#include "syntax/quote.h"
#include "ule/ule.h"
#include "utils/cfg.h"
#include "utils/layout.h"

namespace qv::varule {
namespace {

// The name of the module-level prefix-size constant. A raw name (`r#Foo`) is
// stored without its prefix, which is what keeps the constant a valid
// identifier: `__IMPL_VarULE_FOR_r#Foo_ULE_SIZE` would not lex.
TokenStream ule_size_ident(const TokenStream& ts, uint32_t name) {
  std::string text = "__IMPL_VarULE_FOR_";
  text += ts.text(name);
  text += "_ULE_SIZE";
  return ident_stream(text, kCallSite);
}

// The size term of a prefix field that exists only under its condition: 0
// where it is configured out, its type named only where it exists.
void configured_size_term(const CfgCondition& cond, const FieldInfo& f, TokenStream& sizes) {
  static const TokenStream size = ident_stream("SIZE");
  static const Template t("+ { #consts SIZE }");
  TokenStream consts;
  push_configured_size(cond, size, f.type(), consts);
  t.expand(sizes, {{"consts", consts}});
}

}  // namespace

TokenStream derive_impl(const Item& item, const TokenStream* last_field_validation) {
  TokenStream out;
  derive_impl(item, last_field_validation, out);
  return out;
}

void derive_impl(const Item& item, const TokenStream* last_field_validation, TokenStream& out) {
  const TokenStream& ts = *item.ts;
  if (!ReprInfo::compute(ts, item.attrs).cpacked_or_transparent())
    return Error::at(span_of(item),
                     "derive(VarULE) must be applied to a #[repr(C, packed)] or #[repr(transparent)] type")
        .to_tokens(out);
  if (item.generics.has_params())
    return Error::at(ts[item.generics.lt].span, "derive(VarULE) must be applied to a struct without any generics")
        .to_tokens(out);
  if (item.kind != Item::Kind::Struct)
    return Error::at(span_of(item), "derive(VarULE) must be applied to a struct").to_tokens(out);
  if (item.fields.fields.empty())
    return Error::at(span_of(item), "derive(VarULE) must be applied to a non-empty struct").to_tokens(out);

  const std::vector<Field>& all = item.fields.fields;
  if (all.empty()) throw InternalError{"Already verified that struct is not empty"};
  const Field& last = all.back();
  std::vector<FieldInfo> sized = FieldInfo::make_list(ts, all.data(), all.size() - 1);

  static const Template size_term("+ ::core::mem::size_of::<#ty>()");
  TokenStream sizes;
  for (const FieldInfo& f : sized) {
    CfgCondition cond = cfg_condition(ts, f.field->attrs);
    if (cond.configured) {
      configured_size_term(cond, f, sizes);
    } else {
      size_term.expand(sizes, {{"ty", f.type()}});
    }
  }

  // With no sized field there is no offset chain: the prefix ends at QUOR.
  TokenStream validators, end;
  if (sized.empty()) {
    static const Template quor("const QUOR: usize = 0;");
    quor.expand(validators, {});
    end = ident_stream("QUOR", kCallSite);
  } else {
    auto chain = ule::generate_ule_validators(sized);
    validators = std::move(chain.first);
    end = std::move(chain.second);
  }

  TokenRange unsized_ty = range(ts, last.ty.begin, last.ty.end);
  TokenStream last_check;
  if (last_field_validation != nullptr && !last_field_validation->empty()) {
    last_check = *last_field_validation;
  } else {
    static const Template dflt("<#unsized as quorvec::ule::VarULE>::validate_bytes(last_field_bytes)?;");
    dflt.expand(last_check, {{"unsized", unsized_ty}});
  }

  // validate_bytes checks the length of the prefix first, so that short input
  // fails before any field is looked at; the prefix constants that the
  // validators declare are visible in the whole block, their uses above
  // included.
  //
  // from_bytes_unchecked gives the struct the pointer metadata of its last
  // field (a struct ending in an unsized field has that field's metadata).
  // The metadata is read by casting the last field's pointer to a byte-slice
  // pointer, which keeps it unchanged, rather than by reinterpreting the
  // reference's bits: Rust guarantees no layout for a wide reference. The
  // data pointer is taken from `bytes` itself, whose provenance covers the
  // prefix as well as the last field.
  static const Template t(
      "const #ule_size: usize = 0 #sizes;"
      "unsafe impl quorvec::ule::VarULE for #name {"
      "  #[inline]"
      "  fn validate_bytes(bytes_one: &[u8]) -> ::core::result::Result<(), quorvec::ule::UleError> {"
      "    ::core::debug_assert_eq!(#end, #ule_size);"
      "    let ::core::option::Option::Some(last_field_bytes) = bytes_one.get(#end..) else {"
      "      return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>());"
      "    };"
      "    #validators"
      "    #last_check"
      "    ::core::result::Result::Ok(())"
      "  }"
      "  #[inline]"
      "  unsafe fn from_bytes_unchecked(bytes: &[u8]) -> &Self {"
      "    let unsized_bytes = bytes.get_unchecked(#ule_size..);"
      "    let unsized_ref = <#unsized as quorvec::ule::VarULE>::from_bytes_unchecked(unsized_bytes);"
      "    let metadata = (unsized_ref as *const #unsized as *const [u8]).len();"
      "    let entire_struct_as_slice: *const [u8] = ::core::ptr::slice_from_raw_parts(bytes.as_ptr(), metadata);"
      "    &*(entire_struct_as_slice as *const Self)"
      "  }"
      "}");
  TokenStream ule_size = ule_size_ident(ts, item.name);
  t.expand(out, {{"ule_size", ule_size},
                 {"sizes", sizes},
                 {"name", tok(ts, item.name)},
                 {"end", end},
                 {"validators", validators},
                 {"last_check", last_check},
                 {"unsized", unsized_ty}});
}

}  // namespace qv::varule
