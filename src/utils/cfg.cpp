/*
 * Turns the `#[cfg]` and `#[cfg_attr]` attributes of a node into one predicate and writes that
 * predicate back in front of generated code. cfg_condition copies the argument of a `cfg` as it
 * stands and hands a `cfg_attr` to cfg_attr_condition, which recurses through cfg_meta_condition
 * for nested ones. These helpers work on half-open ranges of token indices into the caller's
 * stream. The push functions then write the resulting condition, plain or negated. A separate walk
 * looks for quorvec attributes inside a `cfg_attr`; check_field_conditions runs it on a field
 * before reading that field's condition.
 */
#include "utils/cfg.h"

#include <string>
#include <utility>

#include "syntax/quote.h"

namespace qv {
namespace {

// One attribute inside a `cfg_attr`, after its predicate: its path and, for
// `cfg` and `cfg_attr`, the tokens inside its parentheses.
struct CfgMeta {
  enum class Kind : uint8_t { Cfg, CfgAttr, Quorvec, Other } kind = Kind::Other;
  uint32_t inner_begin = 0, inner_end = 0;  // Cfg, CfgAttr
};

// The comma-separated parts of [b, e) at its own level; an empty part after
// a trailing comma is dropped.
std::vector<std::pair<uint32_t, uint32_t>> cfg_parts(const TokenStream& ts, uint32_t b, uint32_t e) {
  std::vector<std::pair<uint32_t, uint32_t>> parts;
  uint32_t start = b;
  for (uint32_t i = b; i < e; i = ts.next(i)) {
    // Stepping with `ts.next` passes over a whole group, so commas in nested parentheses do not
    // split: `p, cfg(all(a, b)),` gives the two parts `p` and `cfg(all(a, b))`.
    if (ts.is_punct(i, ',')) {
      parts.emplace_back(start, i);
      start = i + 1;
    }
  }
  if (start < e) parts.emplace_back(start, e);
  return parts;
}

// Reads the attribute written as the tokens [b, e) inside a `cfg_attr`.
CfgMeta cfg_meta(const TokenStream& ts, uint32_t b, uint32_t e) {
  // Kind stays Other on each early return below, so a shape that is not recognised counts as an
  // attribute without influence on the node.
  CfgMeta m;
  uint32_t i = b;
  bool leading_colon = ts.is_punct2(i, e, ':', ':');
  if (leading_colon) i += 2;
  std::vector<uint32_t> segs;
  while (i < e && ts[i].kind == TokenKind::Ident) {
    segs.push_back(i++);
    if (!ts.is_punct2(i, e, ':', ':')) break;
    i += 2;
  }
  if (segs.empty()) return m;
  // Decided before the arguments are looked at, and with or without a leading `::`, so
  // `quorvec::x`, `quorvec::x(N)` and `::quorvec::x` are all found.
  if (segs.size() == 2 && ts.text(segs[0]) == "quorvec") {
    m.kind = CfgMeta::Kind::Quorvec;
    return m;
  }
  // The group must end exactly at `e`; tokens after the closing parenthesis make the attribute
  // Other. This also guarantees that `ts[i].a` below is the index of a closing token.
  if (leading_colon || segs.size() != 1 || i >= e || ts[i].kind != TokenKind::Open || ts.next(i) != e) return m;
  if (ts.is_ident(segs[0], "cfg")) {
    m.kind = CfgMeta::Kind::Cfg;
  } else if (ts.is_ident(segs[0], "cfg_attr")) {
    m.kind = CfgMeta::Kind::CfgAttr;
  } else {
    return m;
  }
  m.inner_begin = i + 1;
  m.inner_end = ts[i].a;
  return m;
}

// Appends `word(` ... and returns the group to close.
uint32_t cfg_open_call(std::string_view word, TokenStream& out) {
  out.push_ident(word, kCallSite);
  return out.open(Delimiter::Paren, kCallSite);
}

// Appends the conjunction of `preds`: the one predicate itself, or `all(...)`.
void cfg_conjunction(const std::vector<TokenStream>& preds, TokenStream& out) {
  // A lone predicate stays as the user wrote it. Both callers pass at least one, so an empty
  // `all()` is not produced.
  if (preds.size() == 1) return out.append(preds.front());
  uint32_t g = cfg_open_call("all", out);
  for (size_t i = 0; i < preds.size(); ++i) {
    if (i) out.push_punct(',', Spacing::Alone, kCallSite);
    out.append(preds[i]);
  }
  out.close(g, kCallSite);
}

// Declared ahead because it and cfg_meta_condition call each other.
bool cfg_attr_condition(const TokenStream& ts, uint32_t b, uint32_t e, TokenStream& out);

// The condition under which the attribute [b, e) inside a `cfg_attr` keeps
// its node, when it can remove it at all.
bool cfg_meta_condition(const TokenStream& ts, uint32_t b, uint32_t e, TokenStream& out) {
  // False means that the attribute cannot remove the node; `out` is then left untouched, which
  // lets the caller drop it.
  CfgMeta m = cfg_meta(ts, b, e);
  if (m.kind == CfgMeta::Kind::Cfg) {
    out.append(ts, m.inner_begin, m.inner_end);
    return true;
  }
  if (m.kind == CfgMeta::Kind::CfgAttr) return cfg_attr_condition(ts, m.inner_begin, m.inner_end, out);
  return false;
}

// `cfg_attr(p, a, b, ...)`, given the tokens inside its parentheses: when any
// of its attributes can remove the node, the node exists where `p` fails or
// all of those conditions hold, `any(not(p), ...)`.
bool cfg_attr_condition(const TokenStream& ts, uint32_t b, uint32_t e, TokenStream& out) {
  auto parts = cfg_parts(ts, b, e);
  // With a predicate alone there is no attribute to apply, hence nothing that could remove the
  // node.
  if (parts.size() < 2) return false;
  std::vector<TokenStream> conds;
  // Part 0 is the predicate, so the attributes start at 1. For `cfg_attr(p, cfg(a), doc, cfg(b))`
  // the conditions are `a` and `b`, and the result is `any(not(p), all(a, b))`.
  for (size_t k = 1; k < parts.size(); ++k) {
    TokenStream c;
    if (cfg_meta_condition(ts, parts[k].first, parts[k].second, c)) conds.push_back(std::move(c));
  }
  // Checked before the first token is written, so a false result leaves `out` as it was.
  if (conds.empty()) return false;
  uint32_t any = cfg_open_call("any", out);
  uint32_t neg = cfg_open_call("not", out);
  out.append(ts, parts[0].first, parts[0].second);
  out.close(neg, kCallSite);
  out.push_punct(',', Spacing::Alone, kCallSite);
  cfg_conjunction(conds, out);
  out.close(any, kCallSite);
  return true;
}

// Skips part 0, the predicate, and follows nested `cfg_attr` lists until a quorvec path turns up.
bool cfg_attr_holds_quorvec(const TokenStream& ts, uint32_t b, uint32_t e) {
  auto parts = cfg_parts(ts, b, e);
  for (size_t k = 1; k < parts.size(); ++k) {
    CfgMeta m = cfg_meta(ts, parts[k].first, parts[k].second);
    if (m.kind == CfgMeta::Kind::Quorvec) return true;
    if (m.kind == CfgMeta::Kind::CfgAttr && cfg_attr_holds_quorvec(ts, m.inner_begin, m.inner_end)) return true;
  }
  return false;
}

// Requiring a delimited argument list is what allows callers to read `args_at` as the opening
// token and its `a` as the closing one.
bool is_plain_attr(const TokenStream& ts, const Attribute& a, std::string_view name) {
  return !a.leading_colon && a.seg_count == 1 && ts.is_ident(a.seg[0], name) && a.args == Attribute::Args::Delimited;
}

}  // namespace

// Several attributes must all hold for the node to exist: `#[cfg(a)] #[cfg_attr(p, cfg(b))]` gives
// `all(a, any(not(p), b))`.
CfgCondition cfg_condition(const TokenStream& ts, const std::vector<Attribute>& attrs) {
  CfgCondition out;
  std::vector<TokenStream> conds;
  for (const Attribute& a : attrs) {
    TokenStream c;
    bool contributes = false;
    if (is_plain_attr(ts, a, "cfg")) {
      c.append(ts, a.args_at + 1, ts[a.args_at].a);
      contributes = true;
    } else if (is_plain_attr(ts, a, "cfg_attr")) {
      contributes = cfg_attr_condition(ts, a.args_at + 1, ts[a.args_at].a, c);
    }
    if (!contributes) continue;
    // Must run before `configured` is set, since that flag tells whether an earlier attribute has
    // already contributed.
    if (!out.configured) out.first = a.pound;
    out.configured = true;
    conds.push_back(std::move(c));
  }
  if (out.configured) cfg_conjunction(conds, out.predicate);
  return out;
}

// The result points into `attrs` and is valid only while that vector is left unchanged.
const Attribute* cfg_attr_with_quorvec(const TokenStream& ts, const std::vector<Attribute>& attrs) {
  for (const Attribute& a : attrs)
    if (is_plain_attr(ts, a, "cfg_attr") && cfg_attr_holds_quorvec(ts, a.args_at + 1, ts[a.args_at].a)) return &a;
  return nullptr;
}

Error cfg_attr_quorvec_error(const TokenStream& ts, const Attribute& attr, std::string_view macro) {
  return Error::at(span_of(ts, attr), "#[" + std::string(macro) +
                                          "] cannot apply a #[quorvec::] attribute under #[cfg_attr]: it reads "
                                          "the item before the condition is known; write the attribute without "
                                          "#[cfg_attr]");
}

bool check_field_conditions(const TokenStream& ts, const Fields& fields, std::string_view macro, Error& err) {
  for (const Field& f : fields.fields) {
    if (const Attribute* a = cfg_attr_with_quorvec(ts, f.attrs)) {
      err = cfg_attr_quorvec_error(ts, *a, macro);
      return false;
    }
    CfgCondition c = cfg_condition(ts, f.attrs);
    // A missing name marks a tuple field. Only a condition that can remove the field is refused,
    // so `cfg_attr(p, doc)` on a tuple field passes.
    if (c.configured && f.name == kNone) {
      err = Error::at(ts[c.first].span, "#[" + std::string(macro) +
                                            "] does not support #[cfg] on the fields of a tuple struct: the "
                                            "positions of the fields after it would change with the "
                                            "configuration; use named fields");
      return false;
    }
  }
  return true;
}

void push_cfg_attr(const CfgCondition& c, bool negate, TokenStream& out) {
  if (!c.configured) return;
  static const Template yes("#[cfg(#p)]");
  static const Template no("#[cfg(not(#p))]");
  (negate ? no : yes).expand(out, {{"p", c.predicate}});
}

// Needs a configured condition. Without one, push_cfg_attr writes nothing and the same constant
// would be defined twice; with one, exactly one of the two definitions survives.
void push_configured_size(const CfgCondition& c, const TokenStream& name, TokenRange ty, TokenStream& out) {
  static const Template yes("const #name: usize = ::core::mem::size_of::<#ty>();");
  static const Template no("const #name: usize = 0;");
  push_cfg_attr(c, false, out);
  yes.expand(out, {{"name", name}, {"ty", ty}});
  push_cfg_attr(c, true, out);
  no.expand(out, {{"name", name}});
}

// The attribute has to precede the entry, so a new stream is built and replaces the old one.
void prefix_with_condition(const CfgCondition& c, TokenStream& entry) {
  if (!c.configured) return;
  TokenStream e;
  push_cfg_attr(c, false, e);
  e.append(entry);
  entry = std::move(e);
}

}  // namespace qv
