// quorvec-expand: runs one of the macros on a Rust item read from a file or
// standard input and prints the expansion as Rust text.
// The expansion is printed formatted, as rustfmt would lay it out; --raw
// prints the tokens on one line as the plain printer does. --check prints
// nothing but the expansion's compile errors, each as rustc reports it.
//
// Exit status: 0 when the macro produced output (compile errors included;
// with --check, when there is no compile error), 1 with --check when there
// is one, 2 for a usage error, an unreadable file, source that does not lex
// or output that cannot be written, 101 when the macro panicked (an
// internal error).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib.h"
#include "format.h"
#include "syntax/lexer.h"
#include "syntax/printer.h"
#include "syntax/tokens.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitCompileError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPanic = 101;

constexpr const char* kUsage =
    "usage: quorvec-expand [--raw | --check] MACRO [--args 'TOKENS'] [FILE]\n"
    "  MACRO    ULE, VarULE, make_ule or make_varule\n"
    "  --args   the attribute's arguments, e.g. --args 'FooULE' (ignored by the derives)\n"
    "  FILE     the Rust item to expand; standard input when absent or -\n"
    "  --raw    print the expansion's tokens on one line instead of formatted\n"
    "  --check  print only the expansion's compile errors, as rustc reports them;\n"
    "           exit 1 when there is one\n";

void error(const std::string& message) { std::fprintf(stderr, "quorvec-expand: %s\n", message.c_str()); }

int usage_error(const std::string& message) {
  error(message);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// Reads a whole stream; false with errno set when reading fails.
bool read_all(std::FILE* f, std::string& out) {
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return !std::ferror(f);
}

// Reads FILE, or standard input for "-". On failure prints why and returns nothing.
std::optional<std::string> read_input(const std::string& path) {
  std::string text;
  if (path == "-") {
    if (!read_all(stdin, text)) {
      error("cannot read standard input: " + std::string(std::strerror(errno)));
      return std::nullopt;
    }
    return text;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error("cannot read " + path + ": " + std::strerror(errno));
    return std::nullopt;
  }
  bool ok = read_all(f, text);
  int read_errno = errno;
  std::fclose(f);
  if (!ok) {
    error("cannot read " + path + ": " + std::strerror(read_errno));
    return std::nullopt;
  }
  return text;
}

// Lexes `source`, naming it `name` in an error, which is reported with its
// line and column as compilers do.
std::optional<qv::TokenStream> lex_or_report(const std::string& name, std::string_view source, qv::SpanId first_span) {
  qv::LexResult r = qv::lex(source, first_span);
  if (r.ok()) return std::move(r.tokens);
  qv::LineColumn lc = qv::line_column(source, r.error->offset);
  std::fprintf(stderr, "%s:%u:%u: error: %s\n", name.c_str(), lc.line, lc.column, r.error->message.c_str());
  return std::nullopt;
}

bool is_known_macro_name(std::string_view name) {
  return name == "ULE" || name == "VarULE" || name == "make_ule" || name == "make_varule";
}

// Prints the compile errors of `expansion` to standard error as rustc does
// and returns the exit status of --check.
int report_errors(const qv::TokenStream& expansion, const std::vector<qv::SpanSource>& sources) {
  const std::vector<qv::ErrorMessage> errors = qv::compile_errors(expansion);
  std::string text;
  for (const qv::ErrorMessage& e : errors) {
    if (!text.empty()) text += '\n';
    text += qv::render_error(sources, e);
  }
  if (errors.empty()) return kExitOk;
  text += "\nerror: aborting due to " +
          (errors.size() == 1 ? std::string("1 previous error") : std::to_string(errors.size()) + " previous errors") +
          "\n";
  std::fputs(text.c_str(), stderr);
  return kExitCompileError;
}

int run(int argc, char** argv) {
  std::optional<std::string> macro_name, file, args;
  bool options_done = false, raw = false, check = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!options_done && (arg == "-h" || arg == "--help")) {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (!options_done && arg == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && (arg == "--raw" || arg == "--check")) {
      (arg == "--raw" ? raw : check) = true;
      if (raw && check) return usage_error("--raw and --check exclude each other");
      continue;
    }
    if (!options_done && (arg == "--args" || arg.substr(0, 7) == "--args=")) {
      if (args) return usage_error("--args given twice");
      if (arg == "--args") {
        if (i + 1 >= argc) return usage_error("--args needs a value");
        args = argv[++i];
      } else {
        args = std::string(arg.substr(7));
      }
      continue;
    }
    if (!options_done && arg.size() > 1 && arg[0] == '-') return usage_error("unknown option " + std::string(arg));
    if (!macro_name) {
      macro_name = std::string(arg);
    } else if (!file) {
      file = std::string(arg);
    } else {
      return usage_error("unexpected argument " + std::string(arg));
    }
  }
  if (!macro_name) return usage_error("missing MACRO");

  std::optional<qv::Macro> which = qv::macro_from_name(*macro_name);
  if (!which) {
    if (is_known_macro_name(*macro_name)) {
      return usage_error("the macro `" + *macro_name + "` is not available in this build");
    }
    return usage_error("unknown macro `" + *macro_name + "`: expected ULE, VarULE, make_ule or make_varule");
  }
  const bool is_derive = *which == qv::Macro::ULE || *which == qv::Macro::VarULE;
  if (args && is_derive) error("warning: --args is ignored by the derive " + *macro_name);

  const std::string path = file.value_or("-");
  std::optional<std::string> source = read_input(path);
  if (!source) return kExitUsage;
  if (source->size() > qv::kMaxLexSource) {
    error((path == "-" ? std::string("standard input") : path) + " is too large");
    return kExitUsage;
  }

  // Item spans start at 1 (0 is the call site); argument spans follow them,
  // so every span in the expansion names one place in one of the two texts.
  const std::string item_name = path == "-" ? "<stdin>" : path;
  std::optional<qv::TokenStream> item = lex_or_report(item_name, *source, 1);
  if (!item) return kExitUsage;
  const std::string args_text = args.value_or("");
  const qv::SpanId args_first_span = static_cast<qv::SpanId>(source->size()) + 2;
  std::optional<qv::TokenStream> arg_tokens = lex_or_report("--args", args_text, args_first_span);
  if (!arg_tokens) return kExitUsage;

  qv::TokenStream out = qv::expand_on_deep_stack(*which, *arg_tokens, *item);
  if (check) return report_errors(out, {{item_name, *source, 1}, {"--args", args_text, args_first_span}});
  std::string text = raw ? qv::print(out) + '\n' : qv::format(out);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    error("cannot write the output: " + std::string(std::strerror(errno)));
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const qv::InternalError& e) {
    error("the macro panicked: " + e.message);
    return kExitPanic;
  } catch (const std::exception& e) {
    error(std::string("internal error: ") + e.what());
    return kExitPanic;
  } catch (...) {
    error("internal error: unknown exception");
    return kExitPanic;
  }
}
