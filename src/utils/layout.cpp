/*
 * Describes the fields of a struct to the code generators and writes the constants that locate
 * each field in its byte form. FieldInfo borrows the parsed item and supplies names and types;
 * generate_per_field_offsets walks a list of them, emitting a size and an end offset per field and
 * calling the handler with the field's start and size. A field under a `cfg` condition stays in
 * the chain with size 0 where it is absent. final_offset spells the last constant's name on its
 * own, so its naming must match that of the chain.
 */
#include "utils/layout.h"

#include <charconv>
#include <string>

#include "syntax/quote.h"
#include "utils/cfg.h"

namespace qv {

bool IdentListAttribute::parse(const TokenStream& ts, const Attribute& attr, IdentListAttribute& out, Error& err) {
  // Cleared first, so a failed parse does not leave identifiers from an earlier use.
  out.idents.clear();
  if (attr.args != Attribute::Args::Delimited) {
    err = Error::at(ts[attr.pound].span, "expected attribute arguments in parentheses");
    return false;
  }
  uint32_t g = attr.args_at;
  return parse_ident_list(ts, g + 1, ts[g].a, out.idents, err);
}

// Words add up over several `repr` attributes: `#[repr(C)] #[repr(packed)]` sets both flags.
ReprInfo ReprInfo::compute(const TokenStream& ts, const std::vector<Attribute>& attrs) {
  ReprInfo r;
  for (const Attribute& a : attrs) {
    if (a.leading_colon || a.seg_count != 1 || !ts.is_ident(a.seg[0], "repr")) continue;
    IdentListAttribute list;
    Error ignored;
    // One argument that is not a plain identifier discards its whole list: `#[repr(C, packed(2))]`
    // sets neither `c` nor `packed`. The error is dropped because this function only collects
    // flags.
    if (!IdentListAttribute::parse(ts, a, list, ignored)) continue;
    for (uint32_t i : list.idents) {
      std::string_view w = ts.text(i);
      if (w == "C" || w == "c") r.c = true;
      if (w == "transparent") r.transparent = true;
      if (w == "packed") r.packed = true;
      if (w == "u8") r.u8 = true;
    }
  }
  return r;
}

FieldInfo FieldInfo::new_for_field(const TokenStream& ts, const Field& field, size_t index) {
  // Stores the addresses of the stream and the field, so both must outlive the FieldInfo and the
  // fields must not move.
  FieldInfo fi{TokenStream(), &ts, &field, index};
  if (field.name != kNone) {
    fi.accessor.append(ts, field.name, field.name + 1);
  } else {
    fi.accessor.push_literal(std::to_string(index), kCallSite);
  }
  return fi;
}

std::vector<FieldInfo> FieldInfo::make_list(const TokenStream& ts, const Field* fields, size_t count) {
  std::vector<FieldInfo> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(new_for_field(ts, fields[i], i));
  return out;
}

// A tuple field's accessor is a number, which cannot name a method, so field 2 gets `field_2`.
TokenStream FieldInfo::getter() const {
  if (field->name != kNone) return accessor;
  return suffixed_ident("field", index, span_of(*ts, *field));
}

// A tuple field is initialised by position and therefore needs no prefix.
TokenStream FieldInfo::setter() const {
  TokenStream out;
  if (field->name != kNone) {
    out.append(*ts, field->name, field->name + 1);
    out.push_punct(':', Spacing::Alone, kCallSite);
  }
  return out;
}

std::string FieldInfo::getter_doc_name() const {
  if (field->name != kNone) return "the unsized `" + std::string(ts->text(field->name)) + "` field";
  return "tuple struct field #" + std::to_string(index);
}

TokenStream suffixed_ident(std::string_view stem, size_t n, SpanId span) {
  std::string s(stem);
  s += '_';
  s += std::to_string(n);
  TokenStream out;
  out.push_ident(s, span);
  return out;
}

namespace {

// The constants of a field that exists only under its condition: its size
// is 0 where it is configured out, so that the offsets of the fields after
// it follow the configuration. Its type is named only where it exists.
void configured_step(const CfgCondition& cond, const TokenStream& size, const TokenStream& ty, const TokenStream& off,
                     const TokenStream& prev, TokenStream& code) {
  static const Template offset("const #off: usize = #prev + #size;");
  // Ends whatever statement came before, as the leading `;` of the unconditional step does.
  code.push_punct(';', Spacing::Alone, kCallSite);
  push_configured_size(cond, size, range(ty, 0, ty.size()), code);
  // Written without a condition, so later fields can refer to this offset in either configuration.
  // With `prev` at 4 and the field configured out, the size is 0 and the offset stays 4.
  offset.expand(code, {{"off", off}, {"prev", prev}, {"size", size}});
}

}  // namespace

std::pair<TokenStream, TokenStream> generate_per_field_offsets(const std::vector<FieldInfo>& fields,
                                                               bool fields_are_asule, PerFieldHandler handler) {
  TokenStream code;
  generate_per_field_offsets(fields, fields_are_asule, handler, code);
  TokenStream end;
  final_offset(fields, end);
  return {std::move(code), std::move(end)};
}

// OFFSET_i is the end of field i, not its start. For sizes 1, 4 and 2 the offsets are 1, 5 and 7,
// and the handler for field 1 receives OFFSET_0 and SIZE_1, the bytes from 1 up to 5. No padding
// is added between fields.
void generate_per_field_offsets(const std::vector<FieldInfo>& fields, bool fields_are_asule, PerFieldHandler handler,
                                TokenStream& code) {
  static const Template head("const QUOR: usize = 0;");
  static const Template step(
      "; const #size: usize = ::core::mem::size_of::<#ty>(); const #off: usize = #prev + #size;");
  static const Template asule("<#ty as quorvec::ule::AsULE>::ULE");
  head.expand(code, {});
  TokenStream prev = ident_stream("QUOR");
  TokenStream ty;
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldInfo& f = fields[i];
    SpanId span = span_of(*f.ts, *f.field);
    TokenStream off = suffixed_ident("OFFSET", i, span);
    TokenStream size = suffixed_ident("SIZE", i, span);
    ty = TokenStream();
    // Chooses whose size is measured: the associated ULE type of the field's type, or the declared
    // type itself.
    if (fields_are_asule) {
      asule.expand(ty, {{"ty", f.type()}});
    } else {
      ty.append(*f.ts, f.field->ty.begin, f.field->ty.end);
    }
    CfgCondition cond = cfg_condition(*f.ts, f.field->attrs);
    if (cond.configured) {
      configured_step(cond, size, ty, off, prev, code);
      // The handler may append several statements, while an attribute governs just one. Its output
      // is collected apart and wrapped in a block, so the single `#[cfg]` covers it all.
      TokenStream body;
      handler(f, prev, size, body);
      push_cfg_attr(cond, false, code);
      uint32_t g = code.open(Delimiter::Brace, kCallSite);
      code.append(body);
      code.close(g, kCallSite);
    } else {
      step.expand(code, {{"size", size}, {"ty", ty}, {"off", off}, {"prev", prev}});
      handler(f, prev, size, code);
    }
    // Closes an expression that the handler may have left without its semicolon.
    code.push_punct(';', Spacing::Alone, kCallSite);
    // Comes last because the handler and the templates above still need the old value; the next
    // field starts where this one ends.
    prev = std::move(off);
  }
}

void final_offset(const std::vector<FieldInfo>& fields, TokenStream& out) {
  if (fields.empty()) return out.push_ident("QUOR", kCallSite);
  const FieldInfo& last = fields.back();
  char name[32] = "OFFSET_";
  // `OFFSET_` fills the first 7 characters and the digits follow; the 25 left are enough for a
  // 64-bit index. Three fields give `OFFSET_2`.
  const std::to_chars_result end = std::to_chars(name + 7, name + sizeof name, fields.size() - 1);
  out.push_ident(std::string_view(name, static_cast<size_t>(end.ptr - name)), span_of(*last.ts, *last.field));
}

TokenStream wrap_field_inits(const std::vector<TokenStream>& entries, const Fields& fields) {
  if (fields.style == Fields::Style::Unit || fields.fields.empty())
    throw InternalError{
        "internal error: entered unreachable code: #[make_(var)ule] should have already checked that there are "
        "fields"};
  TokenStream out;
  uint32_t g = out.open(fields.style == Fields::Style::Named ? Delimiter::Brace : Delimiter::Paren, kCallSite);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out.push_punct(',', Spacing::Alone, kCallSite);
    out.append(entries[i]);
  }
  out.close(g, kCallSite);
  return out;
}

// Either result satisfies ReprInfo::cpacked_or_transparent, which derive_impl demands; `C` without
// `packed` would not.
TokenStream repr_for(const Fields& fields) {
  TokenStream out;
  if (fields.fields.size() == 1) {
    out.push_ident("transparent", kCallSite);
  } else {
    out.push_ident("C", kCallSite);
    out.push_punct(',', Spacing::Alone, kCallSite);
    out.push_ident("packed", kCallSite);
  }
  return out;
}

// A tuple struct declaration such as `struct A(u8);` ends in a semicolon, whereas a named one ends
// with its brace.
TokenStream semi_for(const Fields& fields) {
  TokenStream out;
  if (fields.style == Fields::Style::Unnamed) out.push_punct(';', Spacing::Alone, kCallSite);
  return out;
}

}  // namespace qv
