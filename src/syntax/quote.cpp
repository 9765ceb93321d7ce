#include "syntax/quote.h"

#include "syntax/lexer.h"

namespace qv {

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
      case TokenKind::Punct:
        toks_.push_punct(static_cast<char>(t.a), t.spacing, kCallSite);
        if (t.a == '#' && i + 1 < src.size() && src[i + 1].kind == TokenKind::Ident) slots_.push_back(i);
        break;
      case TokenKind::Open:
        open.push_back(toks_.open(t.delim, kCallSite));
        break;
      case TokenKind::Close:
        toks_.close(open.back(), kCallSite);
        open.pop_back();
        break;
    }
  }
}

void Template::expand(TokenStream& out, std::initializer_list<QArg> args) const {
  // Copy the runs between interpolations whole, then fix the partners of
  // the template's own groups that an interpolation split. Interpolated
  // tokens are balanced and already linked, so the fix-up skips them.
  const uint32_t start = out.size();
  constexpr size_t kInline = 16;
  uint32_t inline_regions[2 * kInline];
  std::vector<uint32_t> heap_regions;
  uint32_t* regions = inline_regions;
  if (slots_.size() > kInline) {
    heap_regions.resize(2 * slots_.size());
    regions = heap_regions.data();
  }
  uint32_t run = 0;
  for (size_t k = 0; k < slots_.size(); ++k) {
    uint32_t slot = slots_[k];
    out.append_unlinked(toks_, run, slot);
    std::string_view name = toks_.text(slot + 1);
    const QArg* found = nullptr;
    for (const QArg& a : args)
      if (a.name == name) found = &a;
    if (!found) throw InternalError{"quote: no argument named " + std::string(name)};
    regions[2 * k] = out.size();
    if (found->write) {
      found->write(found->ctx, out);
    } else {
      out.append_unlinked(*found->ts, found->begin, found->end == QArg::kWhole ? found->ts->size() : found->end);
    }
    regions[2 * k + 1] = out.size();
    run = slot + 2;
  }
  out.append_unlinked(toks_, run, toks_.size());
  if (!slots_.empty()) out.relink(start, regions, slots_.size());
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
