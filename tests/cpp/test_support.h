// GoogleTest helpers shared by the unit tests: lexing and parsing Rust text
// that must be well formed, and naming a place in that text by its span.
// The lexer gives every token the span 1 + the byte offset where it starts,
// so a span found in the source text is the span of the token there.
#ifndef QUORVEC_TESTS_TEST_SUPPORT_H
#define QUORVEC_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "syntax/error.h"
#include "syntax/item.h"
#include "syntax/lexer.h"
#include "syntax/tokens.h"

namespace qv {

// Lexes `src`, expecting it to lex; on failure the stream is empty.
inline TokenStream lexed(std::string_view src) {
  LexResult r = lex(src);
  EXPECT_TRUE(r.ok()) << "does not lex: " << src << (r.ok() ? "" : ": " + r.error->message);
  return std::move(r.tokens);
}

// Lexes `src`, turning the identifiers `NONE_OPEN` and `NONE_CLOSE` into the
// bounds of a none-delimited group, the way macro_rules hands over its
// fragments. Spans are 1 + the byte offset of each token.
inline TokenStream lexed_with_none_groups(std::string_view src) {
  TokenStream in = lexed(src);
  TokenStream out;
  std::vector<uint32_t> open;
  for (uint32_t i = 0; i < in.size(); ++i) {
    const Token& t = in[i];
    if (in.is_ident(i, "NONE_OPEN")) {
      open.push_back(out.open(Delimiter::None, t.span));
    } else if (in.is_ident(i, "NONE_CLOSE")) {
      out.close(open.back(), t.span);
      open.pop_back();
    } else if (t.kind == TokenKind::Open) {
      open.push_back(out.open(t.delim, t.span));
    } else if (t.kind == TokenKind::Close) {
      out.close(open.back(), t.span);
      open.pop_back();
    } else {
      out.append(in, i, i + 1);
    }
  }
  return out;
}

// Splits an output into its top-level items: each ends at a top-level `;` or
// just after a top-level brace group, its attributes included.
inline std::vector<std::pair<uint32_t, uint32_t>> items_of(const TokenStream& out) {
  std::vector<std::pair<uint32_t, uint32_t>> items;
  uint32_t begin = 0;
  for (uint32_t i = 0; i < out.size();) {
    bool ends = out.is_punct(i, ';') || out.is_open(i, Delimiter::Brace);
    bool attr = out.is_punct(i, '#') && i + 1 < out.size() && out.is_open(i + 1, Delimiter::Bracket);
    i = attr ? out.next(i + 1) : out.next(i);
    if (ends) {
      items.emplace_back(begin, i);
      begin = i;
    }
  }
  if (begin < out.size()) items.emplace_back(begin, out.size());
  return items;
}

// A stream with the item parsed from it and the outcome of the parse. The
// item points into the stream, so the pair lives on the heap and never moves.
struct Parsed {
  TokenStream ts;
  Item item;
  Error err;
  bool ok = false;
};

// Parses `ts` as an item, recording whether that succeeded and the error if
// not, without expecting either outcome.
inline std::unique_ptr<Parsed> parse_stream(TokenStream ts) {
  auto p = std::make_unique<Parsed>();
  p->ts = std::move(ts);
  p->ok = parse_item(p->ts, p->item, p->err);
  return p;
}

// The first error message of a failed parse, or "" when there is none.
inline std::string error_text(const Parsed& p) { return p.err.messages.empty() ? "" : p.err.messages[0].text; }

// Lexes and parses `src`, expecting it to be a well-formed item.
inline std::unique_ptr<Parsed> parse(std::string_view src) {
  auto p = parse_stream(lexed(src));
  EXPECT_TRUE(p->ok) << src << ": " << error_text(*p);
  return p;
}

// The span lexed() gives the token at the nth occurrence of `marker` in
// `src`: 1 + its byte offset. A negative nth counts from the end, -1 being
// the last occurrence. An empty marker names no place in the source and
// gives the call site; so does a missing occurrence, which also fails.
inline SpanId span_at(std::string_view src, std::string_view marker, int nth = 0) {
  if (marker.empty()) return kCallSite;
  size_t pos;
  if (nth >= 0) {
    pos = src.find(marker);
    for (int i = 0; i < nth && pos != std::string_view::npos; ++i) pos = src.find(marker, pos + 1);
  } else {
    pos = src.rfind(marker);
    for (int i = -1; i > nth && pos != std::string_view::npos; --i)
      pos = pos == 0 ? std::string_view::npos : src.rfind(marker, pos - 1);
  }
  EXPECT_NE(pos, std::string_view::npos) << "occurrence " << nth << " of " << marker << " not in " << src;
  return pos == std::string_view::npos ? kCallSite : static_cast<SpanId>(pos + 1);
}

}  // namespace qv

#endif
