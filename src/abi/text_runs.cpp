#include "abi/text_runs.h"

#include <cstring>

namespace qv {

namespace {

// Whether token t (not a group delimiter) of a stream can be part of a text
// run, `next` being the token after it or null at the end: it is at the
// call site and printing it, then lexing the text, gives it back with its
// spacing. A joint punct is only kept joint by the lexer when punctuation
// follows that continues an operator (not `'`, and no `//` or `/*`); a `'`
// only prints as the start of a lifetime. `text` is the stream's pool.
// Always inlined, like the other helpers of the passes below: the core is
// built at -Og, which inlines nothing else, and they run for every token.
[[gnu::always_inline]] inline bool leaf_is_text(const Token& t, const Token* next, const char* text) {
  if (t.span != kCallSite) return false;
  switch (t.kind) {
    case TokenKind::Ident:
      return t.len > 0;
    case TokenKind::Literal:
      return t.len > 0 && text[t.a] != '-';
    case TokenKind::Punct: {
      if (!is_proc_macro_punct(t.a)) return false;
      if (t.a == '\'') {
        return t.spacing == Spacing::Joint && next && next->kind == TokenKind::Ident && !next->raw;
      }
      if (t.spacing == Spacing::Alone) return true;
      if (!next || next->kind != TokenKind::Punct || next->a == '\'') return false;
      return !(t.a == '/' && (next->a == '/' || next->a == '*'));
    }
    default:
      return false;
  }
}

[[gnu::always_inline]] inline bool is_joint_punct(const Token& t) {
  return t.kind == TokenKind::Punct && t.spacing == Spacing::Joint;
}

}  // namespace

std::vector<TextRun> text_runs(const TokenStream& ts) {
  // Raw pointers and a stack in a buffer of its own: this runs over every
  // token a macro outputs, and the core is built at -Og, which calls rather
  // than inlines vector accessors.
  const uint32_t n = ts.size();
  const Token* toks = ts.tokens().data();
  const char* text = ts.pool().data();
  // Pass 1: which token trees are text as a whole. A leaf by the rules
  // above; a group when both delimiters are at the call site, it is not
  // none-delimited and everything inside is text.
  std::vector<uint8_t> whole_buf(n, 0);
  uint8_t* whole = whole_buf.data();  // for an open group: whether it is text so far
  std::vector<uint32_t> open_buf(n);
  uint32_t* open = open_buf.data();  // the open groups, innermost last
  uint32_t depth = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const Token& t = toks[i];
    if (t.kind == TokenKind::Open) {
      whole[i] = t.span == kCallSite && t.delim != Delimiter::None;
      open[depth++] = i;
      continue;
    }
    bool ok;
    uint32_t at = i;
    if (t.kind == TokenKind::Close) {
      if (depth == 0) throw InternalError{"text_runs: unbalanced stream"};
      at = open[--depth];
      ok = whole[at] && t.span == kCallSite;
    } else {
      ok = leaf_is_text(t, i + 1 < n ? &toks[i + 1] : nullptr, text);
    }
    whole[at] = ok;
    if (!ok && depth > 0) whole[open[depth - 1]] = 0;
  }

  // Pass 2: the maximal runs of whole trees at each level. A run that would
  // end in a joint punct gives that punct (and the joint sequence it ends)
  // back; a punct or identifier just after a joint punct outside any run
  // does not start one.
  std::vector<TextRun> runs;
  uint32_t begin = UINT32_MAX;
  for (uint32_t i = 0; i <= n;) {
    const Token* t = i < n ? &toks[i] : nullptr;
    if (t && t->kind != TokenKind::Close && whole[i]) {
      const bool glued =
          i > 0 && is_joint_punct(toks[i - 1]) && (t->kind == TokenKind::Punct || t->kind == TokenKind::Ident);
      if (begin == UINT32_MAX && glued) {
        ++i;
        continue;
      }
      if (begin == UINT32_MAX) begin = i;
      i = t->kind == TokenKind::Open ? t->a + 1 : i + 1;
      continue;
    }
    // The end, a Close (which ends the run inside its group), a leaf that
    // is not text, or a group that is not text (whose contents are scanned
    // next) ends the run before it.
    if (begin != UINT32_MAX) {
      uint32_t end = i;
      while (end > begin && is_joint_punct(toks[end - 1])) --end;
      if (end > begin) runs.push_back(TextRun{begin, end});
      begin = UINT32_MAX;
    }
    ++i;
  }
  return runs;
}

void append_run_text(const TokenStream& ts, TextRun run, std::string& out) {
  // Sized once and written through a pointer, tokens read through one: this
  // runs for every token a macro outputs.
  const Token* toks = ts.tokens().data();
  size_t bound = 0;
  for (uint32_t i = run.begin; i < run.end; ++i) bound += toks[i].len + 3;
  const size_t start = out.size();
  out.resize(start + bound);
  char* p = out.data() + start;
  const char* pool = ts.pool().data();
  for (uint32_t i = run.begin; i < run.end; ++i) {
    const Token& t = toks[i];
    switch (t.kind) {
      case TokenKind::Ident:
        if (t.raw) {
          *p++ = 'r';
          *p++ = '#';
        }
        [[fallthrough]];
      case TokenKind::Literal:
        std::memcpy(p, pool + t.a, t.len);
        p += t.len;
        break;
      case TokenKind::Punct:
        *p++ = static_cast<char>(t.a);
        if (t.spacing == Spacing::Joint) continue;
        break;
      case TokenKind::Open:
        *p++ = t.delim == Delimiter::Brace ? '{' : t.delim == Delimiter::Bracket ? '[' : '(';
        break;
      case TokenKind::Close:
        *p++ = t.delim == Delimiter::Brace ? '}' : t.delim == Delimiter::Bracket ? ']' : ')';
        break;
    }
    if (i + 1 < run.end) *p++ = ' ';
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

}  // namespace qv
