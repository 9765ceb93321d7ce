#include "syntax/quote.h"


#include "syntax/lexer.h"

namespace qv {
namespace {

// Whether token i of a lexed template is the `#` of an interpolation `#name`.
bool is_slot(const TokenStream& src, uint32_t i) {
  return i + 1 < src.size() && src.is_punct(i, '#') && src[i + 1].kind == TokenKind::Ident;
}

}  // namespace

Template::Template(std::string_view rust) {
  LexResult lexed = lex(rust);
  if (lexed.error) throw InternalError{"template does not lex: " + std::string(rust)};
  const TokenStream& src = lexed.tokens;
  // Re-home every token at the call site.
  std::vector<uint32_t> open;
  toks_.reserve(src.size(), src.pool().size());
  for (uint32_t i = 0; i < src.size(); ++i) {
    const Token& t = src[i];
    switch (t.kind) {
      case TokenKind::Ident:
        toks_.push_ident(src.text(i), kCallSite, t.raw);
        break;
      case TokenKind::Literal:
        toks_.push_literal(src.text(i), kCallSite);
        break;
      case TokenKind::Punct: {
        // The lexer makes a punct before `#name` joint to the `#`, which is
        // not there in the output: what follows it is the interpolated
        // value, which it is not meant to join (`<#ty`, `..#end`, `+ #size`).
        Spacing spacing = t.spacing;
        if (spacing == Spacing::Joint && t.a != '\'' && is_slot(src, i + 1)) spacing = Spacing::Alone;
        toks_.push_punct(static_cast<char>(t.a), spacing, kCallSite);
        if (is_slot(src, i)) slots_.push_back(i);
        break;
      }
      case TokenKind::Open:
        open.push_back(toks_.open(t.delim, kCallSite));
        break;
      case TokenKind::Close:
        toks_.close(open.back(), kCallSite);
        open.pop_back();
        break;
    }
  }
  uint32_t run = 0;
  for (uint32_t slot : slots_) {
    run_texts_.push_back(toks_.text_run(run, slot));
    run = slot + 2;
  }
  run_texts_.push_back(toks_.text_run(run, toks_.size()));
  for (uint32_t i = 0; i < toks_.size(); ++i) {
    if (toks_[i].kind != TokenKind::Open) continue;
    uint32_t close = toks_[i].a;
    if (run_of(i) != run_of(close)) split_groups_.push_back({i, close});
  }
}

size_t Template::run_of(uint32_t i) const {
  // The number of interpolations at or before i (slots_ ascends).
  size_t lo = 0, hi = slots_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (slots_[mid] <= i)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void Template::expand(TokenStream& out, std::initializer_list<QArg> args) const {
  // Copy the runs between interpolations whole: partners within a run shift
  // with it, and interpolated tokens come linked. Only the template groups
  // that an interpolation splits need their partners set afterwards, from
  // where each run landed in `out`.
  constexpr size_t kInline = 16;
  uint32_t inline_starts[kInline + 1];
  std::vector<uint32_t> heap_starts;
  uint32_t* run_start = inline_starts;  // where run k's first token landed in `out`
  if (slots_.size() > kInline) {
    heap_starts.resize(slots_.size() + 1);
    run_start = heap_starts.data();
  }
  uint32_t run = 0;
  for (size_t k = 0; k <= slots_.size(); ++k) {
    uint32_t run_end = k < slots_.size() ? slots_[k] : toks_.size();
    run_start[k] = out.size();
    out.append_unlinked(toks_, run, run_end, run_texts_[k].first, run_texts_[k].second);
    if (k == slots_.size()) break;
    std::string_view name = toks_.text(run_end + 1);
    const QArg* found = nullptr;
    for (const QArg& a : args)
      if (a.name == name) found = &a;
    if (!found) throw InternalError{"quote: no argument named " + std::string(name)};
    const uint32_t arg_end = found->end;
    if (found->write) {
      (*found->write)(out);
    } else if (arg_end == found->begin + 1 && found->ts->tokens()[found->begin].kind != TokenKind::Open) {
      const Token& t = found->ts->tokens()[found->begin];  // one token: the common case, kept cheap
      if (t.kind == TokenKind::Punct) {
        out.push_punct(static_cast<char>(t.a), t.spacing, t.span);
      } else if (t.kind == TokenKind::Ident) {
        out.push_ident(found->ts->text(found->begin), t.span, t.raw);
      } else {
        out.push_literal(found->ts->text(found->begin), t.span);
      }
    } else {
      out.append_unlinked(*found->ts, found->begin, arg_end);
    }
    run = run_end + 2;
  }
  for (auto [open, close] : split_groups_) {
    size_t ko = run_of(open), kc = run_of(close);
    uint32_t run_begin_o = ko == 0 ? 0 : slots_[ko - 1] + 2;
    uint32_t run_begin_c = kc == 0 ? 0 : slots_[kc - 1] + 2;
    out.link(run_start[ko] + (open - run_begin_o), run_start[kc] + (close - run_begin_c));
  }
}

TokenStream at_call_site(TokenRange r) {
  TokenStream out;
  std::vector<uint32_t> open;  // output indices of the groups still open
  for (uint32_t i = r.begin; i < r.end; ++i) {
    const Token& t = (*r.ts)[i];
    const SpanId span = t.span == kCallSite ? kCallSite : t.span | kAtCallSite;
    switch (t.kind) {
      case TokenKind::Ident:
        out.push_ident(r.ts->text(i), span, t.raw);
        break;
      case TokenKind::Punct:
        out.push_punct(static_cast<char>(t.a), t.spacing, span);
        break;
      case TokenKind::Literal:
        out.push_literal(r.ts->text(i), span);
        break;
      case TokenKind::Open:
        open.push_back(out.open(t.delim, span));
        break;
      case TokenKind::Close:
        if (open.empty()) throw InternalError{"at_call_site: the range is not balanced"};
        out.close(open.back(), span);
        open.pop_back();
        break;
    }
  }
  if (!open.empty()) throw InternalError{"at_call_site: the range is not balanced"};
  return out;
}

TokenStream ident_stream(std::string_view text, SpanId span) {
  TokenStream ts;
  bool raw = text.size() > 2 && text[0] == 'r' && text[1] == '#';
  ts.push_ident(raw ? text.substr(2) : text, span, raw);
  return ts;
}

TokenStream literal_stream(std::string_view text, SpanId span) {
  TokenStream ts;
  ts.push_literal(text, span);
  return ts;
}

}  // namespace qv
