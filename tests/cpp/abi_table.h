// Token tables as the bridge (src/bridge/flatten.rs) builds them for
// qv_expand, and the bridge's rebuilding of an output table into the stream
// it stands for (src/bridge/rebuild.rs).
// Shared by the entry point's tests and the fuzz target, so both check the
// output the way the bridge reads it. Nothing here depends on a test
// framework: a fault is returned as a description.
#ifndef QUORVEC_DERIVE_TESTS_ABI_TABLE_H
#define QUORVEC_DERIVE_TESTS_ABI_TABLE_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "abi/abi.h"
#include "syntax/lexer.h"
#include "syntax/tokens.h"

namespace qv {

// A token table, owning its records and its text.
struct Table {
  std::vector<QvToken> toks;
  std::string text;
  QvStream stream() const { return QvStream{toks.data(), toks.size(), text.data(), text.size()}; }
};

// The table of a stream; each token keeps its span as its id (the lexer's
// spans are 1 + byte offset, so no user token has id 0).
inline Table table_of(const TokenStream& ts) {
  Table t;
  for (uint32_t i = 0; i < ts.size(); ++i) {
    const Token& k = ts[i];
    QvToken q{0, 0, 0, k.span, static_cast<uint32_t>(t.text.size()), 0};
    switch (k.kind) {
      case TokenKind::Ident:
        q.kind = k.raw ? QV_RAW_IDENT : QV_IDENT;
        t.text += ts.text(i);
        break;
      case TokenKind::Literal:
        q.kind = QV_LITERAL;
        t.text += ts.text(i);
        break;
      case TokenKind::Punct:
        q.kind = QV_PUNCT;
        q.flag = k.spacing == Spacing::Joint ? QV_JOINT : QV_ALONE;
        t.text += static_cast<char>(k.a);
        break;
      case TokenKind::Open:
      case TokenKind::Close:
        q.kind = k.kind == TokenKind::Open ? QV_OPEN : QV_CLOSE;
        q.flag = static_cast<uint8_t>(k.delim);
        break;
    }
    q.text_len = static_cast<uint32_t>(t.text.size()) - q.text_off;
    t.toks.push_back(q);
  }
  return t;
}

namespace abi_table_detail {

// Appends the token of one basic record (ident, punct, literal, group
// delimiter) of a table whose text is `text`; `open` holds the groups open.
inline std::string push_record(const QvToken& q, std::string_view text, TokenStream& out, std::vector<uint32_t>& open) {
  if (size_t{q.text_off} + q.text_len > text.size()) return "a record's text is outside the buffer";
  std::string_view s = text.substr(q.text_off, q.text_len);
  switch (q.kind) {
    case QV_IDENT:
    case QV_RAW_IDENT:
      out.push_ident(s, q.span, q.kind == QV_RAW_IDENT);
      return "";
    case QV_LITERAL:
      out.push_literal(s, q.span);
      return "";
    case QV_PUNCT:
      if (s.size() != 1) return "a punct record's text is not one character";
      out.push_punct(s[0], q.flag == QV_JOINT ? Spacing::Joint : Spacing::Alone, q.span);
      return "";
    case QV_OPEN:
      open.push_back(out.open(static_cast<Delimiter>(q.flag), q.span));
      return "";
    case QV_CLOSE:
      if (open.empty()) return "a close record without its open record";
      if (out[open.back()].delim != static_cast<Delimiter>(q.flag)) return "a close record of another delimiter";
      out.close(open.back(), q.span);
      open.pop_back();
      return "";
    default:
      return "a record of kind " + std::to_string(q.kind) + " where a token belongs";
  }
}

// Appends the token trees [begin, end) of `src` at the call site, as
// rustc's TokenStream::from_str gives them to the bridge.
inline void push_call_site(const TokenStream& src, uint32_t begin, uint32_t end, TokenStream& out) {
  std::vector<uint32_t> open;
  for (uint32_t i = begin; i < end; ++i) {
    const Token& t = src[i];
    switch (t.kind) {
      case TokenKind::Ident:
        out.push_ident(src.text(i), kCallSite, t.raw);
        break;
      case TokenKind::Literal:
        out.push_literal(src.text(i), kCallSite);
        break;
      case TokenKind::Punct:
        out.push_punct(static_cast<char>(t.a), t.spacing, kCallSite);
        break;
      case TokenKind::Open:
        open.push_back(out.open(t.delim, kCallSite));
        break;
      case TokenKind::Close:
        out.close(open.back(), kCallSite);
        open.pop_back();
        break;
    }
  }
}

}  // namespace abi_table_detail

// Rebuilds the stream an output table (`raw`, with its text) stands for, the
// way the bridge does: lexes the source of the first record, then follows
// the records, taking the source's runs in turn and the input trees of
// `args` and `item` for same-as-input records. Returns "" when the table is
// well formed, else what is wrong with it.
inline std::string rebuild_output(const std::vector<QvToken>& raw, std::string_view text, const Table& args,
                                  const Table& item, TokenStream& out) {
  using namespace abi_table_detail;
  if (raw.empty()) return "";
  if (raw[0].kind != QV_TEXT) return "the first record is not the source";
  if (size_t{raw[0].text_off} + raw[0].text_len > text.size()) return "the source is outside the buffer";
  LexResult lexed = lex(text.substr(raw[0].text_off, raw[0].text_len));
  if (!lexed.ok()) return "the source does not lex";
  const TokenStream& src = lexed.tokens;

  // The first record of each span id in the input tables.
  std::map<uint32_t, std::pair<const Table*, size_t>> by_span;
  for (const Table* t : {&args, &item})
    for (size_t k = 0; k < t->toks.size(); ++k) by_span.emplace(t->toks[k].span, std::make_pair(t, k));

  uint32_t pos = 0;
  std::vector<uint32_t> open;
  for (size_t k = 1; k < raw.size(); ++k) {
    const QvToken& q = raw[k];
    std::string why;
    switch (q.kind) {
      case QV_KEEP: {
        if (pos >= src.size()) return "a run record past the source's runs";
        if (!src.is_open(pos, Delimiter::Paren)) return "a run is not in parentheses";
        const uint32_t close = src[pos].a;
        uint32_t trees = 0;
        for (uint32_t i = pos + 1; i < close; i = src.next(i)) ++trees;
        if (trees != q.text_len) return "a run record counts another number of trees than its run";
        push_call_site(src, pos + 1, close, out);
        pos = close + 1;
        break;
      }
      case QV_SAME: {
        // The input tree whose first record has this span (its whole group
        // for an open record), as the bridge hands back its own tree.
        auto found = by_span.find(q.span);
        if (found == by_span.end()) return "a same-as-input record names a span that no input token has";
        const auto [t, first] = found->second;
        std::vector<uint32_t> same_open;
        size_t depth = 0, j = first;
        do {
          const QvToken& r = t->toks[j++];
          if (r.kind == QV_OPEN) ++depth;
          if (r.kind == QV_CLOSE) --depth;
          why = push_record(r, t->text, out, same_open);
        } while (why.empty() && depth > 0 && j < t->toks.size());
        if (why.empty() && !same_open.empty()) why = "a same-as-input tree is not closed";
        break;
      }
      default:
        why = push_record(q, text, out, open);
    }
    if (!why.empty()) return why;
  }
  if (!open.empty()) return "a group of the records is not closed";
  if (pos != src.size()) return "the source has more runs than the records";
  return "";
}

}  // namespace qv

#endif  // QUORVEC_DERIVE_TESTS_ABI_TABLE_H
