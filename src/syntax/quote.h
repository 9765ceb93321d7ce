// The quote builder: generated code written as Rust text with `#name`
// interpolations, lexed once into a template and expanded per call.
#ifndef QUORVEC_SYNTAX_QUOTE_H
#define QUORVEC_SYNTAX_QUOTE_H

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/function_ref.h"
#include "syntax/tokens.h"

namespace qv {

// Writes balanced tokens at an interpolation's place in the output, for
// generated code that would otherwise be built apart and copied in. Any
// callable `void(TokenStream&)` converts to it, a lambda with captures
// included; it is only called during the expansion it is passed to.
using QWriter = FunctionRef<void(TokenStream& out)>;

// One interpolated value: a balanced token range of some stream, spans kept,
// or a writer that appends its tokens in place. A whole-stream argument is
// the stream as it stands when the argument is made, before the expansion
// starts: what it holds does not depend on where it appears in the template.
struct QArg {
  std::string_view name;
  const TokenStream* ts = nullptr;
  uint32_t begin = 0, end = 0;
  std::optional<QWriter> write;
  QArg(std::string_view n, const TokenStream& t) : name(n), ts(&t), begin(0), end(t.size()) {}
  QArg(std::string_view n, TokenRange r) : name(n), ts(r.ts), begin(r.begin), end(r.end) {}
  QArg(std::string_view n, QWriter w) : name(n), write(w) {}
};

// A template of Rust code. `#ident` interpolates the argument of that name;
// `#[...]` and `#!` stay attributes. Every template token carries the call
// site span. Templates are immutable after construction and are meant to be
// function-local statics, lexed once per process.
class Template {
 public:
  // Throws InternalError when `rust` does not lex.
  explicit Template(std::string_view rust);
  // Appends the template to `out`, each `#name` replaced by its argument.
  // Throws InternalError for an interpolation without an argument.
  void expand(TokenStream& out, std::initializer_list<QArg> args) const;

 private:
  size_t run_of(uint32_t i) const;  // which run template token i belongs to
  TokenStream toks_;
  std::vector<uint32_t> slots_;  // index of the `#` of each interpolation, ascending
  // For each run of template tokens around the slots (one more than there
  // are slots), the run of the pool holding its texts.
  std::vector<std::pair<uint32_t, uint32_t>> run_texts_;
  // The template's groups whose two delimiters fall in different runs: the
  // only partners that interpolation invalidates.
  std::vector<std::pair<uint32_t, uint32_t>> split_groups_;
};

// Appends one token of `ts` (a whole group for an Open token).
inline TokenRange tok(const TokenStream& ts, uint32_t i) { return TokenRange{&ts, i, ts.next(i)}; }
inline TokenRange range(const TokenStream& ts, uint32_t b, uint32_t e) { return TokenRange{&ts, b, e}; }

// A copy of the balanced range `r` as the macro's own code: every token, group
// delimiters included, keeps its place but carries `kAtCallSite`, so that
// the compiler lints nothing in it yet reports an error on it where the
// user wrote it. Texts, spacing and raw identifiers are kept.
TokenStream at_call_site(TokenRange r);

// A one-token stream holding an identifier or literal made from text.
TokenStream ident_stream(std::string_view text, SpanId span = kCallSite);
TokenStream literal_stream(std::string_view text, SpanId span = kCallSite);

}  // namespace qv

#endif
