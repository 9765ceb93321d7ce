/*
 * Takes the `#[quorvec::...]` attributes off an attribute list and turns them into settings for a
 * type or a field. extract_quorvec_attributes() splits them from the rest, then the per-name
 * extractors remove what they recognise from that smaller list. Whatever is left at the end is
 * therefore unknown or unusable and is reported. Failures come back as `false` with `err` set, and
 * by then the caller's list has already lost its quorvec attributes.
 */
#include "utils/attrs.h"

#include <string>

#include "syntax/printer.h"
#include "utils/layout.h"

namespace qv {
namespace {

// The second path segment of a quorvec attribute is its name. Here, as for
// every word of the attribute language, `r#x` means the same as `x`.
bool has_name(const TokenStream& ts, const Attribute& attr, std::string_view name) {
  // The first segment is not looked at, so callers here narrow the list with
  // extract_quorvec_attributes() beforehand. The count is tested first because `seg[1]` is
  // meaningful only for a path of two or more segments.
  return attr.seg_count >= 2 && ts[attr.seg[1]].kind == TokenKind::Ident && ts.text(attr.seg[1]) == name;
}


std::string macro_name(bool is_var) { return is_var ? "make_varule" : "make_ule"; }

std::string malformed_list_message(std::string_view name) {
  return "#[quorvec::" + std::string(name) + "(..)] takes in a comma separated list of identifiers";
}

}  // namespace

bool is_quorvec_attribute(const TokenStream& ts, const Attribute& attr) {
  // The path must have exactly two segments: `quorvec::derive` matches, while `quorvec::a::b`
  // stays in the caller's list.
  return attr.seg_count == 2 && ts[attr.seg[0]].kind == TokenKind::Ident && ts.text(attr.seg[0]) == "quorvec";
}

// Both halves keep their source order, so a caller that reports `front()` of the leftovers points
// at the earliest one.
std::vector<Attribute> extract_quorvec_attributes(const TokenStream& ts, std::vector<Attribute>& list) {
  std::vector<Attribute> taken;
  std::vector<Attribute> kept;
  kept.reserve(list.size());
  for (Attribute& a : list) {
    if (is_quorvec_attribute(ts, a)) {
      taken.push_back(a);
    } else {
      kept.push_back(a);
    }
  }
  list = std::move(kept);
  return taken;
}

// Repeated attributes add up: `derive(Debug)` and `derive(Hash)` append both words to `idents`, as
// token indices into `ts`. Matching attributes leave the list even when malformed, and the loop
// runs to the end, so with several malformed ones the last is reported.
bool extract_parenthetical_quorvec_attrs(const TokenStream& ts, std::vector<Attribute>& list, std::string_view name,
                                         std::vector<uint32_t>& idents, Error& err) {
  std::optional<Error> failure;
  std::vector<Attribute> kept;
  kept.reserve(list.size());
  for (const Attribute& a : list) {
    if (!has_name(ts, a, name)) {
      kept.push_back(a);
      continue;
    }
    IdentListAttribute parsed;
    Error ignored;
    // The parser's own error is dropped in favour of a message that names the attribute.
    if (IdentListAttribute::parse(ts, a, parsed, ignored)) {
      idents.insert(idents.end(), parsed.idents.begin(), parsed.idents.end());
    } else {
      failure = Error::at(span_of(ts, a), malformed_list_message(name));
    }
  }
  list = std::move(kept);
  if (failure) {
    err = std::move(*failure);
    return false;
  }
  return true;
}

bool extract_single_tt_attr(const TokenStream& ts, std::vector<Attribute>& list, std::string_view name,
                            std::optional<TokenStream>& out, Error& err) {
  std::optional<Error> failure;
  std::vector<Attribute> kept;
  kept.reserve(list.size());
  out.reset();
  for (const Attribute& a : list) {
    if (!has_name(ts, a, name)) {
      kept.push_back(a);
      continue;
    }
    // An empty `format()` still sets `out`, to an empty stream, so a second format attribute
    // counts as a duplicate even then.
    if (out) {
      failure = Error::at(span_of(ts, a), "Can only specify a single VarQuorVecFormat via #[quorvec::format(..)]");
    } else if (a.args == Attribute::Args::Delimited) {
      TokenStream value;
      // The Open token's `a` is the index of its Close, so the delimiters are left out: with Open
      // at 5 and Close at 9, tokens 6 to 8 are copied.
      value.append(ts, a.args_at + 1, ts[a.args_at].a);
      out = std::move(value);
    } else {
      failure = Error::at(span_of(ts, a), malformed_list_message(name));
    }
  }
  list = std::move(kept);
  if (failure) {
    // A value may have been stored before the failure; clearing it keeps a rejected format from
    // reaching the caller.
    out.reset();
    err = std::move(*failure);
    return false;
  }
  return true;
}

bool extract_attributes_common(const TokenStream& ts, std::vector<Attribute>& list, SpanId span, bool is_var,
                               QuorVecAttrs& out, Error& err) {
  const std::string macro = macro_name(is_var);
  std::vector<Attribute> q = extract_quorvec_attributes(ts, list);

  // The argument lists are all parsed before any word is checked, so a
  // malformed list is reported ahead of an unknown word.
  std::vector<uint32_t> derives, skips;
  std::optional<TokenStream> format;
  if (!extract_parenthetical_quorvec_attrs(ts, q, "derive", derives, err)) return false;
  if (!extract_parenthetical_quorvec_attrs(ts, q, "skip_derive", skips, err)) return false;
  if (!extract_single_tt_attr(ts, q, "format", format, err)) return false;
  if (!q.empty()) {
    err = Error::at(span_of(ts, q.front()), "Found unknown or duplicate attribute for #[" + macro + "]");
    return false;
  }

  // Filled locally and moved to `out` at the very end, so a failure leaves `out` untouched. Naming
  // a word twice just sets its flag again.
  QuorVecAttrs attrs;
  for (uint32_t i : derives) {
    std::string_view w = ts.text(i);
    if (w == "Serialize") {
      attrs.derive_serialize = true;
    } else if (w == "Deserialize") {
      attrs.derive_deserialize = true;
    } else if (w == "Debug") {
      attrs.derive_debug = true;
    } else if (w == "Hash") {
      attrs.derive_hash = true;
    } else {
      err = Error::at(ts[i].span, "Found unknown derive attribute for #[" + macro + "]: #[quorvec::derive(" +
                                      ident_text(ts, i) + ")]");
      return false;
    }
  }
  for (uint32_t i : skips) {
    std::string_view w = ts.text(i);
    if (w == "QuorMapKV") {
      attrs.skip_map_kv = true;
    } else if (w == "Ord") {
      attrs.skip_ord = true;
    } else if (w == "ToOwned" && is_var) {
      // Without `is_var`, `ToOwned` and `From` fall through to the unknown-word error.
      attrs.skip_to_owned = true;
    } else if (w == "From" && is_var) {
      attrs.skip_from = true;
    } else {
      err = Error::at(ts[i].span, "Found unknown derive attribute for #[" + macro + "]: #[quorvec::skip_derive(" +
                                      ident_text(ts, i) + ")]");
      return false;
    }
  }
  if (format && !is_var) {
    // An empty format has no token to point at, and reading index 0 would be out of range, so the
    // call site stands in.
    SpanId at = format->empty() ? kCallSite : (*format)[0].span;
    err = Error::at(at,
                    "Found unknown derive attribute for #[" + macro + "]: #[quorvec::format(" + print(*format) + ")]");
    return false;
  }
  // The format is written into the companion's type; tokens that are not
  // one type are reported here, at the offending token, instead of breaking
  // the companion. An empty list leaves the container's default format.
  if (format && !format->empty() && !parse_type_stream(*format, err)) return false;
  attrs.format = std::move(format);
  // Both words pass the loop above for either macro and are refused here for make_ule, so an
  // unknown word elsewhere in the lists is reported first.
  if ((attrs.derive_serialize || attrs.derive_deserialize) && !is_var) {
    err = Error::at(span, "#[make_ule] does not support #[quorvec::derive(Serialize, Deserialize)]");
    return false;
  }
  out = std::move(attrs);
  return true;
}

bool extract_field_attributes(const TokenStream& ts, std::vector<Attribute>& list, std::optional<uint32_t>& out,
                              Error& err) {
  out.reset();
  std::vector<Attribute> q = extract_quorvec_attributes(ts, list);
  std::vector<uint32_t> names;
  if (!extract_parenthetical_quorvec_attrs(ts, q, "varule", names, err)) return false;
  // Names are counted across all varule attributes, so `varule(A, B)` and two separate attributes
  // fail alike, at the second name.
  if (names.size() > 1) {
    err = Error::at(ts[names[1]].span, "Found multiple #[quorvec::varule()] on one field");
    return false;
  }
  if (!q.empty()) {
    err = Error::at(span_of(ts, q.front()),
                    "Found unusable #[quorvec::] attrs on field, only #[quorvec::varule()] supported");
    return false;
  }
  // With no name given, `out` stays empty and the call still succeeds; otherwise it holds the
  // name's token index in `ts`.
  if (!names.empty()) out = names.front();
  return true;
}

}  // namespace qv
