// libFuzzer target: lexes the input as Rust source and runs every macro on
// it, with the first line as the attribute arguments, both directly and
// through the C entry point as the bridge calls it. Any crash, sanitizer
// report or exception is a bug, an InternalError included: it reaches the
// user as "proc macro panicked" instead of an error at the offending token.
//
//   bash fuzz/run.sh [seconds]   (builds with clang and runs it)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "abi_table.h"
#include "lib.h"
#include "format.h"
#include "syntax/lexer.h"
#include "syntax/printer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  size_t nl = src.find('\n');
  std::string_view args = nl == std::string_view::npos ? std::string_view() : src.substr(0, nl);
  std::string_view item = nl == std::string_view::npos ? src : src.substr(nl + 1);
  qv::LexResult a = qv::lex(args);
  qv::LexResult i = qv::lex(item, static_cast<qv::SpanId>(args.size() + 2));
  if (!a.ok() || !i.ok()) return 0;
  const qv::Table args_table = qv::table_of(a.tokens), item_table = qv::table_of(i.tokens);
  for (qv::Macro m : {qv::Macro::ULE, qv::Macro::VarULE, qv::Macro::MakeULE, qv::Macro::MakeVarULE}) {
    qv::TokenStream out;
    try {
      out = qv::expand(m, a.tokens, i.tokens);
    } catch (const qv::InternalError&) {
      __builtin_trap();
    }
    // The output must print as text that lexes back, and its formatted
    // text must lex to the same tokens.
    qv::LexResult printed = qv::lex(qv::print(out));
    if (!printed.ok()) __builtin_trap();
    qv::LexResult formatted = qv::lex(qv::format(out));
    if (!formatted.ok() || !qv::same_tokens(formatted.tokens, 0, formatted.tokens.size(), printed.tokens, 0,
                                            printed.tokens.size(), nullptr))
      __builtin_trap();

    // Through the entry point, the output table must rebuild, as the bridge
    // rebuilds it, into the same tokens with the same spans.
    QvResult res;
    if (qv_expand(static_cast<uint32_t>(m), args_table.stream(), item_table.stream(), &res) != 0) __builtin_trap();
    std::vector<QvToken> raw(res.tokens, res.tokens + res.len);
    qv::TokenStream rebuilt;
    const std::string why =
        qv::rebuild_output(raw, std::string_view(res.text, res.text_len), args_table, item_table, rebuilt);
    qv_free(&res);
    if (!why.empty() || rebuilt.size() != out.size() ||
        !qv::same_tokens(rebuilt, 0, rebuilt.size(), out, 0, out.size(), nullptr))
      __builtin_trap();
    for (uint32_t k = 0; k < out.size(); ++k)
      if (rebuilt[k].span != out[k].span) __builtin_trap();
  }
  return 0;
}
