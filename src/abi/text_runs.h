// Text runs: the stretches of an output stream that cross the C ABI to
// rustc as Rust source text rather than token by token (see abi/abi.h).
#ifndef QUORVEC_ABI_TEXT_RUNS_H
#define QUORVEC_ABI_TEXT_RUNS_H

#include <cstdint>
#include <string>
#include <vector>

#include "syntax/tokens.h"

namespace qv {

// A run of token trees [begin, end) at one nesting level that can cross to
// rustc as source text: every token in it is at the call site, and the text
// print() gives the range lexes back to exactly these tokens, spacing
// included. So a run holds no none-delimited group (that would lex back as
// its bare contents), no literal with a leading `-` (rustc's lexer makes two
// tokens of it), no `'` that does not start a lifetime, and no joint punct
// that is not followed, inside the run, by punctuation that keeps it joint.
// The last rule means a run never ends inside a joint sequence (`::`, `->`,
// `=>`, `..=`) or between the `'` and the name of a lifetime; neither does a
// run start just after a joint punct outside it. A group belongs to a run
// only whole, with both delimiters at the call site.
struct TextRun {
  uint32_t begin, end;
};

// The maximal text runs of `ts`, in token order; runs inside a group that is
// not itself text come right after the run (if any) that ends before it.
// Linear in the size of the stream and free of recursion.
std::vector<TextRun> text_runs(const TokenStream& ts);

// Appends the source text of a text run of `ts` to `out`: its tokens
// separated by one space, except that a joint punct is followed directly by
// the next token, and a raw identifier written with `r#`. It lexes back to
// exactly the run's tokens.
void append_run_text(const TokenStream& ts, TextRun run, std::string& out);

}  // namespace qv

#endif
