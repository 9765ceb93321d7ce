// Recursive-descent parser for the item grammar. Failures are thrown as
// ParseFailure inside this file and returned as Error values at its edge.
#include "syntax/item.h"

namespace qv {
namespace {

struct ParseFailure {
  Error err;
};

// Deeper nesting than this is reported as an error instead of recursing on.
// The entry point runs large inputs on a stack big enough for this depth.
constexpr uint32_t kMaxDepth = 100000;

constexpr std::string_view kKeywords[] = {
    "Self",   "abstract", "as",     "async",   "await", "become", "box",      "break", "const", "continue",
    "crate",  "do",       "dyn",    "else",    "enum",  "extern", "false",    "final", "fn",    "for",
    "if",       "impl",   "in",      "let",   "loop",   "macro",    "match", "mod",   "move",
    "mut",    "override", "priv",   "pub",     "ref",   "return", "self",     "static", "struct", "super",
    "trait",  "true",     "try",    "type",    "typeof", "unsafe", "unsized", "use",   "virtual", "where",
    "while",  "yield"};

// Appends `x` to the run [first, first + count) of `v`. A path's segments
// and a segment's arguments each take one run, but the records of the types
// nested in them are appended while they are parsed, so the run may no
// longer end at the end of `v`: it then moves there first, leaving behind
// copies that nothing refers to. In the common case, no nested type or no
// record after it, nothing moves.
template <class T>
void append_to_run(std::vector<T>& v, uint32_t& first, uint32_t& count, const T& x) {
  if (count == 0) {
    if (v.capacity() == 0) v.reserve(8);
    first = static_cast<uint32_t>(v.size());
  } else if (first + count != v.size()) {
    const size_t needed = v.size() + count + 1;
    if (v.capacity() < needed) v.reserve(2 * needed);  // no reallocation while the run is copied from `v` itself
    const uint32_t moved = static_cast<uint32_t>(v.size());
    for (uint32_t i = 0; i < count; ++i) v.push_back(v[first + i]);
    first = moved;
  }
  v.push_back(x);
  ++count;
}

// What one parse shares across its cursors: the nesting depth, and the
// table that the types are recorded in.
struct Context {
  uint32_t depth = 0;
  TypeTable* types;

  explicit Context(TypeTable& t) : types(&t) {}
  TypeId add(const Type& t) {
    std::vector<Type>& v = types->types;
    if (v.capacity() == 0) v.reserve(8);
    v.push_back(t);
    return TypeId{static_cast<uint32_t>(v.size() - 1)};
  }
  void add_segment(Type& path, const PathSegment& seg) {
    append_to_run(types->segments, path.first_segment, path.segment_count, seg);
  }
  void add_arg(PathSegment& seg, const GenericArg& arg) {
    append_to_run(types->args, seg.first_arg, seg.arg_count, arg);
  }
};

struct Cursor {
  const TokenStream& ts;
  uint32_t pos;
  uint32_t end;
  uint32_t close;  // the Close token ending this range, kNone at top level
  Context* cx;

  bool at_end() const { return pos >= end; }
  const Token& tok() const { return ts[pos]; }
  bool punct(char c) const { return !at_end() && ts.is_punct(pos, c); }
  bool punct2(char a, char b) const { return ts.is_punct2(pos, end, a, b); }
  bool keyword(std::string_view kw) const { return !at_end() && ts.is_ident(pos, kw); }
  bool open(Delimiter d) const { return !at_end() && ts.is_open(pos, d); }
  bool ident() const { return !at_end() && ts[pos].kind == TokenKind::Ident; }
  bool lifetime() const { return punct('\'') && pos + 1 < end && ts[pos + 1].kind == TokenKind::Ident; }
  bool none_group() const { return open(Delimiter::None); }

  SpanId end_span() const { return close == kNone ? kCallSite : ts[close].span; }
  [[noreturn]] void fail_at(uint32_t i, std::string msg) const { throw ParseFailure{Error::at(ts[i].span, std::move(msg))}; }
  // Reports that `what` was expected at the current position.
  [[noreturn]] void expected(std::string_view what) const {
    if (at_end()) throw ParseFailure{Error::at(end_span(), "unexpected end of input, expected " + std::string(what))};
    throw ParseFailure{Error::at(tok().span, "expected " + std::string(what))};
  }
  void expect_punct(char c, std::string_view what) {
    if (!punct(c)) expected(what);
    ++pos;
  }
  // A cursor over the contents of the group whose Open token is at the current position.
  Cursor enter() {
    uint32_t o = pos;
    pos = ts.next(pos);
    return Cursor{ts, o + 1, ts[o].a, ts[o].a, cx};
  }
  // Narrows the cursor to the contents of the group at the current position.
  void descend() {
    uint32_t o = pos;
    end = close = ts[o].a;
    pos = o + 1;
  }
  void finish() const {
    if (!at_end()) fail_at(pos, "unexpected token");
  }
};

// Counts recursion so that hostile nesting ends in an error, not a stack overflow.
struct DepthGuard {
  uint32_t* depth;
  DepthGuard(const Cursor& c) : depth(&c.cx->depth) {
    if (++*depth > kMaxDepth) {
      --*depth;
      if (c.at_end()) throw ParseFailure{Error::at(c.end_span(), "nesting is too deep")};
      c.fail_at(c.pos, "nesting is too deep");
    }
  }
  ~DepthGuard() { --*depth; }
};

uint32_t parse_ident_tok(Cursor& c) {
  if (!c.ident()) c.expected("identifier");
  std::string_view s = c.ts.text(c.pos);
  if (!c.tok().raw && (is_keyword(s) || s == "_"))
    c.fail_at(c.pos, "expected identifier, found " + std::string(s == "_" ? "`_`" : "keyword `" + std::string(s) + "`"));
  return c.pos++;
}

// A path segment name: an identifier or one of the path keywords.
void parse_segment_name(Cursor& c) {
  if (c.keyword("self") || c.keyword("super") || c.keyword("crate") || c.keyword("Self")) {
    ++c.pos;
    return;
  }
  parse_ident_tok(c);
}

void parse_lifetime(Cursor& c) {
  if (!c.lifetime()) c.expected("lifetime");
  c.pos += 2;
}

void parse_type_inner(Cursor& c, bool allow_plus, Type& out);
Type parse_type(Cursor& c, bool allow_plus = true);
void parse_bounds(Cursor& c);
void skip_expr(Cursor& c, bool stop_at_gt);
Type fragment_type(Cursor& c);

// `for<'a, 'b>`
void parse_for_lifetimes(Cursor& c) {
  if (!c.keyword("for")) return;
  ++c.pos;
  c.expect_punct('<', "`<`");
  while (!c.punct('>')) {
    parse_lifetime(c);
    if (!c.punct(',')) break;
    ++c.pos;
  }
  c.expect_punct('>', "`>`");
}

bool is_bool_literal(const Cursor& c) { return c.keyword("true") || c.keyword("false"); }

// The contents of `<...>` after a path segment; the `<` is already consumed.
// With `seg`, the arguments are recorded as that segment's.
void parse_generic_args(Cursor& c, PathSegment* seg) {
  DepthGuard g(c);
  while (!c.punct('>')) {
    GenericArg arg;
    arg.begin = c.pos;
    if (c.lifetime()) {
      arg.kind = GenericArg::Kind::Lifetime;
      parse_lifetime(c);
    } else if (c.none_group()) {
      // A macro_rules fragment is one whole argument: a `$t:ty`, or a
      // `$e:expr` or `$l:literal` as a const argument.
      arg.kind = GenericArg::Kind::Type;
      arg.type = c.cx->add(fragment_type(c));
    } else if (!c.at_end() &&
               (c.tok().kind == TokenKind::Literal || c.punct('-') || c.open(Delimiter::Brace) || is_bool_literal(c))) {
      // A const argument: a literal (`true` and `false` arrive as identifiers),
      // a negated literal or a block.
      arg.kind = GenericArg::Kind::Const;
      if (c.punct('-')) ++c.pos;
      if (c.open(Delimiter::Brace)) {
        c.pos = c.ts.next(c.pos);
      } else if (!c.at_end() && (c.tok().kind == TokenKind::Literal || is_bool_literal(c))) {
        ++c.pos;
      } else {
        c.expected("literal");
      }
    } else if (c.ident() && c.pos + 1 < c.end &&
               ((c.ts.is_punct(c.pos + 1, '=') && !(c.ts[c.pos + 1].spacing == Spacing::Joint && c.pos + 2 < c.end &&
                                                    c.ts.is_punct(c.pos + 2, '='))) ||
                (c.ts.is_punct(c.pos + 1, ':') && !(c.ts[c.pos + 1].spacing == Spacing::Joint)))) {
      // An associated type binding `Item = T` or constraint `Item: Bound`.
      ++c.pos;
      if (c.punct('=')) {
        arg.kind = GenericArg::Kind::Binding;
        ++c.pos;
        parse_type(c);
      } else {
        arg.kind = GenericArg::Kind::Constraint;
        ++c.pos;
        parse_bounds(c);
      }
    } else {
      arg.kind = GenericArg::Kind::Type;
      arg.type = c.cx->add(parse_type(c));
    }
    arg.end = c.pos;
    if (seg) c.cx->add_arg(*seg, arg);
    if (!c.punct(',')) break;
    ++c.pos;
  }
  if (seg) seg->args_end = c.pos;
  c.expect_punct('>', "`>` or `,`");
}

// `( T, U ) -> R` after a path segment such as `Fn`.
void parse_paren_args(Cursor& c) {
  Cursor in = c.enter();
  while (!in.at_end()) {
    parse_type(in);
    if (in.at_end()) break;
    in.expect_punct(',', "`,`");
  }
  if (c.punct2('-', '>')) {
    c.pos += 2;
    parse_type(c, false);
  }
}

// A path, optionally with generic arguments on each segment. Outside a type
// (`in_type` false) a `<` needs `::` before it (turbofish), as in
// expressions. With `path`, the segments are recorded as that type's, after
// any it has already.
void parse_path(Cursor& c, bool in_type, Type* path = nullptr) {
  DepthGuard g(c);
  if (c.punct2(':', ':')) c.pos += 2;
  for (;;) {
    PathSegment seg;
    seg.ident = c.pos;
    parse_segment_name(c);
    if (in_type) {
      if (c.punct2(':', ':') && c.pos + 2 < c.end && c.ts.is_punct(c.pos + 2, '<')) c.pos += 2;
      if (c.punct('<') && !c.punct2('<', '=')) {
        ++c.pos;
        seg.args = PathSegment::Args::Angle;
        seg.args_begin = c.pos;
        parse_generic_args(c, path ? &seg : nullptr);
      } else if (c.open(Delimiter::Paren)) {
        seg.args = PathSegment::Args::Paren;
        seg.args_begin = c.pos + 1;
        seg.args_end = c.ts[c.pos].a;
        parse_paren_args(c);
      }
    } else if (c.punct2(':', ':') && c.pos + 2 < c.end && c.ts.is_punct(c.pos + 2, '<')) {
      c.pos += 3;
      parse_generic_args(c, nullptr);
    }
    if (path) c.cx->add_segment(*path, seg);
    if (!(c.punct2(':', ':') && c.pos + 2 < c.end && c.ts[c.pos + 2].kind == TokenKind::Ident)) break;
    c.pos += 2;
  }
}

// One trait or lifetime bound.
void parse_bound(Cursor& c) {
  DepthGuard g(c);
  if (c.lifetime()) {
    parse_lifetime(c);
    return;
  }
  if (c.open(Delimiter::Paren) || c.none_group()) {  // `(Tr)`, or a macro_rules `$p:path`
    Cursor in = c.enter();
    parse_bound(in);
    in.finish();
    return;
  }
  if (c.keyword("use")) {  // precise capturing: use<'a, T>
    ++c.pos;
    c.expect_punct('<', "`<`");
    while (!c.punct('>')) {
      if (c.lifetime()) {
        parse_lifetime(c);
      } else {
        parse_segment_name(c);
      }
      if (!c.punct(',')) break;
      ++c.pos;
    }
    c.expect_punct('>', "`>`");
    return;
  }
  if (c.punct('~')) ++c.pos;
  if (c.keyword("const") || c.keyword("async")) ++c.pos;
  if (c.punct('?') || c.punct('!')) ++c.pos;
  parse_for_lifetimes(c);
  if (!(c.ident() || c.punct2(':', ':'))) c.expected("trait bound");
  parse_path(c, true);
}

// True when a bound (a lifetime, a trait path with its modifiers, a
// parenthesised bound or a macro fragment) can start at the cursor.
bool at_bound(const Cursor& c) {
  return !c.at_end() && (c.lifetime() || c.ident() || c.punct2(':', ':') || c.punct('?') || c.punct('~') ||
                         c.open(Delimiter::Paren) || c.none_group() || c.punct('!'));
}

void parse_bounds(Cursor& c) {
  while (at_bound(c)) {
    parse_bound(c);
    if (!c.punct('+')) return;
    ++c.pos;
  }
}

// The `<T as Trait>` that starts a qualified path, at its `<`. With `path`,
// the trait's segments are recorded as that type's.
void parse_qself(Cursor& c, Type* path) {
  ++c.pos;
  parse_type(c);
  if (c.keyword("as")) {
    ++c.pos;
    parse_path(c, true, path);
  }
  c.expect_punct('>', "`>`");
}

// Skips an expression: up to a top-level `,` (or `>` when `stop_at_gt`), or
// the end of the range. Groups are skipped whole; turbofish arguments
// `::<A, B>` and the `<T as Tr>` of a qualified path are parsed so that their
// commas do not end the expression. A `<` where an operand may start opens a
// qualified path; anywhere else it is an operator, and a run of joint
// punctuation (`<<`, `<=`) is one operator.
void skip_expr(Cursor& c, bool stop_at_gt) {
  uint32_t start = c.pos;
  bool operand = true;
  while (!c.at_end() && !c.punct(',') && !(stop_at_gt && c.punct('>'))) {
    if (c.punct2(':', ':') && c.pos + 2 < c.end && c.ts.is_punct(c.pos + 2, '<')) {
      c.pos += 3;
      parse_generic_args(c, nullptr);
      operand = false;
      continue;
    }
    if (c.tok().kind != TokenKind::Punct) {
      c.pos = c.ts.next(c.pos);
      operand = false;
      continue;
    }
    if (operand && c.punct('<')) {
      parse_qself(c, nullptr);
      operand = false;
      continue;
    }
    if (!operand) {
      while (c.tok().spacing == Spacing::Joint && c.pos + 1 < c.end && c.ts[c.pos + 1].kind == TokenKind::Punct &&
             !c.ts.is_punct(c.pos + 1, ','))
        ++c.pos;
    }
    ++c.pos;
    operand = true;
  }
  if (c.pos == start) c.expected("expression");
}

// The fn-pointer part of a type: `fn(A, B) -> R`, after qualifiers.
void parse_fn_ptr(Cursor& c) {
  if (c.keyword("unsafe")) ++c.pos;
  if (c.keyword("extern")) {
    ++c.pos;
    if (!c.at_end() && c.tok().kind == TokenKind::Literal) ++c.pos;
  }
  if (!c.keyword("fn")) c.expected("`fn`");
  ++c.pos;
  if (!c.open(Delimiter::Paren)) c.expected("`(`");
  Cursor in = c.enter();
  while (!in.at_end()) {
    while (in.punct('#')) {  // attributes on parameters
      ++in.pos;
      if (!in.open(Delimiter::Bracket)) in.expected("`[`");
      in.pos = in.ts.next(in.pos);
    }
    if (in.punct('.') && in.pos + 2 < in.end && in.ts.is_punct(in.pos + 1, '.') && in.ts.is_punct(in.pos + 2, '.')) {
      in.pos += 3;  // C variadics
    } else {
      // An optional parameter name `name:` or `_:`.
      if (in.ident() && in.pos + 1 < in.end && in.ts.is_punct(in.pos + 1, ':') &&
          !(in.ts[in.pos + 1].spacing == Spacing::Joint && in.pos + 2 < in.end && in.ts.is_punct(in.pos + 2, ':')))
        in.pos += 2;
      parse_type(in);
    }
    if (in.at_end()) break;
    in.expect_punct(',', "`,`");
  }
  if (c.punct2('-', '>')) {
    c.pos += 2;
    parse_type(c, false);
  }
}

Type parse_type(Cursor& c, bool allow_plus) {
  Type t;
  t.begin = c.pos;
  parse_type_inner(c, allow_plus, t);
  t.end = c.pos;
  return t;
}

void parse_type_inner(Cursor& c, bool allow_plus, Type& t) {
  DepthGuard g(c);
  if (c.at_end()) c.expected("type");
  t.kind = TypeKind::Other;
  if (c.none_group()) {
    // A macro_rules `$t:ty`: the group holds exactly one type, which is what
    // the whole stands for.
    const uint32_t begin = t.begin;
    Cursor in = c.enter();
    t = parse_type(in);
    in.finish();
    t.begin = begin;
    return;
  }
  if (c.open(Delimiter::Paren)) {  // tuple, unit or parenthesised type
    Cursor in = c.enter();
    while (!in.at_end()) {
      parse_type(in);
      if (in.at_end()) break;
      in.expect_punct(',', "`,`");
    }
    return;
  }
  if (c.open(Delimiter::Bracket)) {  // slice or array
    Cursor in = c.enter();
    Type elem = parse_type(in);
    if (in.punct(';')) {
      ++in.pos;
      skip_expr(in, false);
      in.finish();
    } else {
      in.finish();
      t.kind = TypeKind::Slice;
      t.inner = c.cx->add(elem);
    }
    return;
  }
  if (c.punct('&')) {
    // A reference. `&&T` arrives as two joint `&`: a reference to the
    // reference that starts at the second one.
    const bool twice = c.punct2('&', '&');
    c.pos += twice ? 2 : 1;
    Type ref;
    ref.kind = TypeKind::Reference;
    if (c.lifetime()) {
      ref.lifetime = c.pos;
      parse_lifetime(c);
    }
    if (c.keyword("mut")) {
      ref.is_mut = true;
      ++c.pos;
    }
    Type referent;
    referent.begin = c.pos;
    parse_type_inner(c, false, referent);
    referent.end = c.pos;
    ref.inner = c.cx->add(referent);
    if (twice) {
      ref.begin = t.begin + 1;
      ref.end = c.pos;
      t.kind = TypeKind::Reference;
      t.inner = c.cx->add(ref);
    } else {
      ref.begin = t.begin;
      t = ref;
    }
    return;
  }
  if (c.punct('*')) {  // raw pointer
    ++c.pos;
    if (!(c.keyword("const") || c.keyword("mut"))) c.expected("`const` or `mut`");
    ++c.pos;
    parse_type(c, false);
    return;
  }
  if (c.punct('!')) {  // never
    ++c.pos;
    return;
  }
  if (c.ident() && c.ts.text(c.pos) == "_" && !c.tok().raw) {
    ++c.pos;
    return;
  }
  if (c.keyword("impl") || c.keyword("dyn")) {
    ++c.pos;
    // A trait object or `impl` type needs at least one bound: `dyn` alone
    // is not a type, and a generator that re-parses it would fail later.
    if (!at_bound(c)) c.expected("trait bound");
    if (allow_plus) {
      parse_bounds(c);
    } else {
      parse_bound(c);
    }
    return;
  }
  if (c.keyword("fn") || c.keyword("unsafe") || c.keyword("extern")) {
    parse_fn_ptr(c);
    return;
  }
  if (c.keyword("for")) {  // for<'a> fn(&'a u8) or a higher-ranked trait object
    parse_for_lifetimes(c);
    if (c.keyword("fn") || c.keyword("unsafe") || c.keyword("extern")) {
      parse_fn_ptr(c);
    } else {
      parse_path(c, true);
    }
    return;
  }
  if (c.punct('<')) {  // qualified path <T as Trait>::Name
    parse_qself(c, &t);
    if (!c.punct2(':', ':')) c.expected("`::`");
    c.pos += 2;
    parse_path(c, true, &t);
    t.kind = TypeKind::Path;
    t.qualified = true;
    return;
  }
  if (c.ident() || c.punct2(':', ':')) {
    if (c.ident() && is_keyword(c.ts.text(c.pos)) && !c.tok().raw &&
        !(c.keyword("self") || c.keyword("super") || c.keyword("crate") || c.keyword("Self")))
      c.expected("type");
    const bool leading_colon = c.punct2(':', ':');
    parse_path(c, true, &t);
    if (c.punct('!') && c.pos + 1 < c.end && c.ts[c.pos + 1].kind == TokenKind::Open &&
        c.ts[c.pos + 1].delim != Delimiter::None) {
      c.pos = c.ts.next(c.pos + 1);  // a type macro, m!(...)
      t.segment_count = 0;
      return;
    }
    t.kind = TypeKind::Path;
    t.leading_colon = leading_colon;
    return;
  }
  c.expected("type");
}

// The type that the macro_rules fragment at the cursor holds, with the
// cursor moved past the fragment. A fragment that holds something else (a
// `$e:expr` as a const argument) is kept whole as a type of kind Other: it is
// one argument either way, so it is not an error.
[[gnu::noinline]] Type fragment_type(Cursor& c) {
  Type t;
  t.begin = c.pos;
  Cursor in = c.enter();
  t.end = c.pos;
  uint32_t first = in.pos;
  while (first < in.end && in.ts.is_open(first, Delimiter::None)) ++first;
  // What starts a const argument never starts a type.
  if (first < in.end &&
      (in.ts[first].kind == TokenKind::Literal || in.ts.is_punct(first, '-') ||
       in.ts.is_open(first, Delimiter::Brace) || in.ts.is_ident(first, "true") || in.ts.is_ident(first, "false")))
    return t;
  try {
    Type inner = parse_type(in);
    in.finish();
    inner.begin = t.begin;
    inner.end = t.end;
    return inner;
  } catch (ParseFailure&) {
    return t;  // the records of what was parsed of it are not referred to
  }
}

// Attributes at the cursor: `#[...]` repeated. An inner attribute here is an error.
void parse_outer_attrs(Cursor& c, std::vector<Attribute>& out) {
  while (c.punct('#')) {
    Attribute a;
    a.pound = c.pos++;
    if (c.punct('!')) c.fail_at(c.pos, "expected outer attribute, found inner attribute");
    if (!c.open(Delimiter::Bracket)) c.expected("`[`");
    a.bracket = c.pos;
    Cursor in = c.enter();
    a.end = c.pos;
    if (in.none_group() && in.ts[in.pos].a + 1 == in.end) in.descend();  // `#[$m]` from macro_rules
    if (in.keyword("unsafe") && in.pos + 1 < in.end && in.ts.is_open(in.pos + 1, Delimiter::Paren)) {
      ++in.pos;  // unsafe(path ...)
      in.descend();
    }
    if (in.punct2(':', ':')) {
      a.leading_colon = true;
      in.pos += 2;
    }
    for (;;) {
      if (!in.ident()) in.expected("identifier");
      if (a.seg_count < 2) a.seg[a.seg_count] = in.pos;
      ++a.seg_count;
      ++in.pos;
      if (!in.punct2(':', ':')) break;
      in.pos += 2;
    }
    if (in.at_end()) {
      a.args = Attribute::Args::None;
    } else if (in.tok().kind == TokenKind::Open && in.tok().delim != Delimiter::None) {
      a.args = Attribute::Args::Delimited;
      a.args_at = in.pos;
      in.pos = in.ts.next(in.pos);
      in.finish();
    } else if (in.punct('=')) {
      a.args = Attribute::Args::NameValue;
      a.args_at = in.pos++;
      skip_expr(in, false);
      in.finish();
    } else {
      in.fail_at(in.pos, "expected `(`, `[`, `{`, `=` or `]`");
    }
    out.push_back(a);
  }
}

bool is_vis_restriction(const Cursor& c) {
  // `pub(crate)`, `pub(self)`, `pub(super)`, `pub(in path)`; anything else in
  // parentheses after `pub` is a tuple field's type.
  if (!c.open(Delimiter::Paren)) return false;
  uint32_t b = c.pos + 1, e = c.ts[c.pos].a;
  if (b == e) return false;
  if (c.ts.is_ident(b, "in")) return true;
  return e == b + 1 && (c.ts.is_ident(b, "crate") || c.ts.is_ident(b, "self") || c.ts.is_ident(b, "super"));
}

Visibility parse_vis(Cursor& c) {
  Visibility v{c.pos, c.pos};
  if (c.none_group()) {  // a macro_rules `$v:vis`
    uint32_t save = c.pos;
    Cursor in = c.enter();
    if (in.at_end() || in.keyword("pub")) {
      parse_vis(in);
      if (in.at_end()) {
        v.end = c.pos;
        return v;
      }
    }
    c.pos = save;  // not a visibility: a tuple field's type
    return v;
  }
  if (!c.keyword("pub")) return v;
  ++c.pos;
  if (is_vis_restriction(c)) {
    Cursor in = c.enter();
    if (in.keyword("in")) {
      ++in.pos;
      parse_path(in, false);
    } else {
      ++in.pos;
    }
    in.finish();
  }
  v.end = c.pos;
  return v;
}

void parse_generics(Cursor& c, Generics& g) {
  if (!c.punct('<')) return;
  g.lt = c.pos++;
  while (!c.punct('>')) {
    GenericParam p{GenericParam::Kind::Type, c.pos, 0};
    std::vector<Attribute> attrs;
    parse_outer_attrs(c, attrs);
    if (c.lifetime()) {
      p.kind = GenericParam::Kind::Lifetime;
      parse_lifetime(c);
      if (c.punct(':')) {
        ++c.pos;
        while (c.lifetime()) {
          parse_lifetime(c);
          if (!c.punct('+')) break;
          ++c.pos;
        }
      }
    } else if (c.keyword("const")) {
      p.kind = GenericParam::Kind::Const;
      ++c.pos;
      parse_ident_tok(c);
      c.expect_punct(':', "`:`");
      parse_type(c);
      if (c.punct('=')) {
        ++c.pos;
        skip_expr(c, true);
      }
    } else {
      parse_ident_tok(c);
      if (c.punct(':')) {
        ++c.pos;
        parse_bounds(c);
      }
      if (c.punct('=')) {
        ++c.pos;
        parse_type(c);
      }
    }
    p.end = c.pos;
    g.params.push_back(p);
    if (!c.punct(',')) break;
    ++c.pos;
  }
  if (!c.punct('>')) c.expected("`>` or `,`");
  g.gt = c.pos++;
}

void parse_where(Cursor& c, Generics& g) {
  if (!c.keyword("where")) return;
  g.where_begin = c.pos++;
  for (;;) {
    if (c.at_end() || c.open(Delimiter::Brace) || c.punct(';')) break;
    if (c.lifetime()) {
      parse_lifetime(c);
      c.expect_punct(':', "`:`");
      while (c.lifetime()) {
        parse_lifetime(c);
        if (!c.punct('+')) break;
        ++c.pos;
      }
    } else {
      parse_for_lifetimes(c);
      parse_type(c);
      c.expect_punct(':', "`:`");
      parse_bounds(c);
    }
    if (!c.punct(',')) break;
    ++c.pos;
  }
  g.where_end = c.pos;
}

void parse_fields(Cursor& c, Fields& f, bool named) {
  f.group = c.pos;
  f.style = named ? Fields::Style::Named : Fields::Style::Unnamed;
  Cursor in = c.enter();
  while (!in.at_end()) {
    Field fl;
    fl.begin = in.pos;
    parse_outer_attrs(in, fl.attrs);
    fl.after_attrs = in.pos;
    fl.vis = parse_vis(in);
    if (named) {
      fl.name = parse_ident_tok(in);
      in.expect_punct(':', "`:`");
    }
    fl.ty = parse_type(in);
    if (!in.at_end()) in.expect_punct(',', "`,`");
    fl.end = in.pos;
    f.fields.push_back(std::move(fl));
  }
}

void parse_variants(Cursor& c, std::vector<Variant>& out) {
  Cursor in = c.enter();
  while (!in.at_end()) {
    Variant v;
    v.begin = in.pos;
    parse_outer_attrs(in, v.attrs);
    v.after_attrs = in.pos;
    Visibility vis = parse_vis(in);  // accepted by the grammar, refused by the compiler
    (void)vis;
    v.name = parse_ident_tok(in);
    if (in.open(Delimiter::Brace)) {
      parse_fields(in, v.fields, true);
    } else if (in.open(Delimiter::Paren)) {
      parse_fields(in, v.fields, false);
    }
    if (in.punct('=')) {
      ++in.pos;
      v.discriminant_begin = in.pos;
      skip_expr(in, false);
      v.discriminant_end = in.pos;
    }
    if (!in.at_end()) in.expect_punct(',', "`,`");
    v.end = in.pos;
    out.push_back(std::move(v));
  }
}

void parse_item_at(Cursor& c, Item& it) {
  it.begin = c.pos;
  parse_outer_attrs(c, it.attrs);
  it.after_attrs = c.pos;
  it.vis = parse_vis(c);
  if (c.keyword("struct")) {
    it.kind = Item::Kind::Struct;
  } else if (c.keyword("enum")) {
    it.kind = Item::Kind::Enum;
  } else if (c.ident() && c.ts.text(c.pos) == "union" && !c.tok().raw) {
    it.kind = Item::Kind::Union;
  } else {
    c.expected("`struct`, `enum` or `union`");
  }
  it.keyword = c.pos++;
  it.name = parse_ident_tok(c);
  parse_generics(c, it.generics);
  if (it.kind == Item::Kind::Struct) {
    if (c.open(Delimiter::Paren)) {
      it.body = c.pos;
      parse_fields(c, it.fields, false);
      parse_where(c, it.generics);
      c.expect_punct(';', "`;`");
    } else {
      parse_where(c, it.generics);
      if (c.open(Delimiter::Brace)) {
        it.body = c.pos;
        parse_fields(c, it.fields, true);
      } else if (c.punct(';')) {
        it.fields.style = Fields::Style::Unit;
        ++c.pos;
      } else {
        c.expected(it.generics.where_begin == kNone ? "`where`, `{`, `(` or `;`" : "`{` or `;`");
      }
    }
  } else {
    parse_where(c, it.generics);
    if (!c.open(Delimiter::Brace)) c.expected("`{`");
    it.body = c.pos;
    if (it.kind == Item::Kind::Enum) {
      parse_variants(c, it.variants);
    } else {
      parse_fields(c, it.fields, true);
    }
  }
  it.end = c.pos;
  c.finish();
}

template <class F>
bool run(Error& err, F&& f) {
  try {
    f();
    return true;
  } catch (ParseFailure& p) {
    err = std::move(p.err);
    return false;
  }
}

}  // namespace

constexpr bool keywords_sorted() {
  for (size_t i = 1; i < std::size(kKeywords); ++i)
    if (!(kKeywords[i - 1] < kKeywords[i])) return false;
  return true;
}

namespace {

// For each first byte, where the keywords that start with it begin in the
// sorted list; the next entry is where they end.
struct KeywordIndex {
  uint8_t start[257];
};

constexpr KeywordIndex make_keyword_index() {
  KeywordIndex index{};
  size_t k = 0;
  for (unsigned c = 0; c < 256; ++c) {
    index.start[c] = static_cast<uint8_t>(k);
    while (k < std::size(kKeywords) && static_cast<unsigned char>(kKeywords[k][0]) == c) ++k;
  }
  index.start[256] = static_cast<uint8_t>(k);
  return index;
}

constexpr KeywordIndex kKeywordIndex = make_keyword_index();

}  // namespace

bool is_keyword(std::string_view word) {
  // Every identifier of the input is looked up, so the lookup compares a word
  // with the few keywords of its first letter only.
  static_assert(keywords_sorted(), "the index needs the keywords sorted");
  static_assert(std::size(kKeywords) < 256, "the index counts keywords in bytes");
  if (word.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(word[0]);
  for (size_t i = kKeywordIndex.start[first]; i < kKeywordIndex.start[first + 1]; ++i)
    if (kKeywords[i] == word) return true;
  return false;
}

bool parse_item(const TokenStream& ts, Item& out, Error& err) {
  out = Item{};
  out.ts = &ts;
  return run(err, [&] {
    Context cx(out.types);
    Cursor c{ts, 0, ts.size(), kNone, &cx};
    // An item that comes from a macro_rules `$i:item` arrives wrapped in one
    // none-delimited group.
    if (c.none_group() && ts.next(0) == ts.size()) c.descend();
    parse_item_at(c, out);
  });
}

bool parse_ident(const TokenStream& ts, uint32_t begin, uint32_t end, uint32_t& out, Error& err) {
  return run(err, [&] {
    TypeTable types;
    Context cx(types);
    Cursor c{ts, begin, end, end < ts.size() && ts[end].kind == TokenKind::Close ? end : kNone, &cx};
    out = parse_ident_tok(c);
    c.finish();
  });
}

bool parse_ident_list(const TokenStream& ts, uint32_t begin, uint32_t end, std::vector<uint32_t>& out, Error& err) {
  return run(err, [&] {
    TypeTable types;
    Context cx(types);
    Cursor c{ts, begin, end, end < ts.size() && ts[end].kind == TokenKind::Close ? end : kNone, &cx};
    while (!c.at_end()) {
      out.push_back(parse_ident_tok(c));
      if (c.at_end()) break;
      c.expect_punct(',', "`,`");
    }
  });
}

bool parse_type_stream(const TokenStream& ts, Error& err) {
  bool ok = run(err, [&] {
    TypeTable types;
    Context cx(types);
    Cursor c{ts, 0, ts.size(), kNone, &cx};
    parse_type(c);
    c.finish();
  });
  if (!ok && !ts.empty()) {
    // The stream is a copy without its enclosing group, so its end has no
    // span of its own: the last token stands for it.
    for (ErrorMessage& m : err.messages) {
      if (m.start == kCallSite) m.start = m.end = ts[ts.size() - 1].span;
    }
  }
  return ok;
}

bool parse_literal(const TokenStream& ts, uint32_t begin, uint32_t end, uint32_t& out, Error& err) {
  return run(err, [&] {
    TypeTable types;
    Context cx(types);
    Cursor c{ts, begin, end, end < ts.size() && ts[end].kind == TokenKind::Close ? end : kNone, &cx};
    if (c.at_end() || c.tok().kind != TokenKind::Literal) c.expected("literal");
    out = c.pos++;
    c.finish();
  });
}

SpanId span_of(const Item& item) {
  const TokenStream& ts = *item.ts;
  if (!item.attrs.empty()) return ts[item.attrs.front().pound].span;
  if (!item.vis.empty()) return ts[item.vis.begin].span;
  return ts[item.keyword].span;
}

SpanId span_of(const TokenStream& ts, const Field& f) {
  if (!f.attrs.empty()) return ts[f.attrs.front().pound].span;
  if (!f.vis.empty()) return ts[f.vis.begin].span;
  if (f.name != kNone) return ts[f.name].span;
  return f.ty.begin < f.ty.end ? ts[f.ty.begin].span : kCallSite;
}

SpanId span_of(const TokenStream& ts, const Variant& v) {
  if (!v.attrs.empty()) return ts[v.attrs.front().pound].span;
  return ts[v.after_attrs].span;
}

SpanId span_of(const TokenStream& ts, const Attribute& a) { return ts[a.pound].span; }

std::string ident_text(const TokenStream& ts, uint32_t i) {
  std::string s = ts[i].raw ? "r#" : "";
  s += ts.text(i);
  return s;
}

std::string attr_path(const TokenStream& ts, const Attribute& a) {
  std::string s = a.leading_colon ? "::" : "";
  for (uint32_t i = 0; i < a.seg_count && i < 2; ++i) {
    if (i) s += "::";
    s += ts.text(a.seg[i]);
  }
  if (a.seg_count > 2) s += "::...";
  return s;
}

namespace {
void print_attrs(const TokenStream& ts, const std::vector<Attribute>& attrs, TokenStream& out) {
  for (const Attribute& a : attrs) out.append(ts, a.pound, a.end);
}

void print_fields(const TokenStream& ts, const Fields& f, TokenStream& out) {
  uint32_t g = out.open(ts[f.group].delim, ts[f.group].span);
  for (const Field& fl : f.fields) {
    print_attrs(ts, fl.attrs, out);
    out.append(ts, fl.after_attrs, fl.end);
  }
  out.close(g, ts[ts[f.group].a].span);
}
}  // namespace

void print_item(const Item& it, TokenStream& out) {
  const TokenStream& ts = *it.ts;
  print_attrs(ts, it.attrs, out);
  if (it.body == kNone) {
    out.append(ts, it.after_attrs, it.end);
    return;
  }
  out.append(ts, it.after_attrs, it.body);
  if (it.kind == Item::Kind::Enum) {
    uint32_t g = out.open(Delimiter::Brace, ts[it.body].span);
    for (const Variant& v : it.variants) {
      print_attrs(ts, v.attrs, out);
      out.append(ts, v.after_attrs, v.end);
    }
    out.close(g, ts[ts[it.body].a].span);
  } else {
    print_fields(ts, it.fields, out);
  }
  out.append(ts, ts.next(it.body), it.end);
}

}  // namespace qv
