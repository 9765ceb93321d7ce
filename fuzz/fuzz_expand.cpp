// libFuzzer target: lexes the input as Rust source and runs every macro on
// it, with the first line as the attribute arguments. Any crash, sanitizer
// report or exception other than InternalError is a bug.
//
//   bash fuzz/run.sh [seconds]   (builds with clang and runs it)
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib.h"
#include "syntax/lexer.h"
#include "syntax/printer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  size_t nl = src.find('\n');
  std::string_view args = nl == std::string_view::npos ? std::string_view() : src.substr(0, nl);
  std::string_view item = nl == std::string_view::npos ? src : src.substr(nl + 1);
  qv::LexResult a = qv::lex(args);
  qv::LexResult i = qv::lex(item);
  if (!a.ok() || !i.ok()) return 0;
  for (qv::Macro m : {qv::Macro::ULE, qv::Macro::VarULE, qv::Macro::MakeULE}) {
    try {
      qv::TokenStream out = qv::expand(m, a.tokens, i.tokens);
      // The output must print as text that lexes back.
      if (!qv::lex(qv::print(out)).ok()) __builtin_trap();
    } catch (const qv::InternalError&) {
      // A broken invariant reported as a panic is an acceptable outcome.
    }
  }
  return 0;
}
