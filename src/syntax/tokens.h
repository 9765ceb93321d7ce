// The token model: a flat, balanced buffer of tokens with spans.
#ifndef QUORVEC_SYNTAX_TOKENS_H
#define QUORVEC_SYNTAX_TOKENS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// An opaque source location. The front end that made the stream decodes it;
// 0 is always the call site of the macro.
using SpanId = uint32_t;
inline constexpr SpanId kCallSite = 0;

// A span id with this bit set is the macro's own code at the place of the id
// without the bit: the compiler reports errors there, as at a user's token,
// but treats the token as the expansion's (no lint fires on it). Front ends
// number their spans below this bit.
inline constexpr SpanId kAtCallSite = SpanId{1} << 31;

enum class TokenKind : uint8_t { Ident, Punct, Literal, Open, Close };
enum class Delimiter : uint8_t { Paren, Brace, Bracket, None };
enum class Spacing : uint8_t { Alone, Joint };

// One token. A group is an Open token, its contents and a Close token; each
// of the two stores the index of the other in `partner`, so a whole group is
// skipped in O(1). Text of identifiers and literals lives in the owning
// stream's text pool.
struct Token {
  TokenKind kind;
  Delimiter delim;  // Open, Close
  Spacing spacing;  // Punct
  bool raw;         // Ident written with r#
  SpanId span;      // Open: the group (what rustc reports for it); Close: the closing delimiter
  uint32_t a;       // Ident, Literal: text offset; Punct: the character; Open/Close: partner index
  uint32_t len;     // Ident, Literal: text length
};

// Thrown when a broken internal invariant ends a call. `message` is the exact
// text that becomes the Rust panic message. It is not a std::exception, so
// every front end catches it by name.
struct InternalError {
  std::string message;
};

// An ordered, balanced sequence of tokens that owns its text. Indices into a
// stream are plain uint32_t and stay valid while tokens are only appended.
class TokenStream {
 public:
  uint32_t size() const { return static_cast<uint32_t>(toks_.size()); }
  bool empty() const { return toks_.empty(); }
  const Token& operator[](uint32_t i) const { return toks_[i]; }

  // The text of an identifier (without r#) or literal at index i.
  std::string_view text(uint32_t i) const {
    const Token& t = toks_[i];
    if (t.kind != TokenKind::Ident && t.kind != TokenKind::Literal) return {};
    return std::string_view(pool_).substr(t.a, t.len);
  }
  // The index just past the token tree that starts at i (past a whole group for an Open token).
  uint32_t next(uint32_t i) const { return toks_[i].kind == TokenKind::Open ? toks_[i].a + 1 : i + 1; }

  bool is_punct(uint32_t i, char c) const {
    return toks_[i].kind == TokenKind::Punct && toks_[i].a == static_cast<unsigned char>(c);
  }
  // True when tokens i and i + 1, both before `end`, are the two-character
  // punctuation `ab` (`::`, `->`): `a` joint, then `b`.
  bool is_punct2(uint32_t i, uint32_t end, char a, char b) const {
    return i + 1 < end && is_punct(i, a) && toks_[i].spacing == Spacing::Joint && is_punct(i + 1, b);
  }
  bool is_ident(uint32_t i, std::string_view s) const {
    return toks_[i].kind == TokenKind::Ident && !toks_[i].raw && text(i) == s;
  }
  bool is_open(uint32_t i, Delimiter d) const { return toks_[i].kind == TokenKind::Open && toks_[i].delim == d; }

  void push_ident(std::string_view s, SpanId span, bool raw = false);
  void push_punct(char c, Spacing spacing, SpanId span);
  // Pushes each character of `ops` as punctuation, joint within the run and alone at its end ("::", "->").
  void push_puncts(std::string_view ops, SpanId span);
  void push_literal(std::string_view s, SpanId span);
  // Opens a group and returns the index of its Open token; close it with close().
  uint32_t open(Delimiter d, SpanId span);
  void close(uint32_t open_index, SpanId span);

  // Appends the balanced token range [begin, end) of `src`, spans kept.
  void append(const TokenStream& src, uint32_t begin, uint32_t end);
  void append(const TokenStream& src) { append(src, 0, src.size()); }
  // Appends [begin, end) of `src`, which need not be balanced; the partners
  // of groups cut by the range's ends are left for the caller to link().
  void append_unlinked(const TokenStream& src, uint32_t begin, uint32_t end);
  // The same, for a caller that knows the run [text_begin, text_end) of the
  // source pool holding the range's texts (empty when it has none).
  void append_unlinked(const TokenStream& src, uint32_t begin, uint32_t end, uint32_t text_begin, uint32_t text_end);
  // The run of the pool holding the texts of [begin, end): {UINT32_MAX, 0} when none.
  std::pair<uint32_t, uint32_t> text_run(uint32_t begin, uint32_t end) const;
  // Makes the Open token at `open` and the Close token at `close` partners.
  void link(uint32_t open, uint32_t close) {
    toks_[open].a = close;
    toks_[close].a = open;
  }

  const std::string& pool() const { return pool_; }
  const std::vector<Token>& tokens() const { return toks_; }
  void reserve(size_t ntoks, size_t ntext) {
    toks_.reserve(ntoks);
    pool_.reserve(ntext);
  }

  // Builds a stream from a flat table whose partners are not trusted: every
  // token is checked and groups are matched here. Returns false (and leaves
  // the stream empty) when the table is unbalanced or malformed.
  bool assign_checked(std::vector<Token> toks, std::string pool);

 private:
  uint32_t add_text(std::string_view s);
  std::vector<Token> toks_;
  std::string pool_;
};

// True for the characters rustc's proc-macro interface accepts as
// punctuation, the `'` of a lifetime included.
bool is_proc_macro_punct(uint32_t c);

// A read-only window [begin, end) of a stream: a balanced token range.
struct TokenRange {
  const TokenStream* ts = nullptr;
  uint32_t begin = 0, end = 0;
  bool empty() const { return begin >= end; }
};

}  // namespace qv

#endif
