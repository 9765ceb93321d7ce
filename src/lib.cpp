#include "lib.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "abi.h"
#include "make_ule/make_ule.h"
#include "make_varule/make_varule.h"
#include "syntax/error.h"
#include "syntax/item.h"
#include "syntax/quote.h"
#include "ule/ule.h"
#include "varule/varule.h"

namespace qv {

std::optional<Macro> macro_from_name(std::string_view name) {
  if (name == "ULE") return Macro::ULE;
  if (name == "VarULE") return Macro::VarULE;
  if (name == "make_ule") return Macro::MakeULE;
  if (name == "make_varule") return Macro::MakeVarULE;
  return std::nullopt;
}

TokenStream expand(Macro which, const TokenStream& args, const TokenStream& item) {
  Item it;
  Error err;
  if (!parse_item(item, it, err)) return err.to_tokens();
  switch (which) {
    case Macro::ULE:
      return ule::derive_impl(it);
    case Macro::VarULE:
      return varule::derive_impl(it, nullptr);
    case Macro::MakeULE:
    case Macro::MakeVarULE: {
      // The argument is exactly one identifier; otherwise only its error is
      // output and the item is not re-emitted.
      uint32_t id;
      if (!parse_ident(args, 0, args.size(), id, err)) return err.to_tokens();
      TokenStream ule_name;
      ule_name.append(args, id, id + 1);
      if (which == Macro::MakeULE) return make_ule::make_ule_impl(ule_name, std::move(it));
      return make_varule::make_varule_impl(ule_name, std::move(it));
    }
  }
  throw InternalError{"unknown macro"};
}

}  // namespace qv

namespace {

using namespace qv;

bool to_stream(const QvStream& in, TokenStream& out) {
  if (in.len && !in.tokens) return false;
  if (in.text_len && !in.text) return false;
  std::vector<Token> toks;
  toks.reserve(in.len);
  for (size_t i = 0; i < in.len; ++i) {
    const QvToken& q = in.tokens[i];
    Token t{TokenKind::Ident, Delimiter::None, Spacing::Alone, false, q.span, q.text_off, q.text_len};
    switch (q.kind) {
      case QV_IDENT:
        break;
      case QV_RAW_IDENT:
        t.raw = true;
        break;
      case QV_LITERAL:
        t.kind = TokenKind::Literal;
        break;
      case QV_PUNCT:
        // Punctuation carries its character as its one byte of text.
        if (q.text_len != 1 || q.text_off >= in.text_len) return false;
        t.kind = TokenKind::Punct;
        t.spacing = q.flag == QV_JOINT ? Spacing::Joint : Spacing::Alone;
        t.a = static_cast<unsigned char>(in.text[q.text_off]);
        t.len = 0;
        break;
      case QV_OPEN:
      case QV_CLOSE:
        if (q.flag > QV_NONE) return false;
        t.kind = q.kind == QV_OPEN ? TokenKind::Open : TokenKind::Close;
        t.delim = static_cast<Delimiter>(q.flag);
        t.a = 0;
        t.len = 0;
        break;
      default:
        return false;
    }
    toks.push_back(t);
  }
  return out.assign_checked(std::move(toks), std::string(in.text ? in.text : "", in.text_len));
}

// How deep the parser may have to recurse on this input, an upper bound that
// is cheap to compute: groups, plus every punctuation that starts a nested
// type without a group (`<` of generic arguments and qualified paths, `&` of
// a reference, `*` of a raw pointer, `-` of a `->` return type).
size_t nesting_bound(const TokenStream& ts) {
  size_t depth = 0, max_depth = 0, starts = 0;
  for (const Token& t : ts.tokens()) {
    if (t.kind == TokenKind::Open) max_depth = std::max(max_depth, ++depth);
    if (t.kind == TokenKind::Close) --depth;
    if (t.kind == TokenKind::Punct && (t.a == '<' || t.a == '&' || t.a == '*' || t.a == '-')) ++starts;
  }
  return max_depth + starts;
}

struct Job {
  Macro which;
  const TokenStream* args;
  const TokenStream* item;
  TokenStream out;
  std::string message;
  bool failed = false;
};

void run_job(Job& job) noexcept {
  try {
    job.out = expand(job.which, *job.args, *job.item);
  } catch (const InternalError& e) {
    job.failed = true;
    job.message = e.message;
  } catch (const std::bad_alloc&) {
    job.failed = true;
    job.message = "out of memory";
  } catch (const std::exception& e) {
    job.failed = true;
    job.message = e.what();
  } catch (...) {
    job.failed = true;
    job.message = "unknown internal error";
  }
}

void* run_job_thread(void* p) {
  run_job(*static_cast<Job*>(p));
  return nullptr;
}

// The stack one level of nesting may take. The deepest recursion per level
// (a `fn() -> ...` or `Box<dyn Fn() -> ...>` chain) measures about 500 bytes
// at -O1 and 1000 unoptimised; AddressSanitizer's redzones make frames four
// to seven times larger, so sanitizer builds reserve more.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QV_ADDRESS_SANITIZER)
constexpr size_t kBytesPerLevel = 8192;
#elif defined(__OPTIMIZE__)
constexpr size_t kBytesPerLevel = 1024;
#else
constexpr size_t kBytesPerLevel = 2048;
#endif

// The parser ends in an error past 100,000 nested levels, so no input needs
// a deeper stack than that.
constexpr size_t kMaxLevels = 100000;

// Runs the job on this thread when its input is shallow, else on a thread
// whose stack fits the deepest recursion the input can cause.
void run(Job& job) {
  size_t bound = std::max(nesting_bound(*job.args), nesting_bound(*job.item));
  if (bound < 256) return run_job(job);
  size_t stack = (size_t{1} << 20) + std::min(bound, kMaxLevels) * kBytesPerLevel;
  pthread_attr_t attr;
  pthread_t th;
  if (pthread_attr_init(&attr) == 0) {
    bool ok = pthread_attr_setstacksize(&attr, stack) == 0 && pthread_create(&th, &attr, run_job_thread, &job) == 0;
    pthread_attr_destroy(&attr);
    if (ok) {
      pthread_join(th, nullptr);
      return;
    }
  }
  job.failed = true;
  job.message = "could not start a thread for a deeply nested input";
}

template <class T>
T* alloc_array(size_t n) {
  void* p = std::malloc(n ? n * sizeof(T) : 1);
  if (!p) throw std::bad_alloc();
  return static_cast<T*>(p);
}

void set_message(QvResult* out, const std::string& msg) {
  out->message = static_cast<char*>(std::malloc(msg.size() ? msg.size() : 1));
  if (out->message) {
    std::memcpy(out->message, msg.data(), msg.size());
    out->message_len = msg.size();
  }
}

void export_stream(const TokenStream& ts, QvResult* out) {
  const std::string& pool = ts.pool();
  size_t text_len = pool.size();
  for (const Token& t : ts.tokens())
    if (t.kind == TokenKind::Punct) ++text_len;
  QvToken* toks = alloc_array<QvToken>(ts.size());
  char* text = alloc_array<char>(text_len);
  std::memcpy(text, pool.data(), pool.size());
  size_t extra = pool.size();
  for (uint32_t i = 0; i < ts.size(); ++i) {
    const Token& t = ts[i];
    QvToken q{0, 0, 0, t.span, 0, 0};
    switch (t.kind) {
      case TokenKind::Ident:
        q.kind = t.raw ? QV_RAW_IDENT : QV_IDENT;
        q.text_off = t.a;
        q.text_len = t.len;
        break;
      case TokenKind::Literal:
        q.kind = QV_LITERAL;
        q.text_off = t.a;
        q.text_len = t.len;
        break;
      case TokenKind::Punct:
        q.kind = QV_PUNCT;
        q.flag = t.spacing == Spacing::Joint ? QV_JOINT : QV_ALONE;
        text[extra] = static_cast<char>(t.a);
        q.text_off = static_cast<uint32_t>(extra++);
        q.text_len = 1;
        break;
      case TokenKind::Open:
      case TokenKind::Close:
        q.kind = t.kind == TokenKind::Open ? QV_OPEN : QV_CLOSE;
        q.flag = static_cast<uint8_t>(t.delim);
        break;
    }
    toks[i] = q;
  }
  out->tokens = toks;
  out->len = ts.size();
  out->text = text;
  out->text_len = text_len;
}

}  // namespace

extern "C" int qv_expand(uint32_t which, QvStream args, QvStream item, QvResult* out) {
  if (!out) return 1;
  std::memset(out, 0, sizeof *out);
  try {
    if (which > QV_MACRO_MAKE_VARULE) {
      set_message(out, "unknown macro");
      return 1;
    }
    TokenStream a, i;
    if (!to_stream(args, a) || !to_stream(item, i)) {
      set_message(out, "malformed token table");
      return 1;
    }
    Job job{static_cast<Macro>(which), &a, &i, TokenStream(), std::string()};
    run(job);
    if (job.failed) {
      set_message(out, job.message);
      return 1;
    }
    export_stream(job.out, out);
    return 0;
  } catch (...) {
    qv_free(out);
    set_message(out, "out of memory");
    return 1;
  }
}

extern "C" void qv_free(QvResult* res) {
  if (!res) return;
  std::free(res->tokens);
  std::free(res->text);
  std::free(res->message);
  std::memset(res, 0, sizeof *res);
}
