/*
 * Turns error messages into Rust tokens that make rustc report them, each message's text first
 * being escaped into a quoted string literal.
 */
#include "syntax/error.h"

namespace qv {

std::string escape_string_literal(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  // Unsigned, because where plain char is signed a UTF-8 byte would be negative and pass the `c <
  // 0x20` test.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // Other control characters are written as \xNN; bytes >= 0x80 belong to
        // UTF-8 sequences and pass through unchanged.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          // High nibble first: 0x1b comes out as `\x1b`.
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

void Error::to_tokens(TokenStream& out) const {
  for (const ErrorMessage& m : messages) {
    out.push_puncts("::", m.start);
    out.push_ident("core", m.start);
    out.push_puncts("::", m.start);
    out.push_ident("compile_error", m.start);
    out.push_punct('!', Spacing::Alone, m.start);
    // A braced invocation stands as an item without a trailing `;`, so those of several messages
    // can simply follow one another.
    uint32_t g = out.open(Delimiter::Brace, m.end);
    out.push_literal(escape_string_literal(m.text), m.end);
    out.close(g, m.end);
  }
}

}  // namespace qv
