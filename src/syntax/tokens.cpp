/*
 * Builds token streams from two buffers: a vector of fixed-size tokens and a string pool that
 * identifiers and literals point into by offset and length. The push functions append to the end,
 * while open() and close() bracket a group and cross-link its two ends. Copies between streams go
 * through append_unlinked(), which moves a block of tokens and a run of text, then rebases offsets
 * and partner indices. assign_checked() instead takes a ready-made table and accepts it once its
 * bounds hold and its groups match.
 */
#include "syntax/tokens.h"

#include <cstring>
#include <limits>

namespace qv {

uint32_t TokenStream::add_text(std::string_view s) {
  // Offsets are 32-bit, so the size is checked before the pool grows and the casts to uint32_t
  // lose no bits.
  if (pool_.size() + s.size() > std::numeric_limits<uint32_t>::max()) throw InternalError{"token text exceeds 4 GiB"};
  auto off = static_cast<uint32_t>(pool_.size());
  pool_.append(s);
  return off;
}

void TokenStream::push_ident(std::string_view s, SpanId span, bool raw) {
  uint32_t off = add_text(s);
  toks_.push_back(
      Token{TokenKind::Ident, Delimiter::None, Spacing::Alone, raw, span, off, static_cast<uint32_t>(s.size())});
}

void TokenStream::push_punct(char c, Spacing spacing, SpanId span) {
  // The cast through unsigned char keeps a negative `char` from sign-extending into `a`;
  // is_punct() casts the same way, so the two compare equal.
  toks_.push_back(Token{TokenKind::Punct, Delimiter::None, spacing, false, span, static_cast<unsigned char>(c), 0});
}

void TokenStream::push_puncts(std::string_view ops, SpanId span) {
  for (size_t i = 0; i < ops.size(); ++i)
    push_punct(ops[i], i + 1 < ops.size() ? Spacing::Joint : Spacing::Alone, span);
}

void TokenStream::push_literal(std::string_view s, SpanId span) {
  uint32_t off = add_text(s);
  toks_.push_back(
      Token{TokenKind::Literal, Delimiter::None, Spacing::Alone, false, span, off, static_cast<uint32_t>(s.size())});
}

uint32_t TokenStream::open(Delimiter d, SpanId span) {
  auto i = size();
  // The partner is 0 until close() fills it in, so next() cannot skip this group before then.
  toks_.push_back(Token{TokenKind::Open, d, Spacing::Alone, false, span, 0, 0});
  return i;
}

void TokenStream::close(uint32_t open_index, SpanId span) {
  if (open_index >= size() || toks_[open_index].kind != TokenKind::Open)
    throw InternalError{"close() without a matching open()"};
  auto i = size();
  toks_[open_index].a = i;
  toks_.push_back(Token{TokenKind::Close, toks_[open_index].delim, Spacing::Alone, false, span, open_index, 0});
}

std::pair<uint32_t, uint32_t> TokenStream::text_run(uint32_t begin, uint32_t end) const {
  // In token order for every stream built here, but taking the least and greatest keeps any order safe.
  uint32_t text_begin = UINT32_MAX, text_end = 0;
  // Texts at offsets 4 (length 3) and 9 (length 2) give {4, 11}, the bytes between them included.
  // With no texts, begin stays above end, which append_unlinked() takes as nothing to copy.
  for (uint32_t i = begin; i < end; ++i) {
    const Token& t = toks_[i];
    if (t.kind == TokenKind::Ident || t.kind == TokenKind::Literal) {
      if (t.a < text_begin) text_begin = t.a;
      if (t.a + t.len > text_end) text_end = t.a + t.len;
    }
  }
  return {text_begin, text_end};
}

void TokenStream::append_unlinked(const TokenStream& src, uint32_t begin, uint32_t end) {
  if (begin >= end) return;
  auto [text_begin, text_end] = src.text_run(begin, end);
  append_unlinked(src, begin, end, text_begin, text_end);
}

void TokenStream::append_unlinked(const TokenStream& src, uint32_t begin, uint32_t end, uint32_t text_begin,
                                  uint32_t text_end) {
  if (begin >= end) return;
  // The texts are copied as one run and the tokens as one block (with
  // geometric growth); then text offsets and partners are rebased in place.
  int64_t text_shift = 0;
  if (text_begin < text_end) {
    text_shift = static_cast<int64_t>(add_text(std::string_view(src.pool_).substr(text_begin, text_end - text_begin))) -
                 static_cast<int64_t>(text_begin);
  }
  // Taken before the insert, while size() is still where the block will start. The shift can be
  // negative, hence the signed arithmetic: copying [10, 14) into a stream of 3 tokens gives -7, so
  // a group with its ends at 10 and 13 lands at 3 and 6.
  const int64_t shift = static_cast<int64_t>(size()) - static_cast<int64_t>(begin);
  const size_t first = toks_.size();
  toks_.insert(toks_.end(), src.toks_.begin() + begin, src.toks_.begin() + end);
  for (size_t i = first; i < toks_.size(); ++i) {
    Token& t = toks_[i];
    switch (t.kind) {
      case TokenKind::Ident:
      case TokenKind::Literal:
        t.a = static_cast<uint32_t>(static_cast<int64_t>(t.a) + text_shift);
        break;
      case TokenKind::Open:
      case TokenKind::Close:
        t.a = static_cast<uint32_t>(static_cast<int64_t>(t.a) + shift);
        break;
      case TokenKind::Punct:
        break;
    }
  }
}

void TokenStream::append(const TokenStream& src, uint32_t begin, uint32_t end) {
  // A balanced range keeps its partners correct under the constant shift.
  append_unlinked(src, begin, end);
}

bool TokenStream::assign_checked(std::vector<Token> toks, std::string pool) {
  // Cleared first, so the early returns below leave the stream empty.
  toks_.clear();
  pool_.clear();
  if (toks.size() >= std::numeric_limits<uint32_t>::max() || pool.size() > std::numeric_limits<uint32_t>::max())
    return false;
  std::vector<uint32_t> stack;
  for (uint32_t i = 0; i < toks.size(); ++i) {
    Token& t = toks[i];
    switch (t.kind) {
      case TokenKind::Ident:
      case TokenKind::Literal:
        // Comparing `len` with the room left after `a` avoids a 32-bit wrap in `a + len`. With a
        // 10-byte pool, offset 8 and length 3 fail because 3 > 2.
        if (t.a > pool.size() || t.len > pool.size() - t.a || t.len == 0) return false;
        break;
      case TokenKind::Punct:
        if (t.a == 0 || t.a > 127) return false;
        break;
      case TokenKind::Open:
        stack.push_back(i);
        break;
      case TokenKind::Close:
        if (stack.empty() || toks[stack.back()].delim != t.delim) return false;
        // Partners held by the table are overwritten: for `( x )`, tokens 0 and 2 get 2 and 0.
        toks[stack.back()].a = i;
        t.a = stack.back();
        stack.pop_back();
        break;
      default:
        return false;
    }
  }
  if (!stack.empty()) return false;
  toks_ = std::move(toks);
  pool_ = std::move(pool);
  return true;
}

bool is_proc_macro_punct(uint32_t c) {
  switch (c) {
    case '=':
    case '<':
    case '>':
    case '!':
    case '~':
    case '+':
    case '-':
    case '*':
    case '/':
    case '%':
    case '^':
    case '&':
    case '|':
    case '@':
    case '.':
    case ',':
    case ';':
    case ':':
    case '#':
    case '$':
    case '?':
    case '\'':
      return true;
    default:
      return false;
  }
}

}  // namespace qv
