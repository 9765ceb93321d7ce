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
  uint32_t stack_small[32];
  std::vector<uint32_t> stack_big;
  uint32_t depth = 0;
  auto push = [&](uint32_t v) {
    if (depth < 32) {
      stack_small[depth] = v;
    } else {
      stack_big.push_back(v);
    }
    ++depth;
  };
  auto pop = [&]() {
    --depth;
    if (depth < 32) return stack_small[depth];
    uint32_t v = stack_big.back();
    stack_big.pop_back();
    return v;
  };
  size_t slot = 0;
  for (uint32_t i = 0; i < toks_.size(); ++i) {
    const Token& t = toks_[i];
    if (slot < slots_.size() && slots_[slot] == i) {
      ++slot;
      std::string_view name = toks_.text(i + 1);
      const QArg* found = nullptr;
      for (const QArg& a : args)
        if (a.name == name) found = &a;
      if (!found) throw InternalError{"quote: no argument named " + std::string(name)};
      out.append(*found->ts, found->begin, found->end);
      ++i;  // the name
      continue;
    }
    switch (t.kind) {
      case TokenKind::Ident:
        out.push_ident(toks_.text(i), t.span, t.raw);
        break;
      case TokenKind::Literal:
        out.push_literal(toks_.text(i), t.span);
        break;
      case TokenKind::Punct:
        out.push_punct(static_cast<char>(t.a), t.spacing, t.span);
        break;
      case TokenKind::Open:
        push(out.open(t.delim, t.span));
        break;
      case TokenKind::Close:
        out.close(pop(), t.span);
        break;
    }
  }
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
