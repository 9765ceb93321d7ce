/*
 * Generates the Rust code that checks whether a byte slice holds valid values of a packed struct.
 * derive_impl() first refuses unsuitable items, then expands one template whose loop body is
 * filled by the offset chain, with validate_field writing the check of a single field. The same
 * handler serves generate_ule_validators(), so code built from the pieces checks fields exactly as
 * the derive does.
 */
#include "ule/ule.h"

#include "syntax/quote.h"

namespace qv::ule {
namespace {

// The offset chain's handler: checks the bytes of one field.
const auto validate_field = [](const FieldInfo& f, const TokenStream& prev, const TokenStream& size, TokenStream& out) {
  // `..` binds looser than `+`, so the range runs from `prev` to `prev + size`: a 4-byte field
  // after a 2-byte one reads bytes 2..6. `get` yields None when the slice is too short, so the
  // generated code returns an error instead of panicking.
  static const Template t(
      "if let ::core::option::Option::Some(bytes) = bytes_one.get(#prev..#prev + #size) {"
      "  <#ty as quorvec::ule::ULE>::validate_bytes(bytes)?;"
      "} else {"
      "  return ::core::result::Result::Err(quorvec::ule::UleError::parse::<Self>());"
      "}");
  t.expand(out, {{"prev", prev}, {"size", size}, {"ty", f.type()}});
};

}  // namespace

std::pair<TokenStream, TokenStream> generate_ule_validators(const std::vector<FieldInfo>& fields) {
  return generate_per_field_offsets(fields, false, validate_field);
}

std::vector<TokenStream> make_ule_fields(const std::vector<FieldInfo>& fields) {
  static const Template t("#vis #setter <#ty as quorvec::ule::AsULE>::ULE");
  std::vector<TokenStream> out;
  out.reserve(fields.size());
  for (const FieldInfo& f : fields) {
    TokenStream entry;
    // A QArg keeps a pointer to its stream, not a copy, so an argument's stream must live until
    // expand() returns; temporaries made within this statement do.
    t.expand(entry, {{"vis", range(*f.ts, f.field->vis.begin, f.field->vis.end)}, {"setter", f.setter()}, {"ty", f.type()}});
    out.push_back(std::move(entry));
  }
  return out;
}

TokenStream derive_impl(const Item& item) {
  TokenStream out;
  derive_impl(item, out);
  return out;
}

void derive_impl(const Item& item, TokenStream& out) {
  const TokenStream& ts = *item.ts;
  const char* refusal = nullptr;
  SpanId at = span_of(item);
  // The first failing check decides the message, so a generic enum without an accepted repr is
  // told about the repr. Code past this chain may rely on a non-generic struct with at least one
  // field.
  if (!ReprInfo::compute(ts, item.attrs).cpacked_or_transparent()) {
    refusal = "derive(ULE) must be applied to a #[repr(C, packed)] or #[repr(transparent)] type";
  } else if (item.generics.has_params()) {
    refusal = "derive(ULE) must be applied to a struct without any generics";
    at = ts[item.generics.lt].span;
  } else if (item.kind != Item::Kind::Struct) {
    refusal = "derive(ULE) must be applied to a struct";
  } else if (item.fields.fields.empty()) {
    refusal = "derive(ULE) must be applied to a non-empty struct";
  }
  if (refusal) return Error::at(at, refusal).to_tokens(out);

  // The validators are written straight into the impl, and so is the name
  // of the constant that ends the last field, which does not depend on them.
  const std::vector<FieldInfo> fields = FieldInfo::make_list(ts, item.fields.fields);
  auto validators = [&](TokenStream& code) { generate_per_field_offsets(fields, false, validate_field, code); };
  auto end = [&](TokenStream& code) { final_offset(fields, code); };
  // The length test comes before chunks_exact(), which would silently leave out a remainder: with
  // SIZE 6, 13 bytes are refused and 12 give two elements. `#end` stands in the same loop body as
  // `#validators`, where the constant it names is in scope.
  static const Template t(
      "unsafe impl quorvec::ule::ULE for #name {"
      "  #[inline]"
      "  fn validate_bytes(bytes_all: &[u8]) -> ::core::result::Result<(), quorvec::ule::UleError> {"
      "    const SIZE: usize = ::core::mem::size_of::<#name>();"
      "    #[expect(clippy::modulo_one)]"
      "    if bytes_all.len() % SIZE != 0 {"
      "      return ::core::result::Result::Err(quorvec::ule::UleError::length::<Self>(bytes_all.len()));"
      "    }"
      "    #[expect(clippy::indexing_slicing)]"
      "    for bytes_one in bytes_all.chunks_exact(SIZE) {"
      "      #validators"
      "      ::core::debug_assert_eq!(#end, SIZE);"
      "    }"
      "    ::core::result::Result::Ok(())"
      "  }"
      "}");
  t.expand(out, {{"name", tok(ts, item.name)}, {"validators", validators}, {"end", end}});
}

}  // namespace qv::ule
