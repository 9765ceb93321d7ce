// Classification of unsized fields and the code of the unsized field group.
#include <string>

#include "make_varule/make_varule.h"
#include "syntax/printer.h"
#include "syntax/quote.h"

namespace qv::make_varule {
namespace {

const char* const PATH_TYPE_IDENTITY_ERROR =
    "Can only automatically detect corresponding VarULE types for path types that are Cow, QuorVec, VarQuorVec, "
    "Box, String, or Vec";
const char* const PATH_TYPE_GENERICS_ERROR =
    "Can only automatically detect corresponding VarULE types for path types with at most one lifetime and at most "
    "one generic parameter. VarQuorVecFormat\n            types are not currently supported";

// A range without the none-delimited groups that wrap all of it, which is how
// a macro_rules `$t:ty` arrives.
TokenRange strip_none_groups(TokenRange r) {
  const TokenStream& ts = *r.ts;
  while (r.begin < r.end && ts.is_open(r.begin, Delimiter::None) && ts.next(r.begin) == r.end) {
    r.end = ts[r.begin].a;
    ++r.begin;
  }
  return r;
}

bool is_path_sep(const TokenStream& ts, uint32_t i, uint32_t end) {
  return i + 1 < end && ts.is_punct(i, ':') && ts[i].spacing == Spacing::Joint && ts.is_punct(i + 1, ':');
}

// The `>` that closes the angle bracket at `lt`, skipping groups, nested
// angle brackets and the `>` of `->`; `end` when there is none. The parser
// has accepted the type, so the brackets balance.
uint32_t closing_angle(const TokenStream& ts, uint32_t lt, uint32_t end) {
  uint32_t depth = 0;
  for (uint32_t i = lt; i < end; i = ts.next(i)) {
    if (ts.is_punct(i, '<')) {
      ++depth;
    } else if (ts.is_punct(i, '>') && !(i > lt && ts.is_punct(i - 1, '-') && ts[i - 1].spacing == Spacing::Joint)) {
      if (--depth == 0) return i;
    }
  }
  return end;
}

// What classification needs of a type: its outermost kind and, for a path,
// its segments.
struct PathSegment {
  uint32_t ident = kNone;
  enum class Args : uint8_t { None, Angle, Paren } args = Args::None;
  uint32_t args_begin = 0, args_end = 0;  // Angle: the tokens between `<` and `>`
};

struct TypeView {
  TypeKind kind = TypeKind::Other;
  bool leading_colon = false;
  bool qualified = false;  // `<T as Tr>::X` or `<T>::X`
  size_t segment_count = 0;
  PathSegment last;  // meaningful when segment_count == 1
  TokenRange inner;  // Reference: the referenced type; Slice: the element type
};

bool starts_path(const TokenStream& ts, uint32_t i, uint32_t end) {
  if (is_path_sep(ts, i, end)) return true;
  if (ts[i].kind != TokenKind::Ident) return false;
  if (ts[i].raw) return true;
  std::string_view s = ts.text(i);
  if (s == "self" || s == "super" || s == "crate" || s == "Self") return true;
  return !is_keyword(s) && s != "_";
}

// Reads the outermost structure of a type the parser has accepted.
TypeView view_type(TokenRange range) {
  TokenRange r = strip_none_groups(range);
  const TokenStream& ts = *r.ts;
  TypeView v;
  if (r.empty()) return v;
  uint32_t i = r.begin;
  if (ts.is_punct(i, '&')) {
    ++i;
    if (i + 1 < r.end && ts.is_punct(i, '\'') && ts[i + 1].kind == TokenKind::Ident) i += 2;
    if (i < r.end && ts.is_ident(i, "mut")) ++i;
    v.kind = TypeKind::Reference;
    v.inner = TokenRange{&ts, i, r.end};
    return v;
  }
  if (ts.is_open(i, Delimiter::Bracket)) {
    if (ts.next(i) != r.end) return v;
    uint32_t close = ts[i].a;
    for (uint32_t j = i + 1; j < close; j = ts.next(j))
      if (ts.is_punct(j, ';')) return v;  // an array
    v.kind = TypeKind::Slice;
    v.inner = TokenRange{&ts, i + 1, close};
    return v;
  }
  if (ts.is_punct(i, '<')) {
    uint32_t gt = closing_angle(ts, i, r.end);
    bool has_as = false;
    for (uint32_t j = i + 1; j < gt; j = ts.next(j))
      if (ts.is_ident(j, "as")) has_as = true;
    if (gt >= r.end || !is_path_sep(ts, gt + 1, r.end)) return v;
    v.qualified = true;
    // The trait of `<T as Tr>` contributes at least one segment.
    if (has_as) ++v.segment_count;
    i = gt + 3;
  } else if (!starts_path(ts, i, r.end)) {
    return v;
  } else if (is_path_sep(ts, i, r.end)) {
    v.leading_colon = true;
    i += 2;
  }
  for (;;) {
    if (i >= r.end || ts[i].kind != TokenKind::Ident) return TypeView{};
    PathSegment seg;
    seg.ident = i++;
    if (is_path_sep(ts, i, r.end) && i + 2 < r.end && ts.is_punct(i + 2, '<')) i += 2;
    if (i < r.end && ts.is_punct(i, '<')) {
      uint32_t gt = closing_angle(ts, i, r.end);
      if (gt >= r.end) return TypeView{};
      seg.args = PathSegment::Args::Angle;
      seg.args_begin = i + 1;
      seg.args_end = gt;
      i = gt + 1;
    } else if (i < r.end && ts.is_open(i, Delimiter::Paren)) {
      seg.args = PathSegment::Args::Paren;
      i = ts.next(i);
      // `Fn(A) -> R`: the return type takes the rest of the type.
      if (i + 1 < r.end && ts.is_punct(i, '-') && ts[i].spacing == Spacing::Joint && ts.is_punct(i + 1, '>')) i = r.end;
    }
    ++v.segment_count;
    v.last = seg;
    if (is_path_sep(ts, i, r.end) && i + 2 < r.end && ts[i + 2].kind == TokenKind::Ident) {
      i += 2;
      continue;
    }
    break;
  }
  // Anything after the path (the `!` of a type macro) makes it another type.
  if (i != r.end) return TypeView{};
  v.kind = TypeKind::Path;
  return v;
}

enum class ArgKind : uint8_t { Lifetime, Type, Other };

// The kind of the generic argument [b, e): a lifetime, a type, or anything
// else (a constant, an associated-type binding or constraint).
ArgKind arg_kind(const TokenStream& ts, uint32_t b, uint32_t e) {
  if (e - b == 2 && ts.is_punct(b, '\'') && ts[b + 1].kind == TokenKind::Ident) return ArgKind::Lifetime;
  const Token& first = ts[b];
  if (first.kind == TokenKind::Literal || ts.is_punct(b, '-') || ts.is_open(b, Delimiter::Brace) ||
      ts.is_ident(b, "true") || ts.is_ident(b, "false"))
    return ArgKind::Other;
  // A binding `Item = T` or a constraint `Item: Bound` has an `=` or a lone
  // `:` outside any angle brackets; a type has neither there.
  uint32_t depth = 0;
  for (uint32_t i = b; i < e; i = ts.next(i)) {
    if (ts.is_punct(i, '<')) {
      ++depth;
    } else if (ts.is_punct(i, '>') && !(i > b && ts.is_punct(i - 1, '-') && ts[i - 1].spacing == Spacing::Joint)) {
      if (depth > 0) --depth;
    } else if (depth == 0 && ts.is_punct(i, '=')) {
      return ArgKind::Other;
    } else if (depth == 0 && ts.is_punct(i, ':')) {
      bool first_of_sep = is_path_sep(ts, i, e);
      bool second_of_sep = i > b && ts.is_punct(i - 1, ':') && ts[i - 1].spacing == Spacing::Joint;
      if (!first_of_sep && !second_of_sep) return ArgKind::Other;
    }
  }
  return ArgKind::Type;
}

// Calls `each(begin, end)` for every comma-separated argument of [b, e).
template <class F>
void for_each_arg(const TokenStream& ts, uint32_t b, uint32_t e, F each) {
  uint32_t depth = 0, start = b;
  for (uint32_t i = b; i < e; i = ts.next(i)) {
    if (ts.is_punct(i, '<')) {
      ++depth;
    } else if (ts.is_punct(i, '>') && !(i > b && ts.is_punct(i - 1, '-') && ts[i - 1].spacing == Spacing::Joint)) {
      if (depth > 0) --depth;
    } else if (depth == 0 && ts.is_punct(i, ',')) {
      if (!each(start, i)) return;
      start = i + 1;
    }
  }
  if (start < e) each(start, e);
}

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
  return "?";
}

std::string range_text(TokenRange r) { return r.ts ? print(*r.ts, r.begin, r.end) : std::string(); }

// A template writer of a literal at the call site, written in place without
// a stream of its own.
struct Literal {
  std::string text;
  void operator()(TokenStream& out) const { out.push_literal(text, kCallSite); }
};

Literal usize_literal(size_t n) { return Literal{std::to_string(n) + "usize"}; }

}  // namespace

// --- OwnULETy ----------------------------------------------------------------

bool OwnULETy::make(TokenRange ty, std::string_view context, OwnULETy& out, std::string& message) {
  TypeView v = view_type(ty);
  if (v.kind == TypeKind::Path) {
    if (!v.leading_colon && !v.qualified && v.segment_count == 1 && v.last.args == PathSegment::Args::None &&
        ty.ts->is_ident(v.last.ident, "str")) {
      out = OwnULETy{Kind::Str, TokenRange{}};
      return true;
    }
    message =
        "Cannot automatically detect corresponding VarULE type for non-str path type inside a " + std::string(context);
    return false;
  }
  if (v.kind == TypeKind::Slice) {
    out = OwnULETy{Kind::Slice, v.inner};
    return true;
  }
  message =
      "Cannot automatically detect corresponding VarULE type for non-slice/path type inside a " + std::string(context);
  return false;
}

void OwnULETy::varule_ty(TokenStream& out) const {
  if (kind == Kind::Str) {
    out.push_ident("str", kCallSite);
    return;
  }
  uint32_t g = out.open(Delimiter::Bracket, kCallSite);
  out.append(*elem.ts, elem.begin, elem.end);
  out.close(g, kCallSite);
}

std::string OwnULETy::debug_text() const { return kind == Kind::Str ? "Str" : "Slice(" + range_text(elem) + ")"; }

// --- UnsizedFieldKind --------------------------------------------------------

bool UnsizedFieldKind::make(TokenRange ty, std::optional<uint32_t> varule, UnsizedFieldKind& out,
                            std::string& message) {
  const TokenStream& ts = *ty.ts;
  TypeView v = view_type(ty);
  out = UnsizedFieldKind{};
  if (v.kind == TypeKind::Reference) {
    out.tag = Tag::Ref;
    return OwnULETy::make(v.inner, "reference", out.own, message);
  }
  if (v.kind != TypeKind::Path) {
    message = "Can only automatically detect corresponding VarULE types for path and reference types";
    return false;
  }
  if (varule) {
    out.tag = Tag::Custom;
    out.path = ty;
    out.custom.append(ts, *varule, *varule + 1);
    return true;
  }
  if (v.segment_count != 1) {
    message = "Can only automatically detect corresponding VarULE types for path types with a single path segment";
    return false;
  }
  const PathSegment& seg = v.last;
  if (seg.args == PathSegment::Args::None) {
    if (ts.is_ident(seg.ident, "String")) {
      out.tag = Tag::Growable;
      out.own = OwnULETy{OwnULETy::Kind::Str, TokenRange{}};
      return true;
    }
    message = PATH_TYPE_IDENTITY_ERROR;
    return false;
  }
  if (seg.args == PathSegment::Args::Paren) {
    message =
        "Can only automatically detect corresponding VarULE types for path types with none or angle bracketed "
        "generics";
    return false;
  }

  bool lifetime = false, generics_ok = true;
  std::optional<TokenRange> type_arg;
  for_each_arg(ts, seg.args_begin, seg.args_end, [&](uint32_t b, uint32_t e) {
    ArgKind k = arg_kind(ts, b, e);
    if (k == ArgKind::Lifetime && !lifetime) {
      lifetime = true;
    } else if (k == ArgKind::Type && !type_arg) {
      type_arg = TokenRange{&ts, b, e};
    } else {
      generics_ok = false;
    }
    return generics_ok;
  });
  if (!generics_ok || !type_arg) {
    message = PATH_TYPE_GENERICS_ERROR;
    return false;
  }
  TokenRange t = *type_arg;
  if (lifetime) {
    if (ts.is_ident(seg.ident, "QuorVec")) {
      out.tag = Tag::QuorVec;
      out.elem = t;
      return true;
    }
    if (ts.is_ident(seg.ident, "VarQuorVec")) {
      out.tag = Tag::VarQuorVec;
      out.elem = t;
      return true;
    }
    if (ts.is_ident(seg.ident, "Cow")) {
      out.tag = Tag::Cow;
      return OwnULETy::make(t, "Cow", out.own, message);
    }
    if (ts.is_ident(seg.ident, "VarQuorCow")) {
      out.tag = Tag::VarQuorCow;
      return OwnULETy::make(t, "VarQuorCow", out.own, message);
    }
  } else {
    if (ts.is_ident(seg.ident, "Vec")) {
      out.tag = Tag::Growable;
      out.own = OwnULETy{OwnULETy::Kind::Slice, t};
      return true;
    }
    if (ts.is_ident(seg.ident, "Box")) {
      out.tag = Tag::Boxed;
      return OwnULETy::make(t, "Box", out.own, message);
    }
  }
  message = PATH_TYPE_IDENTITY_ERROR;
  return false;
}

void UnsizedFieldKind::varule_ty(TokenStream& out) const {
  switch (tag) {
    case Tag::QuorVec: {
      static const Template t("quorvec::QuorSlice<#elem>");
      return t.expand(out, {{"elem", elem}});
    }
    case Tag::VarQuorVec: {
      static const Template t("quorvec::VarQuorSlice<#elem>");
      return t.expand(out, {{"elem", elem}});
    }
    case Tag::Custom:
      return out.append(custom);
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

bool UnsizedField::make(const TokenStream& ts, const Field& field, size_t index, std::optional<uint32_t> varule,
                        UnsizedField& out, std::string& message) {
  UnsizedFieldKind kind;
  if (!UnsizedFieldKind::make(TokenRange{&ts, field.ty.begin, field.ty.end}, varule, kind, message)) return false;
  out = UnsizedField{std::move(kind), FieldInfo::new_for_field(ts, field, index)};
  return true;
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
  if (fields_.empty()) throw InternalError{"Must have at least one unsized field"};
  if (format) {
    format_ = std::move(*format);
  } else {
    static const Template dflt("quorvec::vecs::Index16");
    dflt.expand(format_, {});
  }
}

void UnsizedFields::multi_ty(TokenStream& out) const {
  static const Template t("quorvec::ule::MultiFieldsULE::<#n, #format>");
  t.expand(out, {{"n", usize_literal(fields_.size())}, {"format", format_}});
}

void UnsizedFields::lengths(TokenStream& out) const {
  static const TokenStream none;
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
  if (fields_[0].field.field->name != kNone) {
    out.push_ident("unsized_fields", kCallSite);
    out.push_punct(':', Spacing::Alone, kCallSite);
  }
  return out;
}

TokenStream UnsizedFields::varule_vis() const {
  TokenStream out;
  if (!is_multi()) {
    const FieldInfo& f = fields_[0].field;
    out.append(*f.ts, f.field->vis.begin, f.field->vis.end);
  }
  return out;
}

TokenStream UnsizedFields::varule_accessor() const {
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
  static const Template t("let multi = #multi::parse_bytes(last_field_bytes)?; unsafe { #checks }");
  t.expand(out, {{"multi", [&](TokenStream& code) { multi_ty(code); }}, {"checks", checks}});
}

void UnsizedFields::maybe_multi_getters(TokenStream& out) const {
  if (!is_multi()) return;
  static const Template t(
      "#[doc = #doc]"
      "pub fn #getter<'a>(&'a self) -> &'a #ty {"
      "  unsafe { self.#acc.get_field::<#ty>(#i) }"
      "}");
  TokenStream acc = varule_accessor();
  for (size_t i = 0; i < fields_.size(); ++i) {
    const FieldInfo& f = fields_[i].field;
    const Literal doc{escape_string_literal("Access the VarULE type behind " + f.getter_doc_name())};
    t.expand(out, {{"doc", doc},
                   {"getter", f.getter()},
                   {"ty", VarULETy{fields_[i].kind}},
                   {"acc", acc},
                   {"i", usize_literal(i)}});
  }
}

bool UnsizedFields::has_qf() const {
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
