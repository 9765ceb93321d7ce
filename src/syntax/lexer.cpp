#include "syntax/lexer.h"

#include <limits>
#include <vector>

namespace qv {
namespace {

constexpr size_t kNpos = std::numeric_limits<size_t>::max();
// rustc refuses raw strings delimited by more hashes than this.
constexpr size_t kMaxRawHashes = 255;

// The characters lexed as punctuation: those proc_macro hands out as Punct
// but the `'` of a lifetime, which is produced separately, since a bare `'`
// always starts a char or lifetime.
bool is_punct_char(unsigned char c) { return c != '\'' && is_proc_macro_punct(c); }

bool is_ascii_whitespace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_id_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The non-ASCII members of Pattern_White_Space, which rustc skips like spaces.
bool is_unicode_whitespace(uint32_t cp) {
  return cp == 0x85 || cp == 0x200E || cp == 0x200F || cp == 0x2028 || cp == 0x2029;
}

// Returns the offset of the first byte that does not belong to a well-formed
// UTF-8 sequence (overlong forms, surrogates and code points above U+10FFFF
// included), or kNpos when the whole text is valid.
size_t first_invalid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (n - i < len) return i;
    if (p[i + 1] < lo || p[i + 1] > hi) return i;
    for (size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return i;
    i += len;
  }
  return kNpos;
}

// Writes a character of the source for a message: printable ASCII as is,
// anything else as a Rust escape.
std::string show_char(uint32_t cp) {
  static const char kHex[] = "0123456789abcdef";
  switch (cp) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\0':
      return "\\0";
    default:
      break;
  }
  if (cp >= 0x20 && cp < 0x7F) return std::string(1, static_cast<char>(cp));
  std::string out = "\\u{";
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    unsigned d = (cp >> shift) & 0xF;
    if (d != 0 || started || shift == 0) {
      out += kHex[d];
      started = true;
    }
  }
  out += '}';
  return out;
}

enum class Quote : uint8_t { Char, Byte, Str, ByteStr, CStr };

// One pass over the source. The state is the position, the output stream and
// the stack of indices of the Open tokens not closed yet; nothing recurses.
class Lexer {
 public:
  Lexer(std::string_view src, SpanId first_span) : src_(src), n_(src.size()), first_(first_span) {}

  LexResult run() {
    LexResult result;
    if (n_ > kMaxLexSource || n_ > std::numeric_limits<SpanId>::max() - first_) {
      result.error = LexError{0, "source file is too large to lex"};
      return result;
    }
    if (size_t bad = first_invalid_utf8(src_); bad != kNpos) {
      result.error = LexError{static_cast<uint32_t>(bad), "stream did not contain valid UTF-8"};
      return result;
    }
    // Most tokens are a few bytes long. The guess is capped so that a huge
    // comment-heavy input does not commit memory it never uses; the buffers
    // grow geometrically past it.
    const size_t guess = n_ < (size_t{1} << 22) ? n_ : size_t{1} << 22;
    out_.reserve(guess / 4 + 16, guess / 2 + 16);
    if (src_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    while (pos_ < n_ && !failed_) step();
    if (!failed_ && !stack_.empty()) {
      const Token& open = out_[stack_.back()];
      fail(open.span - first_, "unclosed delimiter `" + std::string(1, open_char(open.delim)) + "`");
    }
    if (failed_) {
      result.error = std::move(error_);
      return result;
    }
    result.tokens = std::move(out_);
    return result;
  }

 private:
  unsigned char at(size_t p) const { return p < n_ ? static_cast<unsigned char>(src_[p]) : 0; }
  SpanId span(size_t offset) const { return first_ + static_cast<SpanId>(offset); }

  // The code point at p and its length in bytes; 0 and 0 at the end.
  uint32_t cp_at(size_t p, size_t* len) const {
    if (p >= n_) {
      *len = 0;
      return 0;
    }
    unsigned char c = at(p);
    if (c < 0x80) {
      *len = 1;
      return c;
    }
    size_t l = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t cp = c & (0x3F >> (l - 1));
    for (size_t k = 1; k < l; ++k) cp = (cp << 6) | (at(p + k) & 0x3F);
    *len = l;
    return cp;
  }

  // Identifier characters: the ASCII rules, and every non-ASCII code point
  // except whitespace (an approximation of XID_Start / XID_Continue that
  // accepts everything rustc accepts).
  bool is_id_start_at(size_t p) const {
    unsigned char c = at(p);
    if (p >= n_) return false;
    if (c < 0x80) return is_ascii_id_start(c);
    size_t len;
    return !is_unicode_whitespace(cp_at(p, &len));
  }
  bool is_id_continue_at(size_t p) const { return p < n_ && (is_digit(at(p)) || is_id_start_at(p)); }
  size_t skip_id_continue(size_t p) const {
    while (is_id_continue_at(p)) {
      size_t len;
      cp_at(p, &len);
      p += len;
    }
    return p;
  }

  void fail(size_t offset, std::string message) {
    if (failed_) return;
    failed_ = true;
    error_ = LexError{static_cast<uint32_t>(offset), std::move(message)};
  }

  static char open_char(Delimiter d) { return d == Delimiter::Paren ? '(' : d == Delimiter::Bracket ? '[' : '{'; }

  // Joint iff the next character is punctuation that can continue an
  // operator: not the start of a comment, and not `'`, which begins a
  // lifetime or a char literal (rustc treats those as non-operators).
  Spacing spacing_before(size_t next) const {
    unsigned char c = at(next);
    if (next >= n_ || !is_punct_char(c)) return Spacing::Alone;
    if (c == '/' && (at(next + 1) == '/' || at(next + 1) == '*')) return Spacing::Alone;
    return Spacing::Joint;
  }

  void step() {
    const size_t p = pos_;
    const unsigned char c = at(p);
    if (is_ascii_whitespace(c)) {
      ++pos_;
      return;
    }
    if (c >= 0x80) {
      size_t len;
      uint32_t cp = cp_at(p, &len);
      if (is_unicode_whitespace(cp)) {
        pos_ += len;
        return;
      }
      ident(p);
      return;
    }
    switch (c) {
      case '/':
        if (at(p + 1) == '/') return line_comment(p);
        if (at(p + 1) == '*') return block_comment(p);
        return punct(p);
      case '(':
        return open(p, Delimiter::Paren);
      case '[':
        return open(p, Delimiter::Bracket);
      case '{':
        return open(p, Delimiter::Brace);
      case ')':
        return close(p, Delimiter::Paren);
      case ']':
        return close(p, Delimiter::Bracket);
      case '}':
        return close(p, Delimiter::Brace);
      case '\'':
        return lifetime_or_char(p);
      case '"':
        return quoted(p, p + 1, Quote::Str);
      case 'r':
        if (at(p + 1) == '#' && is_id_start_at(p + 2)) return raw_ident(p);
        if (at(p + 1) == '#' || at(p + 1) == '"') return raw_string(p, p + 1, Quote::Str);
        return ident(p);
      case 'b':
        if (at(p + 1) == '\'') return char_literal(p, p + 1, Quote::Byte);
        if (at(p + 1) == '"') return quoted(p, p + 2, Quote::ByteStr);
        if (at(p + 1) == 'r' && (at(p + 2) == '"' || at(p + 2) == '#')) return raw_string(p, p + 2, Quote::ByteStr);
        return ident(p);
      case 'c':
        if (at(p + 1) == '"') return quoted(p, p + 2, Quote::CStr);
        if (at(p + 1) == 'r' && (at(p + 2) == '"' || at(p + 2) == '#')) return raw_string(p, p + 2, Quote::CStr);
        return ident(p);
      default:
        break;
    }
    if (is_digit(c)) return number(p);
    if (is_ascii_id_start(c)) return ident(p);
    if (is_punct_char(c)) return punct(p);
    fail(p, "unknown start of token: " + show_char(c));
  }

  void punct(size_t p) {
    out_.push_punct(static_cast<char>(at(p)), spacing_before(p + 1), span(p));
    pos_ = p + 1;
  }

  void open(size_t p, Delimiter d) {
    stack_.push_back(out_.open(d, span(p)));
    pos_ = p + 1;
  }

  void close(size_t p, Delimiter d) {
    const char shown = static_cast<char>(at(p));
    if (stack_.empty()) return fail(p, std::string("unexpected closing delimiter: `") + shown + "`");
    if (out_[stack_.back()].delim != d) return fail(p, std::string("mismatched closing delimiter: `") + shown + "`");
    out_.close(stack_.back(), span(p));
    stack_.pop_back();
    pos_ = p + 1;
  }

  // An identifier or keyword. In edition 2021 an identifier directly followed
  // by `#`, `"` or `'` is a reserved prefix, which rustc rejects.
  void ident(size_t p) {
    size_t len;
    cp_at(p, &len);
    size_t e = skip_id_continue(p + len);
    std::string_view text = src_.substr(p, e - p);
    unsigned char next = at(e);
    if (e < n_ && (next == '#' || next == '"' || next == '\'')) {
      return fail(p, "prefix `" + std::string(text) + "` is unknown");
    }
    out_.push_ident(text, span(p));
    pos_ = e;
  }

  // Names that cannot be written as raw identifiers (or raw lifetimes).
  bool check_raw_name(size_t p, std::string_view name) {
    if (name == "crate" || name == "self" || name == "super" || name == "Self" || name == "_") {
      std::string message = "`";
      message += name;
      message += "` cannot be a raw identifier";
      fail(p, std::move(message));
      return false;
    }
    return true;
  }

  void raw_ident(size_t p) {
    size_t e = skip_id_continue(p + 2);
    std::string_view name = src_.substr(p + 2, e - (p + 2));
    if (!check_raw_name(p, name)) return;
    out_.push_ident(name, span(p), true);
    pos_ = e;
  }

  // `'` starts a lifetime or a char literal; rustc decides by looking at the
  // next two characters, exactly as below.
  void lifetime_or_char(size_t p) {
    size_t l1, l2;
    uint32_t first = cp_at(p + 1, &l1);
    uint32_t second = cp_at(p + 1 + l1, &l2);
    bool second_is_quote = l2 == 1 && second == '\'';
    bool can_be_lifetime = !second_is_quote && (is_id_start_at(p + 1) || (l1 == 1 && is_digit(first)));
    if (!can_be_lifetime) return char_literal(p, p, Quote::Char);

    if (first == 'r' && second == '#' && is_id_start_at(p + 3)) {
      size_t e = skip_id_continue(p + 3);
      std::string_view name = src_.substr(p + 3, e - (p + 3));
      if (!check_raw_name(p, name)) return;
      out_.push_punct('\'', Spacing::Joint, span(p));
      out_.push_ident(name, span(p + 1), true);
      pos_ = e;
      return;
    }
    const bool starts_with_number = l1 == 1 && is_digit(first);
    size_t e = skip_id_continue(p + 1 + l1);
    if (at(e) == '\'' && e < n_) {
      // 'ab' is a (malformed) char literal, not a lifetime.
      return char_literal(p, p, Quote::Char);
    }
    if (starts_with_number) return fail(p, "lifetimes cannot start with a number");
    out_.push_punct('\'', Spacing::Joint, span(p));
    out_.push_ident(src_.substr(p + 1, e - (p + 1)), span(p + 1));
    pos_ = e;
  }

  // A char or byte literal whose opening quote is at q (the token itself
  // starts at p, before any `b`). Scans as rustc does, then checks the
  // contents: exactly one character or one escape.
  void char_literal(size_t p, size_t q, Quote kind) {
    const bool byte = kind == Quote::Byte;
    const size_t cs = q + 1;
    size_t l1;
    uint32_t first = cp_at(cs, &l1);
    size_t e = kNpos;  // position of the closing quote
    if (l1 > 0 && at(cs + l1) == '\'' && cs + l1 < n_ && first != '\\') {
      e = cs + l1;
    } else {
      size_t i = cs;
      while (i < n_) {
        unsigned char c = at(i);
        if (c == '\'') {
          e = i;
          break;
        }
        if (c == '/') break;
        if (c == '\n' && at(i + 1) != '\'') break;
        if (c == '\\') {
          i += 2;
          continue;
        }
        ++i;
      }
    }
    if (e == kNpos || e >= n_) {
      return fail(p, byte ? "unterminated byte constant" : "unterminated character literal");
    }
    if (e == cs) return fail(p, byte ? "empty byte literal" : "empty character literal");
    size_t after;
    if (at(cs) == '\\') {
      after = escape(cs, kind);
      if (after == kNpos) return;
    } else {
      size_t len;
      uint32_t cp = cp_at(cs, &len);
      if (cp == '\n' || cp == '\r' || cp == '\t' || cp == '\'') {
        return fail(cs,
                    std::string(byte ? "byte" : "character") + " constant must be escaped: `" + show_char(cp) + "`");
      }
      if (byte && cp >= 0x80) return fail(cs, "non-ASCII character in byte literal");
      after = cs + len;
    }
    if (after != e) {
      return fail(
          p, byte ? "byte literal may only contain one character" : "character literal may only contain one codepoint");
    }
    finish_literal(p, e + 1);
  }

  // Validates the escape whose backslash is at p inside a literal of `kind`
  // and returns the position after it, or kNpos after reporting an error.
  size_t escape(size_t p, Quote kind) {
    const bool bytes = kind == Quote::Byte || kind == Quote::ByteStr;
    const bool ascii_only = kind == Quote::Char || kind == Quote::Str;
    const bool string = kind == Quote::Str || kind == Quote::ByteStr || kind == Quote::CStr;
    const unsigned char c = at(p + 1);
    switch (c) {
      case 'n':
      case 'r':
      case 't':
      case '\\':
      case '\'':
      case '"':
        return p + 2;
      case '0':
        if (kind == Quote::CStr) break;
        return p + 2;
      case 'x': {
        if (!is_hex(at(p + 2)) || !is_hex(at(p + 3))) {
          fail(p, "invalid character in numeric character escape");
          return kNpos;
        }
        int v = hex_value(at(p + 2)) * 16 + hex_value(at(p + 3));
        if (ascii_only && v > 0x7F) {
          fail(p, "out of range hex escape");
          return kNpos;
        }
        if (kind == Quote::CStr && v == 0) break;
        return p + 4;
      }
      case 'u': {
        if (bytes) {
          fail(p, "unicode escape in byte string");
          return kNpos;
        }
        if (at(p + 2) != '{') {
          fail(p, "incorrect unicode escape sequence");
          return kNpos;
        }
        size_t i = p + 3;
        if (at(i) == '}') {
          fail(p, "empty unicode escape");
          return kNpos;
        }
        if (!is_hex(at(i))) {
          fail(p, "invalid start of unicode escape");
          return kNpos;
        }
        uint32_t v = 0;
        int digits = 0;
        while (i < n_ && at(i) != '}') {
          unsigned char d = at(i);
          if (d == '_') {
            ++i;
            continue;
          }
          if (!is_hex(d)) {
            fail(p, d == '\'' || d == '"' ? "unterminated unicode escape" : "invalid character in unicode escape");
            return kNpos;
          }
          if (++digits > 6) {
            fail(p, "overlong unicode escape");
            return kNpos;
          }
          v = v * 16 + static_cast<uint32_t>(hex_value(d));
          ++i;
        }
        if (at(i) != '}' || i >= n_) {
          fail(p, "unterminated unicode escape");
          return kNpos;
        }
        if (v > 0x10FFFF) {
          fail(p, "invalid unicode character escape");
          return kNpos;
        }
        if (v >= 0xD800 && v <= 0xDFFF) {
          fail(p, "invalid unicode character escape");
          return kNpos;
        }
        if (kind == Quote::CStr && v == 0) break;
        return i + 1;
      }
      case '\n':
      case '\r':
        if (!string || (c == '\r' && at(p + 2) != '\n')) {
          fail(p, "unknown character escape: `" + show_char(c) + "`");
          return kNpos;
        }
        {
          // A line continuation swallows the newline and the leading
          // whitespace of the next line.
          size_t i = p + 1;
          while (i < n_ && (at(i) == ' ' || at(i) == '\t' || at(i) == '\n' || at(i) == '\r')) ++i;
          return i;
        }
      default: {
        size_t len;
        uint32_t cp = cp_at(p + 1, &len);
        fail(p, "unknown character escape: `" + show_char(cp) + "`");
        return kNpos;
      }
    }
    fail(p, "null characters in C string literals are not supported");
    return kNpos;
  }

  // A string, byte string or C string whose body starts at `body` (just past
  // the opening quote); the token starts at p.
  void quoted(size_t p, size_t body, Quote kind) {
    size_t i = body;
    size_t e = kNpos;
    while (i < n_) {
      unsigned char c = at(i);
      if (c == '"') {
        e = i;
        break;
      }
      if (c == '\\' && (at(i + 1) == '\\' || at(i + 1) == '"')) ++i;
      ++i;
    }
    if (e == kNpos) {
      return fail(p, kind == Quote::Str       ? "unterminated double quote string"
                     : kind == Quote::ByteStr ? "unterminated double quote byte string"
                                              : "unterminated C string");
    }
    i = body;
    while (i < e) {
      unsigned char c = at(i);
      if (c == '\\') {
        i = escape(i, kind);
        if (i == kNpos) return;
        continue;
      }
      if (!check_string_char(i, kind, false)) return;
      ++i;
    }
    finish_literal(p, e + 1);
  }

  // The checks rustc makes on an unescaped character inside a string.
  bool check_string_char(size_t i, Quote kind, bool raw) {
    unsigned char c = at(i);
    if (c == '\r' && at(i + 1) != '\n') {
      fail(i, raw ? "bare CR not allowed in raw string" : "bare CR not allowed in string, use \\r instead");
      return false;
    }
    if (kind == Quote::ByteStr && c >= 0x80) {
      fail(i, raw ? "non-ASCII character in raw byte string literal" : "non-ASCII character in byte string literal");
      return false;
    }
    if (kind == Quote::CStr && c == 0) {
      fail(i, "null characters in C string literals are not supported");
      return false;
    }
    return true;
  }

  // A raw string: `hashes` is the position just after the prefix (`r`, `br`
  // or `cr`), where the `#`s begin.
  void raw_string(size_t p, size_t hashes, Quote kind) {
    size_t i = hashes;
    while (at(i) == '#' && i < n_) ++i;
    const size_t nhash = i - hashes;
    if (nhash > kMaxRawHashes) {
      return fail(p, "too many `#` symbols: raw strings may be delimited by up to 255 `#` symbols");
    }
    if (i >= n_) return fail(p, "unterminated raw string");
    if (at(i) != '"') {
      size_t len;
      uint32_t cp = cp_at(i, &len);
      return fail(i, "found invalid character; only `#` is allowed in raw string delimitation: " + show_char(cp));
    }
    const size_t body = i + 1;
    size_t e = kNpos;
    for (size_t j = body; j < n_; ++j) {
      if (at(j) != '"') continue;
      size_t k = 0;
      while (k < nhash && j + 1 + k < n_ && at(j + 1 + k) == '#') ++k;
      if (k == nhash) {
        e = j;
        break;
      }
    }
    if (e == kNpos) return fail(p, "unterminated raw string");
    for (size_t j = body; j < e; ++j)
      if (!check_string_char(j, kind, true)) return;
    finish_literal(p, e + 1 + nhash);
  }

  // Numbers as rustc_lexer scans them: a base prefix, digits with `_`, then a
  // fraction only when the dot is not followed by another dot or an
  // identifier (`1..2`, `1.foo()`), an exponent, and any identifier suffix.
  void number(size_t p) {
    int base = 10;
    size_t i = p + 1;
    size_t digits_begin = p;
    bool is_float = false, empty_exponent = false, empty_int = false, check_fraction = true;
    auto eat_decimal = [&]() {
      bool any = false;
      while (is_digit(at(i)) || at(i) == '_') {
        any = any || at(i) != '_';
        ++i;
      }
      return any;
    };
    auto eat_exponent = [&]() {
      if (at(i) == '+' || at(i) == '-') ++i;
      return eat_decimal();
    };
    if (at(p) == '0') {
      unsigned char c = at(i);
      if (c == 'b' || c == 'o' || c == 'x') {
        base = c == 'b' ? 2 : c == 'o' ? 8 : 16;
        ++i;
        digits_begin = i;
        bool any = false;
        if (base == 16) {
          while (is_hex(at(i)) || at(i) == '_') {
            any = any || at(i) != '_';
            ++i;
          }
        } else {
          any = eat_decimal();
        }
        if (!any) {
          empty_int = true;
          check_fraction = false;
        }
      } else if (is_digit(c) || c == '_') {
        eat_decimal();
      } else if (c != '.' && c != 'e' && c != 'E') {
        check_fraction = false;
      }
    } else {
      eat_decimal();
    }
    const size_t digits_end = i;
    if (check_fraction) {
      if (at(i) == '.' && at(i + 1) != '.' && !is_id_start_at(i + 1)) {
        ++i;
        is_float = true;
        if (is_digit(at(i))) {
          eat_decimal();
          if (at(i) == 'e' || at(i) == 'E') {
            ++i;
            empty_exponent = !eat_exponent();
          }
        }
      } else if (at(i) == 'e' || at(i) == 'E') {
        ++i;
        is_float = true;
        empty_exponent = !eat_exponent();
      }
    }
    if (empty_int) return fail(p, "no valid digits found for number");
    if (is_float && base != 10) {
      return fail(p, std::string(base == 2   ? "binary"
                                 : base == 8 ? "octal"
                                             : "hexadecimal") +
                         " float literal is not supported");
    }
    if (empty_exponent) return fail(p, "expected at least one digit in exponent");
    if (base == 2 || base == 8) {
      for (size_t j = digits_begin; j < digits_end; ++j) {
        unsigned char d = at(j);
        if (d != '_' && d - '0' >= base) {
          return fail(j, "invalid digit for a base " + std::to_string(base) + " literal");
        }
      }
    }
    finish_literal(p, i);
  }

  // Takes the identifier suffix that may follow any literal and pushes the
  // literal [p, end + suffix).
  void finish_literal(size_t p, size_t end) {
    size_t e = end;
    if (is_id_start_at(e)) {
      size_t len;
      cp_at(e, &len);
      e = skip_id_continue(e + len);
    }
    out_.push_literal(src_.substr(p, e - p), span(p));
    pos_ = e;
  }

  void line_comment(size_t p) {
    size_t e = src_.find('\n', p);
    if (e == std::string_view::npos) e = n_;
    pos_ = e;
    const unsigned char third = at(p + 2);
    const bool outer = third == '/' && at(p + 3) != '/';
    const bool inner = third == '!';
    if (!outer && !inner) return;
    // With CRLF line ends the comment text keeps no \r, as rustc normalizes them away.
    size_t te = e;
    if (te > p + 3 && at(te - 1) == '\r') --te;
    doc_attribute(p, p + 3, te, inner);
  }

  void block_comment(size_t p) {
    const unsigned char third = at(p + 2);
    const bool outer = third == '*' && at(p + 3) != '*' && at(p + 3) != '/';
    const bool inner = third == '!';
    size_t depth = 1;
    size_t i = p + 2;
    while (i < n_) {
      unsigned char c = at(i);
      if (c == '/' && at(i + 1) == '*') {
        ++depth;
        i += 2;
      } else if (c == '*' && at(i + 1) == '/') {
        i += 2;
        if (--depth == 0) break;
      } else {
        ++i;
      }
    }
    if (depth != 0) return fail(p, outer || inner ? "unterminated block doc-comment" : "unterminated block comment");
    pos_ = i;
    if (outer || inner) doc_attribute(p, p + 3, i - 2, inner);
  }

  // Emits `#[doc = r"TEXT"]` (with `!` after `#` for an inner doc comment),
  // TEXT being source [b, e) with CRLF turned into LF. The raw string gets the
  // fewest `#`s that keep every `"#...` inside the text from ending it.
  void doc_attribute(size_t p, size_t b, size_t e, bool inner) {
    doc_.clear();
    size_t hashes = 0, run = 0;
    for (size_t i = b; i < e; ++i) {
      unsigned char c = at(i);
      if (c == '\r') {
        if (at(i + 1) != '\n' || i + 1 >= e) return fail(i, "bare CR not allowed in doc-comment");
        continue;
      }
      run = c == '"' ? 1 : (c == '#' && run > 0) ? run + 1 : 0;
      if (run > hashes) hashes = run;
      doc_ += static_cast<char>(c);
    }
    lit_.clear();
    lit_ += 'r';
    lit_.append(hashes, '#');
    lit_ += '"';
    lit_ += doc_;
    lit_ += '"';
    lit_.append(hashes, '#');
    const SpanId sp = span(p);
    out_.push_punct('#', Spacing::Alone, sp);
    if (inner) out_.push_punct('!', Spacing::Alone, sp);
    uint32_t group = out_.open(Delimiter::Bracket, sp);
    out_.push_ident("doc", sp);
    out_.push_punct('=', Spacing::Alone, sp);
    out_.push_literal(lit_, sp);
    out_.close(group, sp);
  }

  std::string_view src_;
  size_t n_;
  SpanId first_;
  size_t pos_ = 0;
  TokenStream out_;
  std::vector<uint32_t> stack_;
  std::string doc_, lit_;  // scratch for doc attributes, reused
  bool failed_ = false;
  LexError error_;
};

}  // namespace

LexResult lex(std::string_view source, SpanId first_span) { return Lexer(source, first_span).run(); }

LineColumn line_column(std::string_view source, size_t offset) {
  if (offset > source.size()) offset = source.size();
  LineColumn lc;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (source[i] == '\n') {
      ++lc.line;
      line_start = i + 1;
    }
  }
  for (size_t i = line_start; i < offset; ++i)
    if ((static_cast<unsigned char>(source[i]) & 0xC0) != 0x80) ++lc.column;
  return lc;
}

}  // namespace qv
