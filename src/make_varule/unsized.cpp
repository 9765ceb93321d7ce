// Classification of unsized fields and the code of the unsized field group.
#include <string>

#include "make_varule/make_varule.h"
#include "syntax/printer.h"
#include "syntax/quote.h"

namespace qv::make_varule {
namespace {

// Turns the type of a struct field into one of the unsized kinds and writes the token fragments
// with which the generated companion stores, validates, reads and encodes it. Classification runs
// inward, from field to kind to the owned form inside a wrapper, and a `Sized` reason found at an
// inner step travels back out unchanged. The field group then takes one of two paths: a lone field
// supplies its own fragments, while several share one `MultiFieldsULE`. On that second path a
// field's position in the list is its index, and the lengths, validation, getters and writes all
// rely on the same numbering.
const char* const PATH_TYPE_IDENTITY_ERROR =
    "Can only automatically detect corresponding VarULE types for path types that are Cow, QuorVec, VarQuorVec, "
    "Box, String, or Vec";
const char* const PATH_TYPE_GENERICS_ERROR =
    "Can only automatically detect corresponding VarULE types for path types with at most one lifetime and at most "
    "one generic parameter. VarQuorVecFormat\n            types are not currently supported";

const char* kind_name(UnsizedFieldKind::Tag t) {
  switch (t) {
    case UnsizedFieldKind::Tag::Cow:
      return "Cow";
    case UnsizedFieldKind::Tag::VarQuorCow:
      return "VarQuorCow";
    case UnsizedFieldKind::Tag::QuorVec:
      return "QuorVec";
    case UnsizedFieldKind::Tag::VarQuorVec:
      return "VarQuorVec";
    case UnsizedFieldKind::Tag::Custom:
      return "Custom";
    case UnsizedFieldKind::Tag::Growable:
      return "Growable";
    case UnsizedFieldKind::Tag::Boxed:
      return "Boxed";
    case UnsizedFieldKind::Tag::Ref:
      return "Ref";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "?";
}

// A range without a stream prints as empty text, which keeps a null stream from being
// dereferenced.
std::string range_text(TokenRange r) { return r.ts ? print(*r.ts, r.begin, r.end) : std::string(); }

// A template writer of a literal at the call site, written in place without
// a stream of its own.
struct Literal {
  // Owned by the writer, so a literal built from a temporary string stays valid until it is
  // expanded.
  std::string text;
  void operator()(TokenStream& out) const { out.push_literal(text, kCallSite); }
};

// The suffix fixes the Rust type of the number: 2 is written as `2usize`, usable both as a const
// generic argument and as a field index.
Literal usize_literal(size_t n) { return Literal{std::to_string(n) + "usize"}; }

}  // namespace

// --- OwnULETy ----------------------------------------------------------------

Classified<OwnULETy> OwnULETy::make(const Item& item, const Type& ty, std::string_view context) {
  if (ty.kind == TypeKind::Path) {
    Records<PathSegment> segments = item.types.segments_of(ty);
    // Only the bare word `str` counts as text; `::str`, `std::str` or `str<T>` fall through to the
    // reason below. The size test has to precede the reads of `segments[0]`.
    if (!ty.leading_colon && !ty.qualified && segments.size() == 1 && segments[0].args == PathSegment::Args::None &&
        item.ts->is_ident(segments[0].ident, "str"))
      return OwnULETy{Kind::Str, TokenRange{}};
    return Sized{"Cannot automatically detect corresponding VarULE type for non-str path type inside a " +
                 std::string(context)};
  }
  if (ty.kind == TypeKind::Slice) {
    const Type& elem = item.types[ty.inner];
    // The element type is not inspected here, only its token range is kept: `[u8]` yields the
    // range of `u8`. The range points into the item's stream, so that stream must outlive the
    // result.
    return OwnULETy{Kind::Slice, TokenRange{item.ts, elem.begin, elem.end}};
  }
  // Reached by types that are neither path nor slice, for example the inner reference of `&'a &'b
  // str`.
  return Sized{"Cannot automatically detect corresponding VarULE type for non-slice/path type inside a " +
               std::string(context)};
}

void OwnULETy::varule_ty(TokenStream& out) const {
  if (kind == Kind::Str) {
    out.push_ident("str", kCallSite);
    return;
  }
  // The stored range covers the element without its brackets, so a new group is opened around it:
  // `u8` comes out as `[u8]`. The handle from `open` is what `close` needs to end the same group.
  uint32_t g = out.open(Delimiter::Bracket, kCallSite);
  out.append(*elem.ts, elem.begin, elem.end);
  out.close(g, kCallSite);
}

std::string OwnULETy::debug_text() const { return kind == Kind::Str ? "Str" : "Slice(" + range_text(elem) + ")"; }

// --- UnsizedFieldKind --------------------------------------------------------

namespace {

// A kind that keeps its data in the owned form `own`, or the reason why the
// type inside it is none.
Classified<UnsizedFieldKind> with_own(UnsizedFieldKind::Tag tag, Classified<OwnULETy> own) {
  // The two variants are different types, so the reason is moved out of one and wrapped again in
  // the other, text unchanged.
  if (auto* sized = std::get_if<Sized>(&own)) return std::move(*sized);
  UnsizedFieldKind kind;
  kind.tag = tag;
  kind.own = std::get<OwnULETy>(own);
  return kind;
}

// A kind that holds the element type `elem`.
UnsizedFieldKind with_elem(UnsizedFieldKind::Tag tag, TokenRange elem) {
  UnsizedFieldKind kind;
  kind.tag = tag;
  kind.elem = elem;
  return kind;
}

}  // namespace

Classified<UnsizedFieldKind> UnsizedFieldKind::make(const Item& item, const Type& ty, std::optional<uint32_t> varule) {
  const TokenStream& ts = *item.ts;
  // Tested ahead of `varule`, which is why the attribute has no effect on a reference: `&'a str`
  // is classified by its inner `str`.
  if (ty.kind == TypeKind::Reference)
    return with_own(Tag::Ref, OwnULETy::make(item, item.types[ty.inner], "reference"));
  if (ty.kind != TypeKind::Path)
    return Sized{"Can only automatically detect corresponding VarULE types for path and reference types"};
  // Comes before the checks on segments and generics, so a custom field may have a type such as
  // `foo::Bar<'a, T, U>` that detection by name would turn down.
  if (varule) {
    UnsizedFieldKind kind;
    kind.tag = Tag::Custom;
    kind.path = TokenRange{&ts, ty.begin, ty.end};
    // Copies the single token at `*varule`; the end of the range is exclusive.
    kind.custom.append(ts, *varule, *varule + 1);
    return kind;
  }
  Records<PathSegment> segments = item.types.segments_of(ty);
  // Names are compared as single identifiers, so a full path such as `std::borrow::Cow<'a, str>`,
  // with three segments, is reported as sized.
  if (segments.size() != 1)
    return Sized{"Can only automatically detect corresponding VarULE types for path types with a single path segment"};
  const PathSegment& seg = segments[0];
  if (seg.args == PathSegment::Args::None) {
    // `String` is the one name recognised without generics, and its owned form is known to be
    // `str`. Other bare names, `u32` for instance, get the identity reason.
    if (ts.is_ident(seg.ident, "String")) return with_own(Tag::Growable, OwnULETy{OwnULETy::Kind::Str, TokenRange{}});
    return Sized{PATH_TYPE_IDENTITY_ERROR};
  }
  if (seg.args == PathSegment::Args::Paren)
    return Sized{
        "Can only automatically detect corresponding VarULE types for path types with none or angle bracketed "
        "generics"};

  // At most one lifetime and exactly one type, in any order; nothing else.
  bool lifetime = false;
  // Points at the argument inside the item's type records, and null means none seen so far. The
  // null test makes a second type argument fail: `VarQuorVec<'a, T, F>` accepts `'a` and `T`, then
  // returns the generics reason at `F`. A second lifetime is stopped by the flag in the same way.
  const GenericArg* type_arg = nullptr;
  for (const GenericArg& arg : item.types.args_of(seg)) {
    if (arg.kind == GenericArg::Kind::Lifetime && !lifetime) {
      lifetime = true;
    } else if (arg.kind == GenericArg::Kind::Type && !type_arg) {
      type_arg = &arg;
    } else {
      return Sized{PATH_TYPE_GENERICS_ERROR};
    }
  }
  // The loop also ends normally for a list without a type, such as `Foo<'a>`, so the pointer must
  // be tested before it is read below.
  if (!type_arg) return Sized{PATH_TYPE_GENERICS_ERROR};
  // The same argument in two views: its tokens, for kinds that store an element type as written,
  // and its parsed type below, for kinds whose content must itself be `str` or a slice.
  const TokenRange t{&ts, type_arg->begin, type_arg->end};
  const Type& arg_ty = item.types[type_arg->type];
  // The presence of a lifetime selects which names are tried. `Cow<'a, str>` matches here, while
  // `Cow<str>` goes to the other branch, matches neither name there and ends with the identity
  // reason.
  if (lifetime) {
    if (ts.is_ident(seg.ident, "QuorVec")) return with_elem(Tag::QuorVec, t);
    if (ts.is_ident(seg.ident, "VarQuorVec")) return with_elem(Tag::VarQuorVec, t);
    if (ts.is_ident(seg.ident, "Cow")) return with_own(Tag::Cow, OwnULETy::make(item, arg_ty, "Cow"));
    if (ts.is_ident(seg.ident, "VarQuorCow"))
      return with_own(Tag::VarQuorCow, OwnULETy::make(item, arg_ty, "VarQuorCow"));
  } else {
    // The argument of `Vec` is already the element, so the slice form is built directly: `Vec<u8>`
    // gives `[u8]`. The argument of `Box` is the whole content and has to be classified:
    // `Box<[u8]>` also gives `[u8]`, but `Box<u8>` is sized.
    if (ts.is_ident(seg.ident, "Vec")) return with_own(Tag::Growable, OwnULETy{OwnULETy::Kind::Slice, t});
    if (ts.is_ident(seg.ident, "Box")) return with_own(Tag::Boxed, OwnULETy::make(item, arg_ty, "Box"));
  }
  return Sized{PATH_TYPE_IDENTITY_ERROR};
}

void UnsizedFieldKind::varule_ty(TokenStream& out) const {
  switch (tag) {
    case Tag::QuorVec: {
      // Being static, the template is built on the first call and reused later. For `QuorVec<'a,
      // u16>` it expands to `quorvec::QuorSlice<u16>`.
      static const Template t("quorvec::QuorSlice<#elem>");
      return t.expand(out, {{"elem", elem}});
    }
    case Tag::VarQuorVec: {
      static const Template t("quorvec::VarQuorSlice<#elem>");
      return t.expand(out, {{"elem", elem}});
    }
    case Tag::Custom:
      return out.append(custom);
    // Covers the five tags made through `with_own`: Cow, VarQuorCow, Growable, Boxed and Ref. Only
    // for these is `own` filled in, so a new tag that stores its data elsewhere needs its own
    // case.
    default:
      return own.varule_ty(out);
  }
}

void UnsizedFieldKind::encodeable_ty(TokenStream& out) const {
  if (tag == Tag::Custom) return out.append(*path.ts, path.begin, path.end);
  varule_ty(out);
}

void UnsizedFieldKind::encodeable_value(const TokenStream& expr, TokenStream& out) const {
  out.push_punct('&', Spacing::Alone, kCallSite);
  // The encodeable type of these kinds is the unsized type itself, so the wrapper must be
  // dereferenced first: a `String` read as `self.name` becomes `&*self.name`, a `&str`. A custom
  // field is encoded by its own type and is passed as `&self.name`.
  if (tag != Tag::Custom) out.push_punct('*', Spacing::Alone, kCallSite);
  out.append(expr);
}

std::string UnsizedFieldKind::debug_text() const {
  std::string s = kind_name(tag);
  switch (tag) {
    case Tag::QuorVec:
    case Tag::VarQuorVec:
      return s + "(" + range_text(elem) + ")";
    case Tag::Custom:
      return s + "(" + range_text(path) + ", " + print(custom) + ")";
    default:
      return s + "(" + own.debug_text() + ")";
  }
}

// --- UnsizedField ------------------------------------------------------------

Classified<UnsizedField> UnsizedField::make(const Item& item, const Field& field, size_t index,
                                            std::optional<uint32_t> varule) {
  Classified<UnsizedFieldKind> kind = UnsizedFieldKind::make(item, field.ty, varule);
  // The field record is built only once the type has proved to be unsized.
  if (auto* sized = std::get_if<Sized>(&kind)) return std::move(*sized);
  return UnsizedField{std::move(std::get<UnsizedFieldKind>(kind)), FieldInfo::new_for_field(*item.ts, field, index)};
}

std::pair<TokenStream, TokenStream> UnsizedField::encodeable_tokens() const {
  TokenStream expr;
  expr.push_ident("self", kCallSite);
  expr.push_punct('.', Spacing::Alone, kCallSite);
  expr.append(field.accessor);
  std::pair<TokenStream, TokenStream> out;
  kind.encodeable_ty(out.first);
  kind.encodeable_value(expr, out.second);
  return out;
}

namespace {

// Template writers over an unsized field or its kind, so that fragments are
// written in place instead of being built apart and copied in.
struct VarULETy {
  // Held by reference, so a writer must not outlive the field it was made from.
  const UnsizedFieldKind& kind;
  void operator()(TokenStream& out) const { kind.varule_ty(out); }
};
struct EncodeableTy {
  const UnsizedFieldKind& kind;
  void operator()(TokenStream& out) const { kind.encodeable_ty(out); }
};
// The encodeable value of the field read as `self.F`.
struct SelfValue {
  const UnsizedField& f;
  // Writes the same tokens as `encodeable_value` does for the expression `self.F`. The rule for
  // the `*` exists in both places, and a change to one has to be made in the other.
  void operator()(TokenStream& out) const {
    out.push_punct('&', Spacing::Alone, kCallSite);
    if (f.kind.tag != UnsizedFieldKind::Tag::Custom) out.push_punct('*', Spacing::Alone, kCallSite);
    out.push_ident("self", kCallSite);
    out.push_punct('.', Spacing::Alone, kCallSite);
    out.append(f.field.accessor);
  }
};

}  // namespace

void UnsizedField::encode_func(std::string_view method, const TokenStream& arg, TokenStream& out) const {
  // The qualified form names the impl exactly, whatever others the field's type has. For a
  // `String` field `name`, `encode_var_ule_len` and an empty `arg`, the result is `<str as
  // quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.name, )`; Rust accepts the
  // trailing comma.
  static const Template t("<#encty as quorvec::ule::EncodeAsVarULE<#varule>>::#method(#value, #arg)");
  t.expand(out, {{"encty", EncodeableTy{kind}},
                 {"varule", VarULETy{kind}},
                 {"method", [&](TokenStream& code) { code.push_ident(method, kCallSite); }},
                 {"value", SelfValue{*this}},
                 {"arg", arg}});
}

std::string UnsizedField::debug_text() const {
  return "UnsizedField { kind: " + kind.debug_text() + ", field: FieldInfo { accessor: " + print(field.accessor) +
         ", index: " + std::to_string(field.index) + " } }";
}

// --- UnsizedFields -----------------------------------------------------------

UnsizedFields::UnsizedFields(std::vector<UnsizedField> fields, std::optional<TokenStream> format)
    : fields_(std::move(fields)) {
  // Other methods read `fields_[0]` without a test and depend on this check. It looks at the
  // member because the parameter has already been moved from.
  if (fields_.empty()) throw InternalError{"Must have at least one unsized field"};
  if (format) {
    format_ = std::move(*format);
  } else {
    static const Template dflt("quorvec::vecs::Index16");
    dflt.expand(format_, {});
  }
}

void UnsizedFields::multi_ty(TokenStream& out) const {
  // The `::<` form is needed because the type is also used as a path in expressions, as in
  // `#multi::parse_bytes`; Rust allows it in type position too. Three fields with the default
  // format give `MultiFieldsULE::<3usize, quorvec::vecs::Index16>`.
  static const Template t("quorvec::ule::MultiFieldsULE::<#n, #format>");
  t.expand(out, {{"n", usize_literal(fields_.size())}, {"format", format_}});
}

void UnsizedFields::lengths(TokenStream& out) const {
  static const TokenStream none;
  // List order is the index order used by the writes and getters, so length `i` must belong to
  // field `i`.
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i) out.push_punct(',', Spacing::Alone, kCallSite);
    fields_[i].encode_func("encode_var_ule_len", none, out);
  }
}

TokenStream UnsizedFields::varule_ty() const {
  TokenStream out;
  if (is_multi()) {
    multi_ty(out);
  } else {
    fields_[0].kind.varule_ty(out);
  }
  return out;
}

TokenStream UnsizedFields::varule_setter() const {
  if (!is_multi()) return fields_[0].field.setter();
  TokenStream out;
  // A Rust struct has either named or positional fields, never a mix, so the first field answers
  // for the whole struct. A tuple struct gets an empty setter.
  if (fields_[0].field.field->name != kNone) {
    out.push_ident("unsized_fields", kCallSite);
    out.push_punct(':', Spacing::Alone, kCallSite);
  }
  return out;
}

TokenStream UnsizedFields::varule_vis() const {
  TokenStream out;
  // With several fields the result stays empty, which makes the shared member private; the public
  // getters are the way to its contents.
  if (!is_multi()) {
    const FieldInfo& f = fields_[0].field;
    out.append(*f.ts, f.field->vis.begin, f.field->vis.end);
  }
  return out;
}

TokenStream UnsizedFields::varule_accessor() const {
  // In a tuple struct the shared member is reached by the index of the first unsized field: if
  // fields 1 and 2 are unsized, the accessor is `1`.
  if (fields_[0].field.field->name != kNone) return ident_stream("unsized_fields");
  return fields_[0].field.accessor;
}

void UnsizedFields::varule_validator(TokenStream& out) const {
  if (!is_multi()) return;
  auto checks = [&](TokenStream& code) {
    static const Template check("multi.validate_field::<#ty>(#i)?;");
    for (size_t i = 0; i < fields_.size(); ++i)
      check.expand(code, {{"ty", VarULETy{fields_[i].kind}}, {"i", usize_literal(i)}});
  };
  // The surrounding generated code must have `last_field_bytes` in scope and return a `Result`,
  // because each `?` leaves on the first error. Parsing comes first, since the field checks run on
  // the parsed `multi`. A `str` in position 0 adds `multi.validate_field::<str>(0usize)?;`.
  static const Template t("let multi = #multi::parse_bytes(last_field_bytes)?; unsafe { #checks }");
  t.expand(out, {{"multi", [&](TokenStream& code) { multi_ty(code); }}, {"checks", checks}});
}

void UnsizedFields::maybe_multi_getters(TokenStream& out) const {
  if (!is_multi()) return;
  // `get_field` is unsafe, and the generated call depends on its type and index being the pair
  // that `varule_validator` checked for this field. Both take them from the same list, so neither
  // may reorder it.
  static const Template t(
      "#[doc = #doc]"
      "pub fn #getter<'a>(&'a self) -> &'a #ty {"
      "  unsafe { self.#acc.get_field::<#ty>(#i) }"
      "}");
  TokenStream acc = varule_accessor();
  for (size_t i = 0; i < fields_.size(); ++i) {
    const FieldInfo& f = fields_[i].field;
    // The text enters the code as a literal token, so it must be quoted and escaped beforehand.
    const Literal doc{escape_string_literal("Access the VarULE type behind " + f.getter_doc_name())};
    t.expand(out, {{"doc", doc},
                   {"getter", f.getter()},
                   {"ty", VarULETy{fields_[i].kind}},
                   {"acc", acc},
                   {"i", usize_literal(i)}});
  }
}

bool UnsizedFields::has_qf() const {
  // One field that cannot be borrowed is enough to rule out the conversion: a struct with a `Cow`
  // and a `String` gives false.
  for (const UnsizedField& f : fields_)
    if (!f.kind.has_qf()) return false;
  return true;
}

void UnsizedFields::push_qf_setters(TokenRange lt, std::vector<TokenStream>& list) const {
  static const Template single(
      "#setter <#ty as quorvec::__quorvec_internal_reexport::QuorFrom<#lt, #varule>>::quor_from(&other.#acc)");
  static const Template multi(
      "#setter <#ty as quorvec::__quorvec_internal_reexport::QuorFrom<#lt, #varule>>::quor_from(&other.#getter())");
  for (const UnsizedField& f : fields_) {
    TokenStream entry;
    TokenStream setter = f.field.setter();
    const VarULETy varule_ty{f.kind};
    const QArg varule{"varule", varule_ty};
    // A lone field is itself the last member and is borrowed by its accessor. Several have no
    // member of their own in the companion, so their data is read through the getters from
    // `maybe_multi_getters`.
    if (is_multi()) {
      multi.expand(entry,
                   {{"setter", setter}, {"ty", f.field.type()}, {"lt", lt}, varule, {"getter", f.field.getter()}});
    } else {
      single.expand(entry, {{"setter", setter}, {"ty", f.field.type()}, {"lt", lt}, varule, {"acc", f.field.accessor}});
    }
    list.push_back(std::move(entry));
  }
}

void UnsizedFields::encode_len(TokenStream& out) const {
  if (!is_multi()) return fields_[0].encode_func("encode_var_ule_len", TokenStream(), out);
  // The individual lengths go in as an array in field order, and the multi type works out the
  // total from them.
  static const Template t("#multi::compute_encoded_len_for([#lens])");
  t.expand(out, {{"multi", [&](TokenStream& code) { multi_ty(code); }},
                 {"lens", [&](TokenStream& code) { lengths(code); }}});
}

void UnsizedFields::encode_write(const TokenStream& out_slice, TokenStream& out) const {
  if (!is_multi()) return fields_[0].encode_func("encode_var_ule_write", out_slice, out);
  auto writes = [&](TokenStream& code) {
    static const Template t("multi.set_field_at::<#varule, #encty>(#i, #value);");
    for (size_t i = 0; i < fields_.size(); ++i) {
      const UnsizedField& f = fields_[i];
      t.expand(code, {{"varule", VarULETy{f.kind}},
                      {"encty", EncodeableTy{f.kind}},
                      {"i", usize_literal(i)},
                      {"value", SelfValue{f}}});
    }
  };
  // The lengths must be computed before anything is written, because they determine where the
  // fields lie in the output. The constructor leaves the buffer only partially initialised, so a
  // `set_field_at` call must follow for each index, with the same value that was measured;
  // skipping one would leave its bytes unset.
  static const Template t(
      "let lengths = [#lens];"
      "let mut multi = #multi::new_from_lengths_partially_initialized(lengths, #out);"
      "unsafe { #writes }");
  t.expand(out, {{"lens", [&](TokenStream& code) { lengths(code); }},
                 {"multi", [&](TokenStream& code) { multi_ty(code); }},
                 {"out", out_slice},
                 {"writes", writes}});
}

}  // namespace qv::make_varule
