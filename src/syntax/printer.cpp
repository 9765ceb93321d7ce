/*
 * Turns a range of tokens into Rust text and compares two ranges token by token. Printing is one
 * forward pass that carries a small state, taken from the last token written, and combines it with
 * the next token to decide on a space. Comparison walks both ranges in step to the first mismatch,
 * then builds its message from the same token writer that printing uses.
 */
#include "syntax/printer.h"

namespace qv {
namespace {

char open_char(Delimiter d) { return d == Delimiter::Paren ? '(' : d == Delimiter::Bracket ? '[' : '{'; }
char close_char(Delimiter d) { return d == Delimiter::Paren ? ')' : d == Delimiter::Bracket ? ']' : '}'; }

bool is_close(const Token& t, Delimiter d) { return t.kind == TokenKind::Close && t.delim == d; }
// The character is held as a number in `a`; the unsigned cast keeps a negative `char` from being
// sign-extended and failing to match.
bool is_punct(const Token& t, char c) { return t.kind == TokenKind::Punct && t.a == static_cast<unsigned char>(c); }

// Appends the text of one token (nothing for a none-delimited group's ends).
void append_token(std::string& out, const TokenStream& ts, uint32_t i) {
  const Token& t = ts[i];
  switch (t.kind) {
    case TokenKind::Ident:
      if (t.raw) out += "r#";
      out += ts.text(i);
      break;
    case TokenKind::Literal:
      out += ts.text(i);
      break;
    case TokenKind::Punct:
      out += static_cast<char>(t.a);
      break;
    case TokenKind::Open:
      if (t.delim != Delimiter::None) out += open_char(t.delim);
      break;
    case TokenKind::Close:
      if (t.delim != Delimiter::None) out += close_char(t.delim);
      break;
  }
}

// What the previously printed token asks of the separator before the next.
enum class After : uint8_t { Start, Joint, JointSlash, TightOpen, BraceOpen, Other };

// The separator for "no space unless" rules is decided from both sides.
bool needs_space(After prev, const Token& t) {
  // For `f(a, b)` with an alone comma this yields `f (a , b)`: `(` and `,` each follow an `Other`
  // token and get a space, `a` follows `TightOpen`, and `)` refuses one.
  switch (prev) {
    case After::Start:
      return false;
    case After::Joint:
      return is_close(t, Delimiter::Brace);
    case After::JointSlash:
      return is_punct(t, '/') || is_punct(t, '*') || is_close(t, Delimiter::Brace);
    case After::TightOpen:
      return false;
    case After::BraceOpen:
      return !is_close(t, Delimiter::Brace);
    case After::Other:
      return !is_close(t, Delimiter::Paren) && !is_close(t, Delimiter::Bracket);
  }
  return true;
}

// Identifiers, literals and closing delimiters share `Other`, so only puncts and openers influence
// the separator specially.
After after(const Token& t) {
  switch (t.kind) {
    case TokenKind::Punct:
      if (t.spacing != Spacing::Joint) return After::Other;
      return t.a == '/' ? After::JointSlash : After::Joint;
    case TokenKind::Open:
      return t.delim == Delimiter::Brace ? After::BraceOpen : After::TightOpen;
    default:
      return After::Other;
  }
}

// A short description of one token for a diff message.
std::string describe(const TokenStream& ts, uint32_t i) {
  const Token& t = ts[i];
  std::string text;
  switch (t.kind) {
    case TokenKind::Ident:
      text = "identifier `";
      break;
    case TokenKind::Literal:
      text = "literal `";
      break;
    case TokenKind::Punct:
      text = "punct `";
      break;
    case TokenKind::Open:
      if (t.delim == Delimiter::None) return "start of a none-delimited group";
      text = "`";
      break;
    case TokenKind::Close:
      if (t.delim == Delimiter::None) return "end of a none-delimited group";
      text = "`";
      break;
  }
  append_token(text, ts, i);
  text += '`';
  return text;
}

// Up to kContext tokens on each side of position i of [begin, end), the
// token at i marked with >> <<; none-delimited group ends show as « ».
std::string context(const TokenStream& ts, uint32_t begin, uint32_t end, uint32_t i) {
  constexpr uint32_t kContext = 6;
  // Distances are compared before subtracting, since `i - kContext` would wrap for a small i. This
  // relies on begin <= i <= end. With begin 0, end 20 and i 10, the window is [4, 17).
  const uint32_t from = i - begin > kContext ? i - kContext : begin;
  const uint32_t to = end - i > kContext ? i + kContext + 1 : end;
  std::string out;
  if (from > begin) out += "... ";
  for (uint32_t k = from; k < to; ++k) {
    if (k > from) out += ' ';
    if (k == i) out += ">>";
    const Token& t = ts[k];
    if (t.kind == TokenKind::Open && t.delim == Delimiter::None) {
      out += "\xC2\xAB";
    } else if (t.kind == TokenKind::Close && t.delim == Delimiter::None) {
      out += "\xC2\xBB";
    } else {
      append_token(out, ts, k);
    }
    if (k == i) out += "<<";
  }
  // i equals end when this sequence ran out before the other, so the loop marked nothing and an
  // empty marker shows where the missing token would be: `a b >><<`.
  if (i == end) {
    if (from < end) out += ' ';
    out += ">><<";
  }
  if (to < end) out += " ...";
  return out;
}

bool same_token(const TokenStream& a, uint32_t i, const TokenStream& b, uint32_t j) {
  const Token& x = a[i];
  const Token& y = b[j];
  if (x.kind != y.kind) return false;
  switch (x.kind) {
    case TokenKind::Ident:
      // The text excludes the `r#` prefix, so without the flag `r#type` and `type` would compare
      // equal.
      return x.raw == y.raw && a.text(i) == b.text(j);
    case TokenKind::Literal:
      return a.text(i) == b.text(j);
    case TokenKind::Punct:
      return x.a == y.a;
    case TokenKind::Open:
    case TokenKind::Close:
      // An opener's `a` holds its partner's index, which depends on position in the stream, so it
      // is left out of the comparison.
      return x.delim == y.delim;
  }
  return false;
}

}  // namespace

std::string print(const TokenStream& ts, uint32_t begin, uint32_t end) {
  if (end > ts.size()) end = ts.size();
  std::string out;
  // Must precede the reserve: with begin past end the unsigned difference would wrap to a huge
  // size.
  if (begin >= end) return out;
  out.reserve(static_cast<size_t>(end - begin) * 4);
  After prev = After::Start;
  for (uint32_t i = begin; i < end; ++i) {
    const Token& t = ts[i];
    // Skipping leaves `prev` as it was, so spacing is decided between the visible neighbours: `(`,
    // a none-delimited group holding `a`, then `)` prints `(a)`.
    if ((t.kind == TokenKind::Open || t.kind == TokenKind::Close) && t.delim == Delimiter::None) continue;
    if (needs_space(prev, t)) out += ' ';
    append_token(out, ts, i);
    prev = after(t);
  }
  return out;
}

std::string print(const TokenStream& ts) { return print(ts, 0, ts.size()); }

bool same_tokens(const TokenStream& a, uint32_t ab, uint32_t ae, const TokenStream& b, uint32_t bb, uint32_t be,
                 std::string* diff) {
  if (ae > a.size()) ae = a.size();
  if (be > b.size()) be = b.size();
  // An inverted or out-of-range start becomes an empty range, which keeps the length subtractions
  // below from wrapping.
  if (ab > ae) ab = ae;
  if (bb > be) bb = be;
  const uint32_t na = ae - ab, nb = be - bb;
  const uint32_t n = na < nb ? na : nb;
  uint32_t k = 0;
  while (k < n && same_token(a, ab + k, b, bb + k)) ++k;
  // Matching up to the shorter length is not enough: with 3 against 5 tokens, k stops at 3 and the
  // shorter side is reported as ended.
  if (k == n && na == nb) return true;
  if (diff == nullptr) return false;
  std::string& d = *diff;
  // Replaces whatever the string held; k counts from the start of each range, not of the stream.
  d = "first difference at token " + std::to_string(k) + " (actual has " + std::to_string(na) + " tokens, expected " +
      std::to_string(nb) + ")\n";
  d += "  actual:   " + (k < na ? describe(a, ab + k) : std::string("end of tokens")) + "\n";
  d += "  expected: " + (k < nb ? describe(b, bb + k) : std::string("end of tokens")) + "\n";
  d += "  actual context:   " + context(a, ab, ae, ab + k) + "\n";
  d += "  expected context: " + context(b, bb, be, bb + k);
  return false;
}

}  // namespace qv
